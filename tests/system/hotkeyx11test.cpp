/*
 * Runs HotkeyService with X11HotkeyBackend against a live X server and types the shortcuts with
 * xdotool. The X server lets one client at a time hold a given key and modifier combination, so a
 * second connection that tries the same grab shows whether the service holds it. The tests build
 * settings, backend and service locally, register, send keys and wait in QTRY_COMPARE for a call
 * counter to reach its value. Lock keys are state of the X server rather than of a test, so they
 * have to be put back.
 */
#include "desktopsession.h"
#include "hotkeyservice.h"
#include "settingsstore.h"
#include "x11hotkeybackend.h"

#include <QTest>
#include <QThread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Another X client, to take a shortcut first or to check whether we hold it.
class OtherClient
{
public:
    // A connection of its own is what makes this a different client: grabs belong to a connection,
    // and a client does not conflict with itself.
    X11Connection x11;
    // Tries to grab a combination on the root window; false on BadAccess.
    bool grab(KeySym keysym, unsigned int modifiers)
    {
        Display *display = x11.display();
        const KeyCode code = XKeysymToKeycode(display, keysym);
        const int error = x11.trapErrors([&] {
            XGrabKey(display, code, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
        });
        // Records successful grabs only, so ungrabAll() gives back exactly what this client
        // obtained.
        if (error == 0)
            m_grabs.append({code, modifiers});
        return error == 0;
    }
    void ungrabAll()
    {
        for (const auto &[code, modifiers] : std::as_const(m_grabs))
            XUngrabKey(x11.display(), code, modifiers, DefaultRootWindow(x11.display()));
        // Waits until the server has handled the ungrabs. Without it they could still sit in the
        // output buffer when another client tries the same keys.
        XSync(x11.display(), False);
        m_grabs.clear();
    }
    // Key presses this client's grabs received.
    int pressesReceived()
    {
        // Brings in the events the server has already sent. False keeps them queued, where True
        // would throw the presses away before they are counted.
        XSync(x11.display(), False);
        while (XPending(x11.display()) > 0) {
            XEvent event;
            XNextEvent(x11.display(), &event);
            if (event.type == KeyPress)
                ++m_presses;
        }
        // The total is kept across calls, so a polling QTRY_COMPARE can call this repeatedly
        // without losing earlier presses.
        return m_presses;
    }
    ~OtherClient() { ungrabAll(); }

private:
    QList<QPair<KeyCode, unsigned int>> m_grabs;
    int m_presses = 0;
};

unsigned int lockedModifiers(X11Connection &x11)
{
    XkbStateRec state{};
    XkbGetState(x11.display(), XkbUseCoreKbd, &state);
    return state.locked_mods;
}

} // namespace

class HotkeyX11Test : public QObject
{
    Q_OBJECT

    X11Connection x11;

    // A lock key toggles, so it is pressed only if the state differs from the wanted one. Asking
    // for CapsLock off when it is already off sends nothing; a blind press would turn it on. The
    // final wait covers the time until the server reports the change.
    void setLock(const char *key, unsigned int mask, bool on)
    {
        if (bool(lockedModifiers(x11) & mask) != on)
            QVERIFY(xdotool({"key", key}));
        QTRY_COMPARE(bool(lockedModifiers(x11) & mask), on);
    }

private slots:
    void initTestCase() { QVERIFY(x11.isOpen()); }

    // An X key grab matches the modifier state exactly, and an active lock is part of that state.
    // With CapsLock on, Alt+D arrives as Mod1Mask | LockMask, which a grab for Mod1Mask alone
    // misses, hence the four combinations.
    void firesOnTheMainThreadWithAndWithoutLocks_data()
    {
        QTest::addColumn<bool>("capsLock");
        QTest::addColumn<bool>("numLock");
        QTest::addRow("no locks") << false << false;
        QTest::addRow("CapsLock on") << true << false;
        QTest::addRow("NumLock on") << false << true;
        QTest::addRow("both on") << true << true;
    }
    void firesOnTheMainThreadWithAndWithoutLocks()
    {
        QFETCH(bool, capsLock);
        QFETCH(bool, numLock);
        SettingsStore settings{QString()};
        X11HotkeyBackend backend;
        HotkeyService service(&settings, &backend);
        int calls = 0;
        connect(&service, &HotkeyService::hotkeyPressed, this, [&] {
            // A failed comparison returns from the lambda before the increment, so a call on the
            // wrong thread is also missing from the count.
            QCOMPARE(QThread::currentThread(), qApp->thread());
            ++calls;
        });
        service.registerHotkey();
        QVERIFY(service.isRegistered());
        // The locks change after registration, so the grabs made earlier must already cover each
        // lock state.
        setLock("Caps_Lock", LockMask, capsLock);
        setLock("Num_Lock", Mod2Mask, numLock);
        QVERIFY(xdotool({"key", "alt+d"}));
        QTRY_COMPARE(calls, 1);
        setLock("Caps_Lock", LockMask, false);
        setLock("Num_Lock", Mod2Mask, false);
        // Other keys and other modifiers do not fire.
        QVERIFY(xdotool({"key", "ctrl+d", "alt+e", "alt+d"}));
        // One of the three combinations matches, so the count goes from 1 to 2.
        QTRY_COMPARE(calls, 2);
    }

    void reRegisteringLeavesOneGrab()
    {
        SettingsStore settings{QString()};
        X11HotkeyBackend backend;
        HotkeyService service(&settings, &backend);
        int calls = 0;
        connect(&service, &HotkeyService::hotkeyPressed, this, [&] { ++calls; });
        service.registerHotkey();
        service.registerHotkey();
        OtherClient other;
        QVERIFY(!other.grab(XK_d, Mod1Mask)); // held by us
        QVERIFY(xdotool({"key", "alt+d"}));
        QVERIFY(xdotool({"key", "alt+d"}));
        // Two presses must give exactly two calls although registerHotkey() ran twice.
        QTRY_COMPARE(calls, 2);

        // A new shortcut releases the old one everywhere, lock variants too.
        QCOMPARE(service.recordKey(14, 0x40000 | 0x20000), HotkeyService::RecordResult::Accepted);
        // Key code 14 is shown as E, and the flags 0x40000 | 0x20000 as Ctrl+Shift.
        QCOMPARE(service.displayString(), QStringLiteral("Ctrl+Shift+E"));
        QVERIFY(other.grab(XK_d, Mod1Mask));
        QVERIFY(other.grab(XK_d, Mod1Mask | LockMask));
        QVERIFY(other.grab(XK_d, Mod1Mask | Mod2Mask));
        QVERIFY(!other.grab(XK_e, ControlMask | ShiftMask));
        QVERIFY(xdotool({"key", "ctrl+shift+e"}));
        QTRY_COMPARE(calls, 3);
        QCOMPARE(settings.intValue(QStringLiteral("hotkeyKeyCode")), std::optional<qint64>(14));
    }

    void takenShortcutLeavesNone()
    {
        OtherClient other;
        QVERIFY(other.grab(XK_d, Mod1Mask));
        SettingsStore settings{QString()};
        X11HotkeyBackend backend;
        HotkeyService service(&settings, &backend);
        int calls = 0;
        connect(&service, &HotkeyService::hotkeyPressed, this, [&] { ++calls; });
        // Has to be set up before registerHotkey() logs the warning; the test also fails if the
        // message never comes.
        QTest::ignoreMessage(QtWarningMsg, "The shortcut Alt+D is taken by another application; no shortcut is active");
        service.registerHotkey();
        QVERIFY(!service.isRegistered());
        QVERIFY(!backend.isGrabbed());
        // The lock variants we did get were given back.
        OtherClient third;
        // The first client holds plain Alt+D only, so this grab can fail only if the backend kept
        // its CapsLock variant.
        QVERIFY(third.grab(XK_d, Mod1Mask | LockMask));
        third.ungrabAll();

        QVERIFY(xdotool({"key", "alt+d"}));
        QTRY_COMPARE(other.pressesReceived(), 1);
        // Gives a wrongly delivered hotkey event the chance to raise the counter before it is
        // compared with 0.
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    void destroyedServiceReleasesTheKey()
    {
        {
            SettingsStore settings{QString()};
            X11HotkeyBackend backend;
            HotkeyService service(&settings, &backend);
            service.registerHotkey();
            OtherClient other;
            QVERIFY(!other.grab(XK_d, Mod1Mask));
        }
        // The inner scope has ended, and the service and backend with it, so the same grab that
        // was refused inside must now succeed.
        OtherClient other;
        QVERIFY(other.grab(XK_d, Mod1Mask));
    }

    void superMapsToMod4()
    {
        SettingsStore settings{QString()};
        X11HotkeyBackend backend;
        HotkeyService service(&settings, &backend);
        int calls = 0;
        connect(&service, &HotkeyService::hotkeyPressed, this, [&] { ++calls; });
        service.setKeyCode(40);
        // 0x140000 is 0x100000 | 0x40000. The second bit also occurs in the Ctrl+Shift+E case
        // above, so it stands for Ctrl and 0x100000 for Super.
        service.setModifierFlags(0x140000);
        service.registerHotkey();
        QCOMPARE(service.displayString(), QStringLiteral("Ctrl+Super+K"));
        QVERIFY(xdotool({"key", "ctrl+super+k"}));
        QTRY_COMPARE(calls, 1);
    }
};

QTEST_MAIN(HotkeyX11Test)
#include "hotkeyx11test.moc"
