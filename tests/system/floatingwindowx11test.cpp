/*
 * Checks floating windows against a live X server and window manager: placement, stacking hints,
 * focus, clicks and screen coordinates. A typical test brings another application to the front,
 * shows a ProbeWindow through showManaged, and compares what the server reports with what was
 * asked for; xdotool supplies the pointer and key input. The click positions are absolute screen
 * pixels, so they must stay inside the rectangles given to the windows in the same test. The tests
 * share one connection, opened with the test object.
 */
#include "coordinates.h"
#include "desktopsession.h"
#include "floatingwindow.h"
#include "screens.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QThread>
#include <QWindow>

#include "x11probe.h"

using namespace quorvi;
using namespace quorvi::test;

namespace {

// A window that records what reaches it.
class ProbeWindow : public QWindow
{
public:
    int presses = 0;
    QList<int> keys;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
    void keyPressEvent(QKeyEvent *event) override { keys.append(event->key()); }
};

bool xwininfoSays(quint64 window, const QString &line)
{
    return QString::fromUtf8(run(QStringLiteral("xwininfo"), {"-id", QString::number(window)})).contains(line);
}

} // namespace

// Lets the enum travel in a QVariant, which addColumn and QFETCH need. The macro specializes a Qt
// template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(quorvi::FloatingWindowKind)

class FloatingWindowX11Test : public QObject
{
    Q_OBJECT

    X11Connection x11;

    // Shows a prepared window and waits until the window manager has taken
    // it on and made every decision about it.
    void showManaged(ProbeWindow &window, FloatingWindowKind kind, const QRect &geometry)
    {
        // The kind is applied before show(), because a window manager decides on frame, type and
        // placement when the window is mapped.
        prepareFloatingWindow(&window, kind);
        window.setGeometry(geometry);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window manager sets WM_STATE on a window it has taken over, so its presence ends the
        // wait. For a toast it would never appear and the wait would time out.
        if (kind != FloatingWindowKind::Toast) // the toast is not managed
            QTRY_VERIFY(!xprop(window.winId(), QStringLiteral("WM_STATE")).contains(QLatin1String("not found")));
        QVERIFY(syncWithWindowManager(x11));
    }
    void verifyFloatingProperties(quint64 window, const QString &type, bool managed)
    {
        const QString state = xprop(window, QStringLiteral("_NET_WM_STATE"));
        QVERIFY2(state.contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR")), qPrintable(state));
        QVERIFY2(state.contains(QLatin1String("_NET_WM_STATE_SKIP_PAGER")), qPrintable(state));
        QVERIFY2(state.contains(QLatin1String("_NET_WM_STATE_ABOVE")), qPrintable(state));
        // 4294967295 is 0xFFFFFFFF, which the window manager specification defines as "on all
        // desktops".
        QCOMPARE(xprop(window, QStringLiteral("_NET_WM_DESKTOP")),
                 QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
        const QString types = xprop(window, QStringLiteral("_NET_WM_WINDOW_TYPE"));
        // Compares the start of the list only: a window may name several types in order of
        // preference, and the first is the one that counts here.
        QVERIFY2(types.startsWith(QStringLiteral("_NET_WM_WINDOW_TYPE(ATOM) = ") + type), qPrintable(types));
        // No frame: the client window is the whole window.
        if (managed) {
            QCOMPARE(xprop(window, QStringLiteral("_NET_FRAME_EXTENTS")),
                     QStringLiteral("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"));
        } else {
            // The window manager leaves override-redirect windows alone, so there are no frame
            // extents to compare; the flag itself is checked instead.
            QVERIFY(xwininfoSays(window, QStringLiteral("Override Redirect State: yes")));
        }
    }

private slots:
    // When initTestCase fails, Qt Test runs none of the test functions, so they can use x11
    // without checking it again.
    void initTestCase() { QVERIFY2(x11.isOpen(), "needs the X server of the desktop session"); }

    void screensAreInQuorviCoordinates()
    {
        // The session's screen is 1280x800 with a 24 pixel tray panel on top.
        const QList<ScreenArea> screens = currentScreens();
        QCOMPARE(screens.size(), 1);
        QCOMPARE(screens.first().frame, QRectF(0, 0, 1280, 800));
        // Here y grows upwards from the bottom edge. The panel takes 24 pixels at the top, so the
        // visible area starts at y 0 and is 800 - 24 = 776 high; counted from the top, the same
        // area starts at y 24.
        QCOMPARE(screens.first().visibleFrame, QRectF(0, 0, 1280, 776));
        QCOMPARE(toTopLeft(screens.first().visibleFrame), QRectF(0, 24, 1280, 776));
    }

    void pointerIsInQuorviCoordinates()
    {
        QVERIFY(xdotool({"mousemove", "100", "200"}));
        // The server counts y from the top, so 200 becomes 800 - 200 = 600, while x stays as it
        // is.
        QTRY_COMPARE(pointerLocation(), std::optional<QPointF>(QPointF(100, 600)));
        QVERIFY(xdotool({"mousemove", "1279", "0"}));
        // The topmost pixel row maps to 800 - 0 = 800, the upper edge of the frame, and not to
        // 799.
        QTRY_COMPARE(pointerLocation(), std::optional<QPointF>(QPointF(1279, 800)));
    }

    void showsWithoutTakingTheFocus_data()
    {
        QTest::addColumn<FloatingWindowKind>("kind");
        QTest::addColumn<QString>("type");
        // Chooses the application in front: false takes the text fixture, true a zenity entry
        // dialog. The toast is tried over the fixture only.
        QTest::addColumn<bool>("gtk");
        QTest::addRow("panel over Qt") << FloatingWindowKind::DefinitionPanel << "_NET_WM_WINDOW_TYPE_UTILITY" << false;
        QTest::addRow("button over Qt") << FloatingWindowKind::LookupButton << "_NET_WM_WINDOW_TYPE_TOOLTIP" << false;
        QTest::addRow("toast over Qt") << FloatingWindowKind::Toast << "_NET_WM_WINDOW_TYPE_NOTIFICATION" << false;
        QTest::addRow("panel over GTK") << FloatingWindowKind::DefinitionPanel << "_NET_WM_WINDOW_TYPE_UTILITY" << true;
        QTest::addRow("button over GTK") << FloatingWindowKind::LookupButton << "_NET_WM_WINDOW_TYPE_TOOLTIP" << true;
    }
    void showsWithoutTakingTheFocus()
    {
        QFETCH(FloatingWindowKind, kind);
        QFETCH(QString, type);
        QFETCH(bool, gtk);
        TextFixture fixture;
        QProcess zenity;
        quint64 front = 0;
        if (gtk) {
            zenity.start(QStringLiteral("zenity"), {"--entry", "--title=quorvi-gtk-front", "--entry-text=words"});
            QVERIFY(zenity.waitForStarted());
            // With --sync xdotool waits until a matching window exists. It prints one id per line,
            // of which the first is taken; empty output converts to 0 and is caught below.
            front = QString::fromUtf8(run(QStringLiteral("xdotool"),
                                          {"search", "--sync", "--onlyvisible", "--name", "quorvi-gtk-front"}))
                        .section(QLatin1Char('\n'), 0, 0)
                        .toULongLong();
        } else {
            front = fixture.waitReady();
        }
        QVERIFY(front != 0);
        QVERIFY(activate(x11, front));
        QTRY_VERIFY(focusIsIn(x11, front));

        ProbeWindow window;
        const QRect asked(300, 200, 376, 250);
        showManaged(window, kind, asked);
        // An exact match means that the window manager has not moved or resized the window to its
        // own liking.
        QCOMPARE(serverGeometry(window.winId()), asked);
        // The active window is what the window manager announces, the input focus is what the
        // server uses for keys. The two can differ, so both must still belong to the front
        // application.
        QCOMPARE(x11.activeWindow(), std::optional<quint64>(front));
        QVERIFY(focusIsIn(x11, front));
        verifyFloatingProperties(window.winId(), type, kind != FloatingWindowKind::Toast);

        // Hidden and shown again at once: the window manager's forgetting on
        // hide does not win over the new show.
        window.hide();
        // Position and height differ from the first show, so a rectangle left over from it would
        // not pass.
        showManaged(window, kind, QRect(320, 240, 376, 300));
        QCOMPARE(serverGeometry(window.winId()), QRect(320, 240, 376, 300));
        QVERIFY(focusIsIn(x11, front));
        verifyFloatingProperties(window.winId(), type, kind != FloatingWindowKind::Toast);
        if (gtk) {
            // Ended and reaped here, as a QProcess destroyed while its program still runs prints a
            // warning and kills it then.
            zenity.kill();
            zenity.waitForFinished();
        }
    }

    void clickGivesThePanelTheKeyboard()
    {
        TextFixture fixture;
        const quint64 front = fixture.waitReady();
        QVERIFY(activate(x11, front));
        ProbeWindow panel;
        showManaged(panel, FloatingWindowKind::DefinitionPanel, QRect(500, 300, 376, 250));
        QVERIFY(focusIsIn(x11, front));
        // The point (600, 400) lies in the panel, which covers x 500 to 875 and y 300 to 549.
        // Showing the panel left the focus with the fixture; the click is what moves it.
        QVERIFY(xdotool({"mousemove", "600", "400", "click", "1"}));
        QTRY_COMPARE(panel.presses, 1);
        QTRY_COMPARE(x11.activeWindow(), std::optional<quint64>(panel.winId()));
        QTRY_VERIFY(panel.isActive());
        QVERIFY(xdotool({"key", "Escape"}));
        QTRY_COMPARE(panel.keys, QList<int>{Qt::Key_Escape});
        // That no key arrived cannot be waited for, so a round trip stands in: command() returns
        // after the fixture's "ok", and any "key" line printed before that has been sorted into
        // keys() on the way.
        fixture.command(QStringLiteral("text still here")); // the fixture has read all it printed
        fixture.pump();
        QCOMPARE(fixture.keys(), QStringList());
    }

    void buttonTakesClicksButNeverTheKeyboard()
    {
        TextFixture fixture;
        const quint64 front = fixture.waitReady();
        QVERIFY(activate(x11, front));
        ProbeWindow button;
        showManaged(button, FloatingWindowKind::LookupButton, QRect(500, 300, 96, 30));
        QVERIFY(xdotool({"mousemove", "540", "315", "click", "1"}));
        QTRY_COMPARE(button.presses, 1);
        // A wrong change of focus would follow the click with a delay. Without this wait the
        // checks below could pass before it happened.
        QVERIFY(syncWithWindowManager(x11));
        QCOMPARE(x11.activeWindow(), std::optional<quint64>(front));
        QVERIFY(focusIsIn(x11, front));
        QVERIFY(xdotool({"key", "Escape"}));
        // keys() returns only lines already read, so the comma expression pumps the fixture's
        // output again on every retry.
        QTRY_VERIFY((fixture.pump(), fixture.keys() == QStringList{QStringLiteral("Escape")}));
        QVERIFY(button.keys.isEmpty());
    }

    void toastLetsClicksThrough()
    {
        ProbeWindow below;
        showManaged(below, FloatingWindowKind::DefinitionPanel, QRect(500, 300, 300, 200));
        ProbeWindow toast;
        showManaged(toast, FloatingWindowKind::Toast, QRect(550, 350, 120, 32));
        // The point (600, 365) lies in both windows: the toast covers x 550 to 669 and y 350 to
        // 381, on top of the window below.
        QVERIFY(xdotool({"mousemove", "600", "365", "click", "1"}));
        QTRY_COMPARE(below.presses, 1);
        // Checked after the window below has received the press, when the click is no longer on
        // its way.
        QCOMPARE(toast.presses, 0);
    }

    void seesTheCompositingManager()
    {
        // The session has to start without a compositor, or the later change would prove nothing;
        // the last check makes sure that it is left that way.
        QVERIFY(!compositingManagerRunning());
        QProcess compositor;
        compositor.start(QStringLiteral("xcompmgr"), QStringList());
        QVERIFY(compositor.waitForStarted());
        // waitForStarted() says only that the process runs. It still has to register with the
        // server, hence the wait with a generous limit.
        QTRY_VERIFY_WITH_TIMEOUT(compositingManagerRunning(), 10000);
        compositor.terminate();
        QVERIFY(compositor.waitForFinished());
        QTRY_VERIFY(!compositingManagerRunning());
    }

    void flushSendsQueuedRequests()
    {
        ProbeWindow window;
        showManaged(window, FloatingWindowKind::DefinitionPanel, QRect(100, 100, 200, 100));
        Display *display = x11.display();
        const Atom opacity = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
        // Asks the server over the test's connection, so the answer shows only what Qt has already
        // sent. A returned type of None means that the property does not exist on the window.
        auto onServer = [&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char *data = nullptr;
            XGetWindowProperty(display, window.winId(), opacity, 0, 1, False, AnyPropertyType, &type, &format, &count,
                               &after, &data);
            // Xlib allocates the returned data and leaves freeing it to the caller.
            if (data)
                XFree(data);
            return type != None;
        };
        QVERIFY(!onServer());
        // No event loop runs from here on, as in a timer callback under
        // Qt's GLib loop: the request stays in Qt's queue until flushed.
        window.setOpacity(0.5);
        // Shows that the request is really still queued; otherwise the test would pass even if the
        // flush did nothing.
        QVERIFY(!onServer());
        flushWindowSystem();
        QElapsedTimer timer;
        timer.start();
        bool seen = false;
        // Sleeps between tries instead of using QTRY_VERIFY, which runs the event loop while it
        // waits and could send the request by itself.
        while (!(seen = onServer()) && timer.elapsed() < 5000)
            QThread::msleep(2);
        QVERIFY(seen);
    }
};

QTEST_MAIN(FloatingWindowX11Test)
#include "floatingwindowx11test.moc"
