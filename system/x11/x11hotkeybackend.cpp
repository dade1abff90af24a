/*
 * Holds one global hotkey at a time and emits activated() when it is pressed. grab() turns the
 * virtual key code into a keysym, then into a keycode of the current keyboard map, and stores it
 * with its modifiers for ungrab() and readEvents(). A stored keycode of 0 means nothing is
 * grabbed; X keycodes start at 8.
 */
#include "x11hotkeybackend.h"

#include "keycodetable.h"
#include "x11keysyms.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvi {

X11HotkeyBackend::X11HotkeyBackend(QObject *parent)
    : HotkeyBackend(parent)
{
    if (Display *display = m_x11.display()) {
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11HotkeyBackend::readEvents);
    }
}

X11HotkeyBackend::~X11HotkeyBackend()
{
    ungrab();
}

// X does not fix the modifier NumLock sits on, so the map is searched: 8 rows of max_keypermod
// keycodes each. Found in row 4, it gives 1 << 4 = 16, which is Mod2Mask. The result is 0 when no
// modifier carries it.
unsigned int X11HotkeyBackend::numLockMask() const
{
    Display *display = m_x11.display();
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    unsigned int mask = 0;
    if (XModifierKeymap *map = XGetModifierMapping(display)) {
        // Unused slots in the map hold 0, so a missing NumLock key must not be compared.
        for (int modifier = 0; modifier < 8 && numLock != 0; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                if (map->modifiermap[modifier * map->max_keypermod + i] == numLock)
                    mask = 1u << modifier;
            }
        }
        XFreeModifiermap(map);
    }
    return mask;
}

bool X11HotkeyBackend::grab(quint16 keyCode, quint64 modifierFlags)
{
    // The old hotkey goes first, so a failed grab leaves none active.
    ungrab();
    Display *display = m_x11.display();
    if (!display)
        return false;
    const auto keysym = keysymForVirtualKey(keyCode);
    if (!keysym)
        return false;
    const KeyCode keycode = XKeysymToKeycode(display, *keysym);
    if (keycode == 0)
        return false;

    unsigned int modifiers = 0;
    if (modifierFlags & HotkeyFlags::kShift)
        modifiers |= ShiftMask;
    if (modifierFlags & HotkeyFlags::kControl)
        modifiers |= ControlMask;
    if (modifierFlags & HotkeyFlags::kOption)
        modifiers |= Mod1Mask;
    if (modifierFlags & HotkeyFlags::kCommand)
        modifiers |= Mod4Mask;

    const unsigned int numLock = numLockMask();
    // With NumLock on 16 these are 0, 2, 16 and 18. Without it 0 and 2 repeat, which is harmless,
    // as a client may grab its own combination again.
    const unsigned int variants[] = {0, LockMask, numLock, LockMask | numLock};
    const Window root = DefaultRootWindow(display);
    const int error = m_x11.trapErrors([&] {
        for (unsigned int variant : variants)
            XGrabKey(display, keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    });
    // Stored before the error check, since ungrab() returns at once while the keycode is 0.
    m_keycode = keycode;
    m_modifiers = modifiers;
    m_lockMasks = LockMask | numLock;
    if (error != 0) {
        // Taken by another client: give back whichever variants we did get.
        ungrab();
        return false;
    }
    return true;
}

void X11HotkeyBackend::ungrab()
{
    if (m_keycode == 0)
        return;
    Display *display = m_x11.display();
    // Uses the NumLock bit from the time of the grab, even if the keyboard map has changed since.
    const unsigned int numLock = m_lockMasks & ~static_cast<unsigned int>(LockMask);
    const unsigned int variants[] = {0, LockMask, numLock, LockMask | numLock};
    const Window root = DefaultRootWindow(display);
    m_x11.trapErrors([&] {
        for (unsigned int variant : variants)
            XUngrabKey(display, m_keycode, m_modifiers | variant, root);
    });
    m_keycode = 0;
    m_modifiers = 0;
}

void X11HotkeyBackend::readEvents()
{
    Display *display = m_x11.display();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress || m_keycode == 0)
            continue;
        const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
        // Lock bits are masked out: Control (4) with NumLock (16) arrives as 20 and compares as 4.
        if (event.xkey.keycode == m_keycode && (event.xkey.state & relevant) == m_modifiers)
            emit activated();
    }
}

} // namespace quorvi
