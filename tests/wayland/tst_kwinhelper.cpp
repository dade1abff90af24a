// The KWin helper against a real headless KWin (run by kwin-session.sh),
// with mousepad running natively on Wayland as the application the user
// reads in. What KWin itself says about its windows comes from a probe
// script of the test's own, not from the helper.

#include "kwinsession.h"
#include "wayland/kwinhelper.h"

#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

// Checks a KWinHelper from both ends: a test gives it work or sends real input into the session,
// then compares what the helper reports with what KWin answers to a separate probe script. QtTest
// runs the slots in declaration order, and they share one mousepad process, one helper and one
// probe, set up in initTestCase(). The tests count on mousepad being the active window when they
// begin, so those that move the focus away hand it back before they end. Effects reach KWin and
// return asynchronously, which is why most checks poll with a timeout.
Q_DECLARE_METATYPE(quorvi::FloatingWindowKind)

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Grows for the whole run; the junk test empties it before each call, so that a warning from an
// earlier row can't satisfy a later one.
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

// Passes messages of every type on, warnings included, so that collecting them hides nothing from
// the test's output.
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings.append(message);
    g_previousHandler(type, context, message);
}

// Sets no title of its own. placeWindow() checks that the window has one once the helper has
// placed it, because placed() finds a window by its title.
class Swatch : public QRasterWindow
{
public:
    // Without a border KWin's frame and buffer rectangles can be the same, which expectPlaced()
    // demands.
    Swatch() { setFlags(Qt::FramelessWindowHint); }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        // The painter is a temporary, so it is destroyed, and painting ended, before the handler
        // returns.
        QPainter(this).fillRect(QRect(QPoint(), size()), QColor(200, 40, 40));
    }
};

// typingGoesOnAfterPlacing() compares the saved file with the typed words followed by exactly this
// text, so the file must start out holding nothing else.
const QString paragraphs = QStringLiteral("The first paragraph holds a few plain words to read.\n\n"
                                          "A second paragraph follows, with a word worth looking up: serendipity.\n\n"
                                          "The third paragraph closes the document.\n");

} // namespace

class KWinHelperTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("QUORVI_KWIN_PID"), "run inside tests/wayland/kwin-session.sh");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        // Installed before the helper exists, so its warnings are caught from the start.
        g_previousHandler = qInstallMessageHandler(recordWarnings);

        QVERIFY(m_dir.isValid());
        m_document = m_dir.filePath(QStringLiteral("notes.txt"));
        QFile document(m_document);
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write(paragraphs.toUtf8());
        // Closing flushes the text to disk; mousepad, started below, could otherwise open an empty
        // file.
        document.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // GDK_BACKEND keeps GTK from falling back to X11. The memory settings backend keeps stored
        // preferences from shaping the run and the run from changing them, and NO_AT_BRIDGE leaves
        // out the accessibility bridge, which nothing here uses.
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        m_mousepad.setProcessEnvironment(environment);
        m_mousepad.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_mousepad.setStandardOutputFile(QProcess::nullDevice());
        m_mousepad.start(QStringLiteral("mousepad"), {m_document});
        QVERIFY(m_mousepad.waitForStarted());
        // While no window is active the probe answers null, whose pid reads as 0 and can't match,
        // so polling goes on. The comparison also requires that the started process owns the
        // window itself and has not handed the file to another one.
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow()[QLatin1String("pid")].toInteger(), m_mousepad.processId(), 20000);
        // Kept as text because the scripts compare it with String(internalId). It lets later tests
        // find mousepad's window while another one is active.
        m_mousepadId = activeWindow()[QLatin1String("id")].toString();

        m_helper = std::make_unique<KWinHelper>(QDBusConnection::sessionBus());
        QCOMPARE(m_helper->name(), QStringLiteral("kwin"));
        QVERIFY(m_helper->start());
    }

    void cleanupTestCase()
    {
        // The helper goes first, so that it doesn't see mousepad's window vanish, and while
        // warnings are still being recorded.
        m_helper.reset();
        m_mousepad.kill();
        // Waits for the killed process to end; QProcess complains when it is destroyed with its
        // process still running.
        m_mousepad.waitForFinished();
        qInstallMessageHandler(g_previousHandler);
    }

    // The focused window as the helper reports it is KWin's active window,
    // asked afresh each time: mousepad's process and its client area, inside
    // its frame, wherever the window is moved.
    void focusedWindow_data()
    {
        QTest::addColumn<QPoint>("moveTo");
        // A negative x means the window is left where it is; the test then skips both the move and
        // the check of the frame's corner.
        QTest::newRow("where it opened") << QPoint(-1, -1);
        QTest::newRow("moved") << QPoint(120, 90);
        QTest::newRow("moved again") << QPoint(310, 150);
    }
    void focusedWindow()
    {
        QFETCH(QPoint, moveTo);
        if (moveTo.x() >= 0) {
            // Assigns the whole geometry with the present width and height, so that only the
            // position changes. The value given to answer() is what evaluate() returns.
            m_probe.evaluate(QStringLiteral("var c = workspace.activeClient; var g = c.frameGeometry;"
                                            "c.frameGeometry = {x: %1, y: %2, width: g.width, height: g.height};"
                                            "answer(true);")
                                 .arg(moveTo.x())
                                 .arg(moveTo.y()));
        }
        // Asked once, after the move, so that the frame and the buffer compared below belong to
        // the same moment.
        const QJsonValue kwin = activeWindow();
        const QRect frame = KWinProbe::rect(kwin[QLatin1String("frame")]);
        if (moveTo.x() >= 0)
            QCOMPARE(frame.topLeft(), moveTo);

        const auto focused = QCoro::waitFor(m_helper->focusedWindow());
        QVERIFY(focused);
        QCOMPARE(focused->pid, m_mousepad.processId());
        QCOMPARE(focused->buffer, KWinProbe::rect(kwin[QLatin1String("buffer")]));
        QVERIFY2(frame.contains(focused->buffer), "the client area lies inside the frame");
        // Rules out agreement on an empty or tiny rectangle, which would pass the comparisons
        // above and mean nothing.
        QVERIFY(focused->buffer.width() > 200 && focused->buffer.height() > 100);
    }

    // The pointer as last reported by the script follows the real pointer.
    void pointer_data()
    {
        QTest::addColumn<QPoint>("position");
        QTest::newRow("middle") << QPoint(640, 400);
        QTest::newRow("corner") << QPoint(3, 5);
        // Coordinates start at 0, so on a screen of 1280 by 800 this is the last pixel.
        QTest::newRow("far edge") << QPoint(1279, 799);
    }
    void pointer()
    {
        QFETCH(QPoint, position);
        QVERIFY(fakeInput({QStringLiteral("move"), QString::number(position.x()), QString::number(position.y())}));
        // Until a position is known the helper has no value; -1,-1 stands in for it and equals
        // none of the rows, so polling goes on.
        QTRY_COMPARE_WITH_TIMEOUT(m_helper->pointer().value_or(QPoint(-1, -1)), position, 3000);
    }

    // Each kind of floating window lands at the asked place, frameless,
    // above mousepad and out of the task lists, without taking the focus
    // from it; it follows later moves, and a window hidden and shown again
    // is placed again. A window first placed once shown (untitled until
    // then) is taken in all the same.
    void placeWindow_data()
    {
        QTest::addColumn<FloatingWindowKind>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QPoint>("moveBy");
        QTest::addColumn<bool>("placedBeforeShown");
        QTest::newRow("definition panel")
            << FloatingWindowKind::DefinitionPanel << QRect(300, 200, 240, 120) << QPoint(40, 25) << true;
        QTest::newRow("look-up button") << FloatingWindowKind::LookupButton << QRect(650, 330, 36, 36)
                                        << QPoint(-200, 7) << true;
        QTest::newRow("toast") << FloatingWindowKind::Toast << QRect(100, 520, 320, 64) << QPoint(0, -300) << true;
        QTest::newRow("placed once shown")
            << FloatingWindowKind::DefinitionPanel << QRect(700, 120, 200, 90) << QPoint(-500, 300) << false;
    }
    void placeWindow()
    {
        QFETCH(FloatingWindowKind, kind);
        QFETCH(QRect, geometry);
        QFETCH(QPoint, moveBy);
        QFETCH(bool, placedBeforeShown);
        // Created before the window is shown, so that a focus change caused by showing it is
        // counted too.
        QSignalSpy focusChanged(m_helper.get(), &CompositorHelper::focusChanged);
        Swatch window;
        window.resize(geometry.size());
        if (placedBeforeShown)
            m_helper->placeWindow(&window, geometry, kind);
        window.show();
        if (!placedBeforeShown) {
            // Waiting for exposure makes sure the window is already on screen, still unknown to
            // the helper, when placeWindow() is called.
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            m_helper->placeWindow(&window, geometry, kind);
        }
        QVERIFY(!window.title().isEmpty());
        expectPlaced(window, geometry);
        // A failed check inside expectPlaced() returns from that function only. Without this test
        // the slot would carry on with a window that is not where the next steps expect it.
        if (QTest::currentTestFailed())
            return;

        // The definition panel at 300,200 moved by 40,25 is expected at 340,225 with its size
        // unchanged; the toast at 100,520 moved by 0,-300 goes to 100,220.
        const QRect moved = geometry.translated(moveBy);
        m_helper->placeWindow(&window, moved, kind);
        expectPlaced(window, moved);
        if (QTest::currentTestFailed())
            return;

        window.hide();
        // Hiding takes a moment to reach KWin. Showing the window again before it has left the
        // list would not test a fresh placement.
        QTRY_VERIFY(placed(window).isNull());
        // Asks for the first geometry and not the moved one, so a window that merely came back
        // where it was last would fail.
        m_helper->placeWindow(&window, geometry, kind);
        window.show();
        expectPlaced(window, geometry);
        if (QTest::currentTestFailed())
            return;
        // Shown before it was known as Quorvi's, it was another window.
        if (placedBeforeShown)
            QCOMPARE(focusChanged.count(), 0);
    }

    // With a card placed over it, typing still goes to mousepad: the keys
    // land in the document it saves.
    void typingGoesOnAfterPlacing()
    {
        Swatch card;
        card.resize(260, 140);
        m_helper->placeWindow(&card, QRect(QPoint(400, 260), card.size()), FloatingWindowKind::DefinitionPanel);
        card.show();
        expectPlaced(card, QRect(QPoint(400, 260), card.size()));
        if (QTest::currentTestFailed())
            return;
        if (QTest::currentTestFailed())
            return;

        // Ctrl is held down around S to save, then released so that it doesn't alter the keys of
        // later tests. The words are expected at the very start of the file, as the caret has not
        // been moved since it was opened.
        QVERIFY(fakeInput({QStringLiteral("type"), QStringLiteral("typed here "), QStringLiteral("down"),
                           QString::number(key::leftCtrl), QStringLiteral("key"), QString::number(key::s),
                           QStringLiteral("up"), QString::number(key::leftCtrl)}));
        // Reads the file afresh at each poll. If it can't be opened, for instance while mousepad
        // is saving, the empty result doesn't match and the next poll tries again.
        auto saved = [this] {
            QFile file(m_document);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(saved(), QStringLiteral("typed here ") + paragraphs, 5000);
    }

    // The shortcut fires on its key only: a new binding frees the old key, a
    // combination another component holds is refused and the binding stays,
    // and an unbound shortcut fires no more.
    void shortcut()
    {
        QSignalSpy activated(m_helper.get(), &CompositorHelper::shortcutActivated);
        // Must come before the steps: the third one expects Alt+F to be taken already.
        holdElsewhere(QKeySequence(QStringLiteral("Alt+F")));
        // Presses the key with Alt held, and releases Alt again so that the next press starts
        // clean. The result tells whether the input was sent, not whether a shortcut fired.
        auto press = [](int code) {
            return fakeInput({QStringLiteral("down"), QString::number(key::leftAlt), QStringLiteral("key"),
                              QString::number(code), QStringLiteral("up"), QString::number(key::leftAlt)});
        };
        struct Step {
            const char *what;
            QString bind; // "" to unbind, "-" to keep the binding
            bool bound;
            int fires;    // this key fires the shortcut
            int stillNot; // this one does not (0: none)
        };
        // The order matters, as each step starts from the binding the one before left. After the
        // rebind Alt+K fires and Alt+D is silent; both refused steps must leave it so, and after
        // the unbind Alt+K is silent too.
        const Step steps[] = {
            {"bind Alt+D", QStringLiteral("Alt+D"), true, key::d, 0},
            {"rebind to Alt+K", QStringLiteral("Alt+K"), true, key::k, key::d},
            {"Alt+F is another's", QStringLiteral("Alt+F"), false, key::k, key::d},
            {"not a combination", QStringLiteral("Alt+"), false, key::k, key::d},
            {"unbind", QString(), true, 0, key::k},
        };
        for (const Step &step : steps) {
            // A null string unbinds; an empty string that is not null would go to bindShortcut()
            // instead.
            if (step.bind.isNull())
                m_helper->unbindShortcut();
            else
                QVERIFY2(m_helper->bindShortcut(step.bind) == step.bound, step.what);
            activated.clear();
            if (step.stillNot) {
                QVERIFY(press(step.stillNot));
                // Silence can't be polled for, so a wrong activation gets 300 ms to arrive before
                // the spy is checked.
                QTest::qWait(300);
                QVERIFY2(activated.isEmpty(), step.what);
            }
            if (step.fires) {
                QVERIFY(press(step.fires));
                QTRY_VERIFY2_WITH_TIMEOUT(activated.count() == 1, step.what, 3000);
            }
        }
        // Alt+D and Alt+K reached mousepad while not bound: close any menu
        // they opened there.
        QVERIFY(fakeInput({QStringLiteral("key"), QString::number(key::escape), QStringLiteral("key"),
                           QString::number(key::escape)}));
    }

    // A click into the definition panel gives it the keyboard, and that is
    // no focus change: it is Quorvi's own. A click back into mousepad
    // returns the keyboard there.
    void clickIntoThePanel()
    {
        QSignalSpy changed(m_helper.get(), &CompositorHelper::focusChanged);
        Swatch panel;
        panel.resize(240, 120);
        const QRect where(QPoint(500, 500), panel.size());
        m_helper->placeWindow(&panel, where, FloatingWindowKind::DefinitionPanel);
        panel.show();
        expectPlaced(panel, where);
        if (QTest::currentTestFailed())
            return;
        // With no active window the null answer turns into an empty string, which doesn't match
        // the panel's title.
        auto activeTitle = [this] {
            return m_probe
                .evaluate(QStringLiteral("answer(workspace.activeClient ? workspace.activeClient.caption"
                                         " : null);"))
                .toString();
        };
        auto click = [](const QPoint &at) {
            return fakeInput({QStringLiteral("move"), QString::number(at.x()), QString::number(at.y()),
                              QStringLiteral("click"), QString::number(key::leftButton)});
        };
        // The centre of a 240 by 120 panel at 500,500 is 619,559, well clear of its edges.
        QVERIFY(click(where.center()));
        QTRY_COMPARE_WITH_TIMEOUT(activeTitle(), panel.title(), 3000);
        // Looks again after a pause, to show that the panel keeps the keyboard and doesn't just
        // hold it for a moment.
        QTest::qWait(300);
        QCOMPARE(activeTitle(), panel.title());

        // The panel is active now, so activeWindow() would describe the wrong window; mousepad's
        // is looked up by the id saved at the start.
        const QRect editor = KWinProbe::rect(m_probe.evaluate(QStringLiteral("var all = workspace.clientList();"
                                                                             "for (var i = 0; i < all.length; ++i)"
                                                                             "  if (String(all[i].internalId) === '%1')"
                                                                             "    answer(all[i].bufferGeometry);")
                                                                  .arg(m_mousepadId)));
        // QRect's bottom is top + height - 1. For a client area of 640 by 480 at 100,50 the corner
        // is 100,529 and the click goes to 120,509. The check below makes sure the point is in
        // mousepad and not under the panel.
        const QPoint inEditor = editor.bottomLeft() + QPoint(20, -20);
        QVERIFY(editor.contains(inEditor) && !where.contains(inEditor));
        QVERIFY(click(inEditor));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow()[QLatin1String("pid")].toInteger(), m_mousepad.processId(), 3000);
        // Covers both clicks: neither the way into the panel nor the way back may count as a
        // change.
        QCOMPARE(changed.count(), 0);
    }

    // Activating another window is a focus change; mousepad taking it back
    // is one too.
    void focusChanged()
    {
        QSignalSpy changed(m_helper.get(), &CompositorHelper::focusChanged);
        Swatch other;
        // Replaces the frameless flag, and the window is never given to placeWindow(). The helper
        // must therefore count it as foreign although it belongs to the test's own process.
        other.setFlags(Qt::Window);
        other.setTitle(QStringLiteral("another application"));
        other.resize(200, 100);
        other.show();
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 5000);
        // The other window stays open here, so the second change comes from mousepad being
        // activated, not from a window closing.
        m_probe.evaluate(QStringLiteral("var all = workspace.clientList();"
                                        "for (var i = 0; i < all.length; ++i)"
                                        "  if (String(all[i].internalId) === '%1') workspace.activeClient = all[i];"
                                        "answer(true);")
                             .arg(m_mousepadId));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 5000);
        QCOMPARE(activeWindow()[QLatin1String("pid")].toInteger(), m_mousepad.processId());
    }

    // Calls from a broken or foreign script are refused with the reason and
    // change nothing: the pointer the junk claims never shows, and the
    // helper reports the focused window as before.
    void junkFromTheScriptSide_data()
    {
        // JavaScript source, pasted into the probe's callDBus() after the interface name. It
        // therefore starts with the quoted method name, followed by that method's arguments.
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("reason");
        // A state that is complete except for the pid, which each row fills in as source text:
        // "12.5" gives pid: 12.5. The cursor at 7,7 is the place that must not show up in the
        // helper.
        const QString state = QStringLiteral(
            R"(JSON.stringify({serial: 0, cursor: {x: 7, y: 7}, active: {id: "x", pid: %1, ours: false, buffer: {x: 0, y: 0, w: 10, h: 10}}}))");
        QTest::newRow("a number") << QStringLiteral("\"Update\", 42") << QStringLiteral("not one string");
        QTest::newRow("two strings") << QStringLiteral("\"Update\", \"{}\", \"{}\"")
                                     << QStringLiteral("signature \"ss\"");
        QTest::newRow("no arguments") << QStringLiteral("\"Poll\"") << QStringLiteral("signature \"\"");
        QTest::newRow("not JSON") << QStringLiteral("\"Update\", \"{{{\"") << QStringLiteral("not a JSON object");
        QTest::newRow("a JSON array") << QStringLiteral("\"Poll\", \"[1, 2]\"") << QStringLiteral("not a JSON object");
        QTest::newRow("nested too deep") << QStringLiteral("\"Update\", \"[\".repeat(10000)")
                                         << QStringLiteral("not a JSON object");
        // 1 << 20 is 1048576, the length the expected reason quotes.
        QTest::newRow("a huge string") << QStringLiteral("\"Update\", \"x\".repeat(1 << 20)")
                                       << QStringLiteral("a state of 1048576 characters");
        QTest::newRow("pid as text") << QStringLiteral("\"Update\", ") + state.arg(QStringLiteral("\"12\""))
                                     << QStringLiteral("pid is not a number");
        QTest::newRow("pid not whole") << QStringLiteral("\"Update\", ") + state.arg(QStringLiteral("12.5"))
                                       << QStringLiteral("pid is not a whole number");
        // 1e12 is a whole number, so it gets past the check of the row above and is refused for
        // its size alone.
        QTest::newRow("pid too large") << QStringLiteral("\"Update\", ") + state.arg(QStringLiteral("1e12"))
                                       << QStringLiteral("pid is out of range");
        QTest::newRow("cursor far away")
            << QStringLiteral("\"Update\", JSON.stringify({serial: 0, cursor: {x: 1e12, y: 7}, active: null})")
            << QStringLiteral("x is out of range");
        QTest::newRow("active of the wrong kind")
            << QStringLiteral("\"Update\", JSON.stringify({serial: 0, cursor: {x: 7, y: 7}, active: [1]})")
            << QStringLiteral("active is not an object");
        QTest::newRow("no serial") << QStringLiteral("\"Update\", JSON.stringify({cursor: {x: 7, y: 7}})")
                                   << QStringLiteral("serial is not a number");
        QTest::newRow("a method of its own") << QStringLiteral("\"Format\", \"{}\"") << QStringLiteral("no method");
    }
    void junkFromTheScriptSide()
    {
        QFETCH(QString, arguments);
        QFETCH(QString, reason);
        // Puts the pointer at a known place other than 7,7 and waits until the helper has it, so
        // that an accepted junk state would be visible as a change.
        QVERIFY(fakeInput({QStringLiteral("move"), QStringLiteral("500"), QStringLiteral("300")}));
        QTRY_COMPARE(m_helper->pointer(), std::optional<QPoint>(QPoint(500, 300)));
        g_warnings.clear();
        // The call is made by a script inside KWin, so it is its content that gets it refused;
        // callsFromOutsideKWin() covers the sender. The script answers without waiting for the
        // reply, hence the polling below. Giving all four values to one arg() call keeps a percent
        // sign in a later value from being taken for a place marker.
        m_probe.evaluate(QStringLiteral("callDBus(\"%1\", \"%2\", \"%3\", %4); answer(true);")
                             .arg(QDBusConnection::sessionBus().baseService(), QLatin1String(KWinHelper::objectPath),
                                  QLatin1String(KWinHelper::interfaceName), arguments));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(g_warnings.cbegin(), g_warnings.cend(),
                                             [&](const QString &warning) {
                                                 return warning.contains(QLatin1String("refused")) &&
                                                        warning.contains(reason);
                                             }),
                                 5000);
        QCOMPARE(m_helper->pointer(), std::optional<QPoint>(QPoint(500, 300)));
        const auto focused = QCoro::waitFor(m_helper->focusedWindow());
        QVERIFY(focused);
        QCOMPARE(focused->pid, m_mousepad.processId());
    }

    // A script gone from KWin (unloaded by someone else) fails one question
    // and is back for the next, with the floating windows' places.
    void scriptLostIsLoadedAgain()
    {
        Swatch card;
        card.resize(120, 60);
        const QRect where(QPoint(820, 480), card.size());
        m_helper->placeWindow(&card, where, FloatingWindowKind::DefinitionPanel);
        card.show();
        expectPlaced(card, where);
        if (QTest::currentTestFailed())
            return;

        // The answer comes from the callback, once KWin has replied to unloadScript, so the script
        // is already gone when the helper is asked next.
        m_probe.evaluate(QStringLiteral("callDBus('org.kde.KWin', '/Scripting', 'org.kde.kwin.Scripting',"
                                        "         'unloadScript', '%1', function () { answer(true); });")
                             .arg(QLatin1String(KWinHelper::pluginName)));
        // This question must come back empty; it is the next one that finds the script loaded
        // again.
        QVERIFY(!QCoro::waitFor(m_helper->focusedWindow()));
        const auto focused = QCoro::waitFor(m_helper->focusedWindow());
        QVERIFY(focused);
        QCOMPARE(focused->pid, m_mousepad.processId());

        // The new script knows the card: it places it anew when shown again.
        card.hide();
        // Between hiding and showing there is no placeWindow() call, so the right place can only
        // come from what the reloaded script was told.
        QTRY_VERIFY(placed(card).isNull());
        card.show();
        expectPlaced(card, where);
    }

    // Any other client of the session bus is refused outright.
    void callsFromOutsideKWin()
    {
        // A second connection has a unique bus name of its own, so it counts as another client
        // even though it lives in this process.
        QDBusConnection intruder =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("intruder"));
        QDBusMessage call = QDBusMessage::createMethodCall(
            QDBusConnection::sessionBus().baseService(), QLatin1String(KWinHelper::objectPath),
            QLatin1String(KWinHelper::interfaceName), QStringLiteral("Update"));
        // Well-formed on purpose, so that the sender is the only ground for refusing it.
        call.setArguments({QStringLiteral(R"({"serial": 0, "cursor": {"x": 7, "y": 7}, "active": null})")});
        // The helper answers from this same thread's event loop. A blocking call would stop that
        // loop and wait for a reply that can't be sent; polling isFinished() keeps it running.
        QDBusPendingCall pending = intruder.asyncCall(call);
        QTRY_VERIFY(pending.isFinished());
        QCOMPARE(pending.error().type(), QDBusError::AccessDenied);
        QVERIFY(m_helper->pointer() != std::optional<QPoint>(QPoint(7, 7)));
        QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
    }

private:
    // KWin's active window: {id, pid, buffer, frame}.
    QJsonValue activeWindow()
    {
        return m_probe.evaluate(QStringLiteral(
            "var c = workspace.activeClient;"
            "answer(c ? {id: String(c.internalId), pid: c.pid, buffer: c.bufferGeometry, frame: c.frameGeometry}"
            "         : null);"));
    }

    // KWin's view of a window of this process by its title, with mousepad's
    // place in the stacking order and the active window's process; null when
    // no such window is shown.
    QJsonValue placed(const QWindow &window)
    {
        // Matches on process and title together, since this process may have several windows. Only
        // mousepad's normal windows set the editor's place, not its menus or dialogs; if there is
        // none it stays -1.
        return m_probe.evaluate(
            QStringLiteral("var all = workspace.clientList(), found = null, editor = -1;"
                           "for (var i = 0; i < all.length; ++i) {"
                           "  var c = all[i];"
                           "  if (c.pid === %1 && c.caption === \"%2\")"
                           "    found = {frame: c.frameGeometry, buffer: c.bufferGeometry, keepAbove: c.keepAbove,"
                           "             skipTaskbar: c.skipTaskbar, skipSwitcher: c.skipSwitcher,"
                           "             skipPager: c.skipPager, noBorder: c.noBorder, stacking: c.stackingOrder};"
                           "  if (c.pid === %3 && c.normalWindow) editor = c.stackingOrder;"
                           "}"
                           "if (found) { found.editorStacking = editor;"
                           "  found.activePid = workspace.activeClient ? workspace.activeClient.pid : -1; }"
                           "answer(found);")
                .arg(QCoreApplication::applicationPid())
                .arg(window.title())
                .arg(m_mousepad.processId()));
    }

    // Waits for KWin to show the window as placed: at the geometry (to 2 px),
    // its frame its client area (frameless), kept above mousepad and out of
    // the task lists, with mousepad keeping the focus.
    void expectPlaced(const QWindow &window, const QRect &geometry)
    {
        // Judges one snapshot as a whole, so that conditions met at different moments don't add up
        // to a pass.
        auto done = [&](const QJsonValue &state) {
            if (!state.isObject())
                return false;
            const QRect frame = KWinProbe::rect(state[QLatin1String("frame")]);
            // The corner's tolerance is the sum of both offsets: for 300,200 a window at 301,201
            // passes with 2, one at 302,201 fails with 3. The buffer must equal the frame exactly,
            // as a border would make the frame larger.
            if ((frame.topLeft() - geometry.topLeft()).manhattanLength() > 2 ||
                qAbs(frame.width() - geometry.width()) > 2 || qAbs(frame.height() - geometry.height()) > 2 ||
                KWinProbe::rect(state[QLatin1String("buffer")]) != frame)
                return false;
            // A flag missing from the answer reads as false and fails like one that is not set.
            for (const char *flag : {"keepAbove", "skipTaskbar", "skipSwitcher", "skipPager", "noBorder"}) {
                if (!state[QLatin1String(flag)].toBool())
                    return false;
            }
            return state[QLatin1String("stacking")].toInt() > state[QLatin1String("editorStacking")].toInt() &&
                   state[QLatin1String("activePid")].toInteger() == m_mousepad.processId();
        };
        // Declared outside the polled expression, which assigns it each time, so that the failure
        // message shows KWin's last answer.
        QJsonValue state;
        QTRY_VERIFY2_WITH_TIMEOUT(
            done(state = placed(window)),
            qPrintable(QStringLiteral("asked %1,%2 %3x%4, KWin has %5")
                           .arg(geometry.x())
                           .arg(geometry.y())
                           .arg(geometry.width())
                           .arg(geometry.height())
                           .arg(QString::fromUtf8(QJsonDocument(state.toObject()).toJson(QJsonDocument::Compact)))),
            5000);
    }

    // Gives the key combination to another component of the shortcut
    // service, as another application would hold it.
    static void holdElsewhere(const QKeySequence &sequence)
    {
        const QStringList action{QStringLiteral("another"), QStringLiteral("act"), QStringLiteral("Another"),
                                 QStringLiteral("Act")};
        auto call = [](const QString &method, const QVariantList &arguments) {
            QDBusMessage message =
                QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                               QStringLiteral("org.kde.KGlobalAccel"), method);
            message.setArguments(arguments);
            return QDBusConnection::sessionBus().call(message);
        };
        // The action has to be registered before the service accepts a shortcut for it.
        call(QStringLiteral("doRegister"), {action});
        const QDBusMessage reply = call(QStringLiteral("setShortcut"),
                                        {action, QVariant::fromValue(QList<int>{sequence[0].toCombined()}), 6U});
        // Shows that the service replied, not that it granted the combination; the refused Alt+F
        // step in shortcut() depends on that.
        QVERIFY(reply.type() == QDBusMessage::ReplyMessage);
    }

    KWinProbe m_probe;
    QTemporaryDir m_dir;
    QString m_document;
    QProcess m_mousepad;
    QString m_mousepadId;
    // Made only after mousepad has the focus, and released in cleanupTestCase() while the
    // application object still exists.
    std::unique_ptr<KWinHelper> m_helper;
};

// The platform has to be set before the application object is built, because its constructor loads
// the platform plugin. The test object is declared after the application, so it is destroyed
// first, along with the windowing and bus objects it holds.
int main(int argc, char **argv)
{
    // The windows under test are native Wayland windows.
    qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication app(argc, argv);
    KWinHelperTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kwinhelper.moc"
