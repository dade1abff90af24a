/*
 * Tests SelectionMonitorService between a fake mouse watcher and a fake selection reader, so
 * gestures and readings are set by the test. A gesture passes the trust, window class and
 * auto-popup conditions, then starts a delay; when that ends the service asks the reader for the
 * selection, falls back to a copy, filters the text and emits selectionDetected. init() wires a
 * fresh set of objects for each row and collects the signals in detections. Tests act on mouse,
 * call settle() and then compare the reader's counters with what was reported.
 */
#include "fakes.h"
#include "selectionmonitorservice.h"
#include "settingsstore.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// One emitted selectionDetected, kept so that tests can look at its arguments later. Without
// bounds the text came from a reading that gave no position.
struct Detection {
    QString text;
    std::optional<QRectF> bounds;
};

} // namespace

class SelectionMonitorTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<FakeSelectionReader> reader;
    std::unique_ptr<FakeMouseWatcher> mouse;
    std::unique_ptr<SelectionMonitorService> monitor;
    QList<Detection> detections;
    // The callbacks set in init() read this and trusted each time they are called, so a test can
    // change either after monitoring has started.
    QString frontmost;
    bool trusted = true;

    // Waits for the debounced check to have run (or to be known not to
    // come) without a fixed sleep.
    void settle()
    {
        // The limit leaves ample room above the 300 ms delay; a test without a pending check
        // passes at once.
        QTRY_VERIFY_WITH_TIMEOUT(!monitor->hasPendingCheck(), 2000);
        // Delivers events still queued when the check finished, so that the caller's comparisons
        // see their effect.
        QCoreApplication::processEvents();
    }

private slots:
    // Runs before each test function and each data row, so counters, settings and the remembered
    // selection never carry over.
    void init()
    {
        settings = std::make_unique<SettingsStore>(QString());
        reader = std::make_unique<FakeSelectionReader>();
        mouse = std::make_unique<FakeMouseWatcher>();
        monitor = std::make_unique<SelectionMonitorService>(settings.get(), reader.get(), mouse.get());
        monitor->setFrontmostWindowClass([this] { return frontmost; });
        monitor->setTrustCheck([this] { return trusted; });
        detections.clear();
        frontmost = QStringLiteral("gedit Gedit");
        trusted = true;
        connect(monitor.get(), &SelectionMonitorService::selectionDetected, this,
                [this](const QString &text, std::optional<QRectF> bounds) {
                    detections.append({text, bounds});
                });
        // A default reading that passes the text filter: a test that changes nothing gets one
        // detection from a check that runs.
        reader->selection = SelectionResult{QStringLiteral("word"), QRectF(10, 20, 30, 15)};
        monitor->startMonitoring();
        QVERIFY(mouse->started);
    }
    void cleanup()
    {
        // The monitor goes first because it was given plain pointers to the other three, which
        // must outlive it.
        monitor.reset();
        mouse.reset();
        reader.reset();
        settings.reset();
    }

    // The press is at (100, 100) and the distance is the straight line. (3, 2) gives √13 ≈ 3.6 and
    // (4, 1) gives √17 ≈ 4.1; the limit of 4 itself does not count as a drag. A click count of 2
    // or more leads to a check whatever the distance.
    void dragThreshold_data()
    {
        QTest::addColumn<QPointF>("release");
        QTest::addColumn<int>("clickCount");
        QTest::addColumn<bool>("checks");
        QTest::addRow("3.6 points, single click: no check") << QPointF(103, 102) << 1 << false;
        QTest::addRow("4.1 points: a drag") << QPointF(104, 101) << 1 << true;
        QTest::addRow("exactly 4 points is not a drag") << QPointF(104, 100) << 1 << false;
        QTest::addRow("double-click without moving") << QPointF(100, 100) << 2 << true;
        QTest::addRow("triple-click") << QPointF(101, 100) << 3 << true;
    }
    void dragThreshold()
    {
        QFETCH(QPointF, release);
        QFETCH(int, clickCount);
        QFETCH(bool, checks);
        mouse->press({100, 100});
        mouse->release(release, clickCount);
        // Compared right after the release, without waiting: the decision to check is made while
        // the release is handled.
        QCOMPARE(monitor->hasPendingCheck(), checks);
        QVERIFY(!monitor->mouseDownLocation()); // each examined release clears it
        settle();
        QCOMPARE(reader->reads, checks ? 1 : 0);
        QCOMPARE(detections.size(), checks ? 1 : 0);
        if (checks) {
            QCOMPARE(detections.first().text, QStringLiteral("word"));
            QCOMPARE(detections.first().bounds, std::optional<QRectF>(QRectF(10, 20, 30, 15)));
        }
    }

    // A queued connection copies the arguments into an event, which works only if the meta-type
    // system can handle std::optional<QRectF>. The direct connection in init() would not show a
    // problem there.
    void detectionCanBeQueuedToAnotherThread_data()
    {
        QTest::addColumn<std::optional<QRectF>>("bounds");
        QTest::addRow("with a rectangle") << std::optional<QRectF>(QRectF(10, 20, 30, 15));
        QTest::addRow("without") << std::optional<QRectF>();
    }
    void detectionCanBeQueuedToAnotherThread()
    {
        QFETCH(std::optional<QRectF>, bounds);
        reader->selection = SelectionResult{QStringLiteral(" queued "), bounds};
        QThread thread;
        thread.start();
        // Has no parent, since Qt refuses to move an object with a parent to another thread.
        QObject receiver;
        receiver.moveToThread(&thread);
        QString seenText;
        // A start value that neither row uses, so a rectangle that was never delivered cannot pass
        // for the expected one.
        std::optional<QRectF> seenBounds = QRectF(-1, -1, -1, -1);
        QThread *seenOn = nullptr;
        connect(
            monitor.get(), &SelectionMonitorService::selectionDetected, &receiver,
            [&](const QString &text, std::optional<QRectF> at) {
                seenText = text;
                seenBounds = at;
                seenOn = QThread::currentThread();
            },
            Qt::QueuedConnection);
        QSignalSpy spy(monitor.get(), &SelectionMonitorService::selectionDetected);
        QVERIFY(spy.isValid());
        mouse->drag({0, 0}, {50, 0});
        settle();
        QTRY_COMPARE(seenOn, &thread);
        QCOMPARE(seenText, QStringLiteral("queued"));
        QCOMPARE(seenBounds, bounds);
        QCOMPARE(spy.size(), 1);
        // The spy stores arguments as QVariant, a second route that depends on the same type being
        // known.
        QCOMPARE(spy.first().at(1).value<std::optional<QRectF>>(), bounds);
        thread.quit();
        // The thread must have finished before the locals are destroyed; Qt aborts when a running
        // QThread is destroyed.
        thread.wait();
    }

    // With no press before it a release has no distance to measure, so the click count alone
    // decides: 1 is ignored, 2 starts a check.
    void releaseWithoutPressNeedsClickCount()
    {
        mouse->release({300, 300}, 1);
        QVERIFY(!monitor->hasPendingCheck());
        mouse->release({300, 300}, 2);
        QVERIFY(monitor->hasPendingCheck());
    }

    void debounceMakesOneCheckOfThreeDrags()
    {
        // Pins the delay, because the timeout in settle() was chosen with this size in mind.
        QCOMPARE(SelectionMonitorService::kDebounceMs, 300);
        for (int i = 0; i < 3; ++i) {
            mouse->drag({100, 100}, {200, 100});
            QVERIFY(monitor->hasPendingCheck());
            QCOMPARE(reader->reads, 0); // never before the delay
        }
        settle();
        // Three gestures within one delay cost one read and give one report.
        QCOMPARE(reader->reads, 1);
        QCOMPARE(detections.size(), 1);
    }

    void sameSelectionReportedOnceUntilNothingIsSelected()
    {
        mouse->drag({0, 0}, {50, 0});
        settle();
        mouse->drag({0, 0}, {50, 0});
        settle();
        // The repeated selection is read again and dropped only afterwards: two reads, one
        // detection.
        QCOMPARE(reader->reads, 2);
        QCOMPARE(detections.size(), 1);

        // An attempt where neither reading yields text clears the memory.
        reader->selection.reset();
        mouse->drag({0, 0}, {50, 0});
        settle();
        // Three attempts but one copy: the fallback is used only when the direct reading gives
        // nothing, as in the third.
        QCOMPARE(reader->copies, 1);
        QCOMPARE(monitor->lastSelection(), QString());

        reader->selection = SelectionResult{QStringLiteral("word"), std::nullopt};
        mouse->drag({0, 0}, {50, 0});
        settle();
        // The same word is reported again, because the empty attempt in between made the service
        // forget it.
        QCOMPARE(detections.size(), 2);
    }

    void copyFallbackGivesTextWithoutBounds()
    {
        reader->selection.reset();
        reader->copied = QStringLiteral("  copied  ");
        mouse->drag({0, 0}, {50, 0});
        settle();
        QCOMPARE(detections.size(), 1);
        QCOMPARE(detections.first().text, QStringLiteral("copied"));
        // A copy yields the text but says nothing about where it stands on screen.
        QVERIFY(!detections.first().bounds);
    }

    // Accepted text is trimmed, has at most four words and at most 100 characters. An empty
    // reported column means that nothing may be emitted.
    void filtersText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reported");
        const QString none;
        QTest::addRow("trimmed") << " \n word \t"
                                 << "word";
        QTest::addRow("four words") << "one two three four"
                                    << "one two three four";
        QTest::addRow("five words") << "one two three four five" << none;
        // Five lines but no space, so this counts as one word and passes the limit of four.
        QTest::addRow("newlines do not split") << "one\ntwo\nthree\nfour\nfive"
                                               << "one\ntwo\nthree\nfour\nfive";
        // The no-break space separates a and b, which makes five words; if it did not split, there
        // would be four and the text would pass.
        QTest::addRow("no-break space splits") << QString::fromUtf8("a\u00a0b c d e") << none;
        QTest::addRow("only white space") << " \n\t " << none;
        QTest::addRow("100 characters") << QString(100, QLatin1Char('x')) << QString(100, QLatin1Char('x'));
        QTest::addRow("101 characters") << QString(101, QLatin1Char('x')) << none;
        QTest::addRow("a million characters") << QString(1000000, QLatin1Char('x')) << none;
        QTest::addRow("control characters count as text")
            << QString::fromUtf8("a\u0001b") << QString::fromUtf8("a\u0001b");
        // 100 user-perceived characters, 200 code units.
        QTest::addRow("combining marks count once")
            << QString::fromUtf8("e\u0301").repeated(100) << QString::fromUtf8("e\u0301").repeated(100);
    }
    void filtersText()
    {
        QFETCH(QString, text);
        QFETCH(QString, reported);
        reader->selection = SelectionResult{text, std::nullopt};
        mouse->drag({0, 0}, {50, 0});
        settle();
        // The read happens for rejected text too, so an empty result comes from the filter and not
        // from a check that never ran.
        QCOMPARE(reader->reads, 1);
        if (reported.isEmpty()) {
            QVERIFY(detections.isEmpty());
        } else {
            QCOMPARE(detections.size(), 1);
            QCOMPARE(detections.first().text, reported);
            QCOMPARE(monitor->lastSelection(), reported);
        }
    }

    void excludedApplicationsAreNeverChecked_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addRow("file manager") << "nautilus org.gnome.Nautilus";
        QTest::addRow("photos") << "eog Eog";
        QTest::addRow("music") << "rhythmbox Rhythmbox";
        QTest::addRow("presentation") << "libreoffice libreoffice-impress";
        QTest::addRow("system monitor") << "gnome-system-monitor Gnome-system-monitor";
        QTest::addRow("settings") << "gnome-control-center Gnome-control-center";
    }
    void excludedApplicationsAreNeverChecked()
    {
        QFETCH(QString, windowClass);
        frontmost = windowClass;
        // Tries both kinds of gesture, a double-click without movement and a drag, since either
        // alone would start a check elsewhere.
        mouse->press({100, 100});
        mouse->release({100, 100}, 2);
        mouse->drag({0, 0}, {80, 0});
        QVERIFY(!monitor->hasPendingCheck());
    }

    void autoPopupSwitch()
    {
        settings->setValue(QString::fromLatin1(SettingsStore::kAutoPopup), false);
        mouse->drag({0, 0}, {80, 0});
        QVERIFY(!monitor->hasPendingCheck());
        // Removing the value restores the default, which is on. The switch takes effect with the
        // next gesture, without restarting the monitor.
        settings->remove(QString::fromLatin1(SettingsStore::kAutoPopup));
        mouse->drag({0, 0}, {80, 0});
        QVERIFY(monitor->hasPendingCheck());
        settle();
        QCOMPARE(detections.size(), 1);
    }

    void untrustedDoesNothing()
    {
        trusted = false;
        mouse->drag({0, 0}, {80, 0});
        QVERIFY(!monitor->hasPendingCheck());
    }

    void stopCancelsPendingCheckAndDisconnects()
    {
        mouse->drag({0, 0}, {80, 0});
        QVERIFY(monitor->hasPendingCheck());
        monitor->stopMonitoring();
        QVERIFY(!monitor->hasPendingCheck());
        QVERIFY(!mouse->started);
        // The fake can still produce gestures after being stopped, so this shows that the service
        // no longer reacts to them.
        mouse->drag({0, 0}, {80, 0});
        QVERIFY(!monitor->hasPendingCheck());
        monitor->startMonitoring();
        monitor->startMonitoring(); // restarting does not double the handlers
        mouse->drag({0, 0}, {80, 0});
        settle();
        QCOMPARE(reader->reads, 1);
    }

    // Gestures that settle during a read do not start a second one beside it. They are merged into
    // a single follow-up, so three gestures make two reads.
    void checkUnderWayIsFollowedByOneMore()
    {
        Gate gate;
        // Holds reads open until opened() is emitted, which lets the test place gestures in the
        // middle of one.
        reader->gate = &gate;
        mouse->drag({0, 0}, {50, 0});
        QTRY_COMPARE(reader->heldReads, 1);
        QVERIFY(monitor->hasPendingCheck()); // the reads are under way
        // Two more settled gestures while the first check waits.
        mouse->drag({0, 0}, {50, 0});
        // The delay has run out although the check cannot start yet. hasPendingCheck() would stay
        // true here because it also covers the read under way.
        QTRY_VERIFY(!monitor->hasScheduledCheck());
        mouse->drag({0, 0}, {50, 0});
        QTRY_VERIFY(!monitor->hasScheduledCheck());
        QCOMPARE(reader->heldReads, 1); // never two checks at once
        emit gate.opened();
        // The one check that became due runs after it.
        QTRY_VERIFY(reader->reads == 1 && reader->heldReads == 1);
        // The follow-up check is held at the gate as well and needs a second opening.
        emit gate.opened();
        settle();
        QCOMPARE(reader->reads, 2);
        QCOMPARE(reader->heldReads, 0);
        QCOMPARE(detections.size(), 1); // the same word, reported once
    }

    void stoppedOrDestroyedDuringAReadReportsNothing_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::addRow("stopped") << false;
        QTest::addRow("destroyed") << true;
    }
    void stoppedOrDestroyedDuringAReadReportsNothing()
    {
        QFETCH(bool, destroy);
        Gate gate;
        reader->gate = &gate;
        mouse->drag({0, 0}, {50, 0});
        QTRY_COMPARE(reader->heldReads, 1);
        // Both ways end the monitor's interest while the reader is still busy, so the result
        // arrives with nobody waiting for it.
        if (destroy)
            monitor.reset();
        else
            monitor->stopMonitoring();
        emit gate.opened();
        // The read itself still runs to its end; only its result is dropped.
        QTRY_COMPARE(reader->reads, 1);
        QCOMPARE(reader->heldReads, 0);
        QCOMPARE(detections.size(), 0);
        // After a reset there is no monitor left to ask.
        if (!destroy) {
            QVERIFY(!monitor->hasPendingCheck());
            // The late result is not remembered either; otherwise the same word would be taken for
            // a repeat after a restart.
            QCOMPARE(monitor->lastSelection(), QString());
        }
    }

    void destroyedServiceIsNeverCalled()
    {
        mouse->drag({0, 0}, {80, 0});
        monitor.reset();
        // The mouse watcher outlives the monitor here, so this gesture shows that the connection
        // ended with it. The check left pending by the first drag must not run either.
        mouse->drag({0, 0}, {80, 0});
        QCoreApplication::processEvents();
        QCOMPARE(reader->reads, 0);
    }
};

QTEST_GUILESS_MAIN(SelectionMonitorTest)
#include "selectionmonitortest.moc"
