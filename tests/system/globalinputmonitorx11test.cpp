/*
 * Checks the global input monitor by sending clicks and keys with xdotool and watching the signals
 * it emits. The tests cover which buttons and keys are reported, in which coordinates, and that
 * the monitor neither grabs input nor reports any while stopped. Where input must go unreported,
 * further input that must be reported follows it, and the count or content of the signals then
 * shows that the earlier input was skipped.
 */
#include "desktopsession.h"
#include "x11globalinputmonitor.h"

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "x11probe.h"

using namespace quorvi;
using namespace quorvi::test;

class GlobalInputMonitorX11Test : public QObject
{
    Q_OBJECT

    X11Connection x11;

private slots:
    void initTestCase() { QVERIFY2(x11.isOpen(), "needs the X server of the desktop session"); }

    void seesLeftAndRightPressesAnywhere()
    {
        TextFixture fixture;
        const quint64 front = fixture.waitReady();
        QVERIFY(activate(x11, front));
        QWindow own;
        // Kept on top so that the click at (750, 550) lands in this window of the test process,
        // which covers x 700 to 899 and y 500 to 599.
        own.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        own.setGeometry(700, 500, 200, 100);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));

        X11GlobalInputMonitor monitor;
        QSignalSpy presses(&monitor, &GlobalInputMonitor::buttonPressed);
        QVERIFY(monitor.start());
        QVERIFY(monitor.isRunning());
        const QRect field = fixture.fieldGeometry();
        const QPoint inFixture = field.center();
        // Middle clicks and the wheel are not presses worth a signal; the
        // left press after them is the first signal.
        QVERIFY(xdotool({"mousemove", QString::number(inFixture.x()), QString::number(inFixture.y()), "click", "2",
                         "click", "4", "click", "1"}));
        QTRY_COMPARE(presses.size(), 1);
        QCOMPARE(presses.at(0).at(0).value<Qt::MouseButton>(), Qt::LeftButton);
        // Quorvi coordinates: y up from the bottom of the 800 pixel screen.
        QCOMPARE(presses.at(0).at(1).toPointF(), QPointF(inFixture.x(), 800 - inFixture.y()));
        // Our own windows count too.
        QVERIFY(xdotool({"mousemove", "750", "550", "click", "3"}));
        QTRY_COMPARE(presses.size(), 2);
        QCOMPARE(presses.at(1).at(0).value<Qt::MouseButton>(), Qt::RightButton);
        // The click was at y 550 from the top, so 800 - 550 = 250.
        QCOMPARE(presses.at(1).at(1).toPointF(), QPointF(750, 250));
    }

    void seesKeysWhileTheyStillReachTheApplication_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("expected"); // Qt::Key
        QTest::addRow("Escape") << "Escape" << int(Qt::Key_Escape);
        QTest::addRow("a letter, shifted: its key") << "shift+a" << int(Qt::Key_A);
        QTest::addRow("the right-hand Control is Control") << "Control_R" << int(Qt::Key_Control);
        // Such a key is still announced, as Key_unknown, and not dropped.
        QTest::addRow("a key outside the table") << "KP_Add" << int(Qt::Key_unknown);
    }
    void seesKeysWhileTheyStillReachTheApplication()
    {
        QFETCH(QString, key);
        QFETCH(int, expected);
        TextFixture fixture;
        const quint64 front = fixture.waitReady();
        QVERIFY(activate(x11, front));
        X11GlobalInputMonitor monitor;
        QSignalSpy keys(&monitor, &GlobalInputMonitor::keyPressed);
        QVERIFY(monitor.start());
        QVERIFY(xdotool({"key", key}));
        // xdotool presses a modifier as a key of its own, so "shift+a" can give more than one
        // signal; the expected key may be anywhere among them.
        QTRY_VERIFY(std::any_of(keys.cbegin(), keys.cend(),
                                [&](const QList<QVariant> &k) { return int(k.at(0).value<Qt::Key>()) == expected; }));
        if (key == QLatin1String("Escape"))
            QTRY_VERIFY((fixture.pump(), fixture.keys() == QStringList{QStringLiteral("Escape")}));
    }

    void grabsNothing()
    {
        X11GlobalInputMonitor monitor;
        QVERIFY(monitor.start());
        Display *display = x11.display();
        const Window root = DefaultRootWindow(display);
        // The server refuses a grab while another client holds one, so success here and for the
        // pointer below shows that the running monitor holds neither.
        QCOMPARE(XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
        XUngrabKeyboard(display, CurrentTime);
        QCOMPARE(
            XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
        XUngrabPointer(display, CurrentTime);
        // Xlib buffers requests. This sends the ungrabs and waits until the server has handled
        // them, so no later test meets a grabbed pointer or keyboard.
        XSync(display, False);
    }

    void startsAndStopsOnDemand()
    {
        X11GlobalInputMonitor monitor;
        QSignalSpy presses(&monitor, &GlobalInputMonitor::buttonPressed);
        QSignalSpy keys(&monitor, &GlobalInputMonitor::keyPressed);
        // Sent before the first start, so it must not be reported. The three clicks differ in x
        // (100, 110, 120) to tell which one came through.
        QVERIFY(xdotool({"mousemove", "100", "700", "click", "1", "key", "Escape"}));
        QVERIFY(monitor.start());
        QVERIFY(monitor.start()); // starting twice changes nothing
        monitor.stop();
        QVERIFY(!monitor.isRunning());
        QVERIFY(xdotool({"mousemove", "110", "700", "click", "1", "key", "Escape"}));
        QVERIFY(monitor.start());
        QVERIFY(xdotool({"mousemove", "120", "700", "click", "1"}));
        // A single signal also shows that the double start did not lead to double reports.
        QTRY_COMPARE(presses.size(), 1);
        // Only the third click counts; its y is 800 - 700 = 100.
        QCOMPARE(presses.first().at(1).toPointF(), QPointF(120, 100));
        QCOMPARE(keys.size(), 0);
    }
};

QTEST_MAIN(GlobalInputMonitorX11Test)
#include "globalinputmonitorx11test.moc"
