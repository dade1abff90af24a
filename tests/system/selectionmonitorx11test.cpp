/*
 * Tests the same service with the real X11 mouse watcher and selection reader, driven by xdotool
 * in a live session. Most tests open a TextFixture window, set its text by command, activate it
 * and then drag or double-click inside its field. The helpers wait until the watcher has reported
 * the releases, so a following look at hasPendingCheck() concerns a gesture that was really seen.
 * Spies on the watcher record raw presses and releases, while detections holds what the service
 * made of them.
 */
#include "accessibility.h"
#include "desktopsession.h"
#include "selectionmonitorservice.h"
#include "settingsstore.h"
#include "x11mousewatcher.h"
#include "x11selectionreader.h"

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace quorvi;
using namespace quorvi::test;

class SelectionMonitorX11Test : public QObject
{
    Q_OBJECT

    struct Detection {
        QString text;
        std::optional<QRectF> bounds;
    };

    // A separate connection used to activate windows and to ask for the active one; the reader and
    // the watcher are not given it.
    X11Connection x11;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<X11SelectionReader> reader;
    std::unique_ptr<X11MouseWatcher> mouse;
    std::unique_ptr<SelectionMonitorService> monitor;
    std::unique_ptr<QSignalSpy> releases;
    std::unique_ptr<QSignalSpy> presses;
    QList<Detection> detections;

    static QString num(int v) { return QString::number(v); }

    // Presses at one point and releases at another, then waits until the
    // watcher has seen the release.
    void drag(QPoint from, QPoint to)
    {
        // Counts from the present number, so releases from earlier gestures in the same test do
        // not satisfy the wait.
        const qsizetype seen = releases->size();
        QVERIFY(xdotool({"mousemove", num(from.x()), num(from.y()), "mousedown", "1"}));
        QVERIFY(xdotool({"mousemove", num(to.x()), num(to.y()), "mouseup", "1"}));
        QTRY_COMPARE(releases->size(), seen + 1);
    }
    void doubleClick(QPoint at)
    {
        const qsizetype seen = releases->size();
        // The clicks are 40 ms apart at one point, close enough for the watcher to join them into
        // a double-click. Both releases must arrive before the helper returns.
        QVERIFY(xdotool({"mousemove", num(at.x()), num(at.y()), "click", "--repeat", "2", "--delay", "40", "1"}));
        QTRY_COMPARE(releases->size(), seen + 2);
    }
    // A check that was scheduled has run.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!monitor->hasPendingCheck(), 3000); }

private slots:
    void initTestCase()
    {
        QVERIFY(x11.isOpen());
        // A failure here stops the whole run, as Qt Test skips the test functions when
        // initTestCase() fails.
        QVERIFY(requestAccessibilityTrust());
    }

    void init()
    {
        settings = std::make_unique<SettingsStore>(QString());
        reader = std::make_unique<X11SelectionReader>();
        mouse = std::make_unique<X11MouseWatcher>();
        monitor = std::make_unique<SelectionMonitorService>(settings.get(), reader.get(), mouse.get());
        // What the application's platform answers, from the same session.
        monitor->setTrustCheck([] { return true; });
        monitor->setFrontmostWindowClass([this] {
            const auto window = x11.activeWindow();
            // With no active window the class is empty, which the service has to take as an
            // unknown application.
            return window ? x11.windowClass(*window) : QString();
        });
        // The spies are attached before startMonitoring() so that they miss none of the events the
        // watcher reports.
        releases = std::make_unique<QSignalSpy>(mouse.get(), &MouseWatcher::leftButtonReleased);
        presses = std::make_unique<QSignalSpy>(mouse.get(), &MouseWatcher::leftButtonPressed);
        detections.clear();
        connect(monitor.get(), &SelectionMonitorService::selectionDetected, this,
                [this](const QString &text, std::optional<QRectF> bounds) {
                    detections.append({text, bounds});
                });
        monitor->startMonitoring();
        QVERIFY(monitor->isMonitoring());
        // Every test starts from a fresh press series.
        QVERIFY(xdotool({"mousemove", "5", "790"}));
    }
    void cleanup()
    {
        // The monitor goes before the watcher, reader and settings, to which it was given plain
        // pointers.
        monitor.reset();
        releases.reset();
        presses.reset();
        mouse.reset();
        reader.reset();
        settings.reset();
    }

    void dragSelectsAndIsReported()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text alpha beta gamma delta epsilon"));
        // The service asks for the class of the active window, so the fixture must be in front
        // before the gesture is made.
        QVERIFY(activate(x11, window));
        const QRect field = fixture.fieldGeometry();
        const int y = field.center().y();
        // Starts 4 pixels inside the left edge, before the first word, and moves 76 pixels at one
        // height, far above the drag threshold.
        drag({field.x() + 4, y}, {field.x() + 80, y});
        QVERIFY(monitor->hasPendingCheck());
        settle();
        QTRY_COMPARE(detections.size(), 1);
        // Only the beginning is compared, because how many letters 76 pixels cover depends on the
        // font.
        QVERIFY(detections.first().text.startsWith(QLatin1String("alpha")));
        QVERIFY(detections.first().bounds);
    }

    // The distances are √(9 + 4) ≈ 3.6 and √(16 + 1) ≈ 4.1, one on each side of the limit of 4.
    void dragThresholdOnScreen_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("checks");
        QTest::addRow("3.6 pixels: a click") << QPoint(3, 2) << false;
        QTest::addRow("4.1 pixels: a drag") << QPoint(4, 1) << true;
    }
    void dragThresholdOnScreen()
    {
        QFETCH(QPoint, offset);
        QFETCH(bool, checks);
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text alpha beta gamma"));
        QVERIFY(activate(x11, window));
        const QRect field = fixture.fieldGeometry();
        const QPoint start(field.x() + 100, field.center().y());
        drag(start, start + offset);
        QCOMPARE(monitor->hasPendingCheck(), checks);
        // The second signal argument is the click count. Being 1 in both rows, it leaves the
        // distance as the only reason for a check.
        QCOMPARE(releases->last().at(1).toInt(), 1);
    }

    void doubleClickSelectsAWord()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text alpha beta gamma"));
        QVERIFY(activate(x11, window));
        const QRect field = fixture.fieldGeometry();
        // 8 pixels from the left edge lands in the first word, so the expected selection is alpha.
        doubleClick({field.x() + 8, field.center().y()});
        QCOMPARE(releases->last().at(1).toInt(), 2); // the watcher counted the second click
        QVERIFY(monitor->hasPendingCheck());
        settle();
        QTRY_COMPARE(detections.size(), 1);
        QCOMPARE(detections.first().text, QStringLiteral("alpha"));
    }

    void excludedApplicationIsIgnored()
    {
        // The -name argument puts nautilus into the fixture's window class, which makes an
        // ordinary text window count as an excluded application.
        TextFixture fixture({QStringLiteral("-name"), QStringLiteral("nautilus")});
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text alpha beta gamma"));
        QVERIFY(activate(x11, window));
        const QRect field = fixture.fieldGeometry();
        doubleClick({field.x() + 8, field.center().y()});
        drag({field.x() + 4, field.center().y()}, {field.x() + 80, field.center().y()});
        // Both helpers have waited for their releases, so the gestures did reach the watcher and
        // it was the service that turned them down.
        QVERIFY(!monitor->hasPendingCheck());
    }

    void autoPopupOffIgnoresSelections()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text alpha beta gamma"));
        QVERIFY(activate(x11, window));
        const QRect field = fixture.fieldGeometry();
        settings->setValue(QString::fromLatin1(SettingsStore::kAutoPopup), false);
        drag({field.x() + 4, field.center().y()}, {field.x() + 80, field.center().y()});
        QVERIFY(!monitor->hasPendingCheck());
        settings->remove(QString::fromLatin1(SettingsStore::kAutoPopup));
        // The same kind of drag now starts a check, so the setting and not the gesture made the
        // difference.
        drag({field.x() + 4, field.center().y()}, {field.x() + 60, field.center().y()});
        QVERIFY(monitor->hasPendingCheck());
        settle();
        QTRY_COMPARE(detections.size(), 1);
    }

    void clicksInOwnWindowsAreIgnored()
    {
        QWindow own;
        own.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        own.setGeometry(400, 400, 200, 100);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        // A window manager may place the window later or elsewhere, so the test waits until the
        // server itself has the click point inside it.
        QTRY_VERIFY(serverGeometry(own.winId()).contains(QPoint(450, 450)));
        QVERIFY(xdotool({"mousemove", "450", "450", "mousedown", "1"}));
        // 50 pixels from the press and still inside the window, which spans x 400 to 599: a clear
        // drag if it were not ignored.
        QVERIFY(xdotool({"mousemove", "500", "450", "mouseup", "1"}));
        // A click elsewhere afterwards is seen, and it is the only one.
        QVERIFY(xdotool({"mousemove", "100", "700", "click", "1"}));
        QTRY_COMPARE(releases->size(), 1);
        QCOMPARE(presses->size(), 1);
        // The x of 100 identifies the recorded press as the one outside; the press in the own
        // window was at 450.
        QCOMPARE(presses->first().first().toPointF().x(), 100.0);
        // The click outside is single and does not move, so a pending check could only come from
        // the drag in the own window.
        QVERIFY(!monitor->hasPendingCheck());
    }

    void stoppedWatcherSeesNothing()
    {
        monitor->stopMonitoring();
        QVERIFY(!mouse->isRunning());
        // This click and the next differ in x, so the first recorded press tells which of them was
        // seen.
        QVERIFY(xdotool({"mousemove", "100", "700", "click", "1"}));
        monitor->startMonitoring();
        QVERIFY(xdotool({"mousemove", "120", "700", "click", "1"}));
        QTRY_COMPARE(releases->size(), 1);
        // 120 rather than 100 means the click made while stopped was neither reported nor kept for
        // later.
        QCOMPARE(presses->first().first().toPointF().x(), 120.0);
    }
};

// Needs an application object with GUI support, since one test opens a QWindow; the test with
// fakes does without.
QTEST_MAIN(SelectionMonitorX11Test)
#include "selectionmonitorx11test.moc"
