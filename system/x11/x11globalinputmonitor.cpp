/*
 * Turns left and right button presses and key presses anywhere in the session into signals.
 * start() checks the XInput2 version, selects raw events and creates a socket notifier, which
 * wakes readEvents() to drain the queue and emit. The notifier is also the running flag: stop()
 * drops it first and then clears the selection.
 */
#include "x11globalinputmonitor.h"

#include "coordinates.h"
#include "screens.h"
#include "x11keysyms.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace quorvi {

namespace {

constexpr int kLeftButton = 1;
constexpr int kRightButton = 3;

void selectRawEvents(Display *display, bool on)
{
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawKeyPress);
    }
    // With no bits set, the same call removes the selection.
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XFlush(display);
}

} // namespace

X11GlobalInputMonitor::X11GlobalInputMonitor(QObject *parent)
    : GlobalInputMonitor(parent)
{}

X11GlobalInputMonitor::~X11GlobalInputMonitor()
{
    stop();
}

bool X11GlobalInputMonitor::start()
{
    if (isRunning())
        return true;
    Display *display = m_x11.display();
    if (!display)
        return false;
    int event = 0;
    int error = 0;
    if (m_xiOpcode < 0 && !XQueryExtension(display, "XInputExtension", &m_xiOpcode, &event, &error))
        return false;
    // Raw events reach clients that do not grab only from version 2.1 on.
    int major = 2;
    // The call writes back the version the server will speak: 2.0 fails the check, 2.1 passes.
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1))
        return false;
    selectRawEvents(display, true);
    // Whatever arrived before this start is not news.
    XSync(display, True);
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11GlobalInputMonitor::readEvents);
    return true;
}

void X11GlobalInputMonitor::stop()
{
    if (!m_notifier)
        return;
    m_notifier.reset();
    selectRawEvents(m_x11.display(), false);
}

QPointF X11GlobalInputMonitor::pointerPosition() const
{
    // Qt's answer is in the logical pixels its windows are placed in.
    if (const auto location = pointerLocation())
        return *location;
    // Fallback when the window system has no answer; a null point if this fails too.
    const auto pointer = m_x11.pointer();
    return pointer ? fromTopLeft(QPointF(*pointer)) : QPointF();
}

void X11GlobalInputMonitor::readEvents()
{
    Display *display = m_x11.display();
    // Events already in Xlib's queue would not wake the notifier again, so the queue is emptied
    // here. The notifier is tested each round because a slot may call stop().
    while (m_notifier && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie *cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_xiOpcode || !XGetEventData(display, cookie))
            continue;
        // Copied out because the cookie's data is gone after XFreeEventData.
        const int type = cookie->evtype;
        const int detail = static_cast<const XIRawEvent *>(cookie->data)->detail;
        XFreeEventData(display, cookie);

        // The middle button (2) and the wheel (4 and up) are dropped.
        if (type == XI_RawButtonPress && (detail == kLeftButton || detail == kRightButton)) {
            emit buttonPressed(detail == kLeftButton ? Qt::LeftButton : Qt::RightButton, pointerPosition());
        } else if (type == XI_RawKeyPress) {
            // Group 0, level 0 ignores held modifiers: Shift+A still gives XK_a and so Qt::Key_A.
            // Keys without a match are reported as Key_unknown.
            const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(detail), 0, 0);
            const auto key = qtKeyForKeysym(keysym);
            emit keyPressed(key ? Qt::Key(*key) : Qt::Key_unknown);
        }
    }
}

} // namespace quorvi
