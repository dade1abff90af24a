/*
 * Exercises the X11 selection reader against real applications in a live desktop session: the
 * project's text fixture, zenity and xterm. A typical test starts an application, gives it text
 * and a selection, activates its window, and then reads through the accessibility bus or copies
 * through PRIMARY and the clipboard. The expected text is known beforehand, so results are
 * compared exactly, along with the side effects: keystrokes sent, copies made, and who owns the
 * clipboard afterwards. The X selections and the accessibility trust belong to the whole session,
 * so tests set the state they depend on before making a reader, and stopped processes are resumed.
 */
#include "accessibility.h"
#include "coordinates.h"
#include "desktopsession.h"
#include "x11selectionreader.h"

#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QMimeData>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <X11/Xlib.h>

#include <csignal>

#include <qcoro/qcorotask.h>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// The process that owns a name on the session bus.
qint64 busNamePid(const QString &name)
{
    // The bus replies with an unsigned pid. An invalid reply becomes -1, which no real process
    // has, so callers must check for a positive value before using it as a target for signals.
    const QDBusReply<uint> reply = QDBusConnection::sessionBus().interface()->servicePid(name);
    return reply.isValid() ? qint64(reply.value()) : -1;
}

// Runs a read to its end while the caller's event loop goes on.
QCoro::Task<> readInto(X11SelectionReader *reader, std::optional<SelectionResult> *result, bool *done)
{
    *result = co_await reader->readSelectionAsync();
    *done = true;
}

// QCoro tasks start at once, so the body runs up to its first suspension before the call returns,
// and dropping the task doesn't cancel it. The three pointers must therefore stay valid until done
// is set. Done is set after the result is stored, so a test that sees it true can read the result.
QCoro::Task<> copyInto(X11SelectionReader *reader, std::optional<QString> *result, bool *done)
{
    *result = co_await reader->copySelectionAsync();
    *done = true;
}

} // namespace

// Qt Test runs the private slots one after another in the order of declaration, with
// initTestCase() first. A failing QVERIFY or QCOMPARE returns from the slot at that point, so
// clean-up that must happen on failure too needs a scope guard or a destructor.
class SelectionReaderX11Test : public QObject
{
    Q_OBJECT

    X11Connection x11;

    // Gives the window that owns CLIPBOARD, or 0 when nobody does. Comparing two results tells
    // whether the clipboard changed hands, even if its contents look the same.
    quint64 clipboardOwner()
    {
        return XGetSelectionOwner(x11.display(), XInternAtom(x11.display(), "CLIPBOARD", False));
    }
    void emptyClipboard()
    {
        // Giving the selection to None leaves it without an owner, so clipboardOwner() then
        // returns 0. XSync waits until the server has handled the request; without it the change
        // could still sit in the client's buffer when another process looks.
        XSetSelectionOwner(x11.display(), XInternAtom(x11.display(), "CLIPBOARD", False), None, CurrentTime);
        XSync(x11.display(), False);
    }
    // A reader that has seen every PRIMARY change up to now, with PRIMARY
    // emptied: what earlier tests selected is not read.
    std::unique_ptr<X11SelectionReader> freshReader()
    {
        // The order matters: PRIMARY is emptied and the news of that has time to arrive before the
        // reader exists. A test that wants a selection to count as fresh must therefore make it
        // after this call.
        XSetSelectionOwner(x11.display(), XInternAtom(x11.display(), "PRIMARY", False), None, CurrentTime);
        XSync(x11.display(), False);
        QTest::qWait(50); // let XFixes news of earlier tests arrive first
        return std::make_unique<X11SelectionReader>();
    }
    // Serves CLIPBOARD from another process until the test ends.
    std::unique_ptr<QProcess> serveClipboard(const QString &file, const QString &type)
    {
        auto xclip = std::make_unique<QProcess>();
        // With -quiet xclip stays in the foreground instead of forking, so the process started
        // here is the one that owns the clipboard. Tests rely on that when they kill it or stop it
        // by its process id.
        xclip->start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-t", type, "-i", file});
        xclip->waitForStarted();
        const quint64 before = clipboardOwner();
        QElapsedTimer timer;
        timer.start();
        while ((clipboardOwner() == 0 || clipboardOwner() == before) && timer.elapsed() < 5000)
            QTest::qWait(10);
        // The caller must keep the returned object: destroying a QProcess kills its process, and
        // the clipboard contents would go with it.
        return xclip;
    }

private slots:
    void initTestCase()
    {
        // When initTestCase() fails, Qt Test runs none of the tests, so a missing display or a
        // refused trust is reported once, here. Trust is asked for just this once for all the
        // tests; one that takes it away has to give it back.
        QVERIFY2(x11.isOpen(), "needs the X server of the desktop session");
        QVERIFY(requestAccessibilityTrust());
    }

    void readsQtApplicationTextAndRectangle()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text hello brave new world"));
        // The numbers are start and length: "hello " takes positions 0 to 5, so 6 and 5 pick out
        // "brave".
        fixture.command(QStringLiteral("select 6 5"));
        QVERIFY(activate(x11, window));
        X11SelectionReader reader;
        std::optional<SelectionResult> result;
        // The assignment inside the condition keeps the last attempt's value, so the checks below
        // look at the very read that succeeded. Polling is needed because the selection and the
        // focus reach the accessibility bus some time after the commands.
        QTRY_VERIFY_WITH_TIMEOUT((result = reader.readSelection()).has_value(), 10000);
        QCOMPARE(result->text, QStringLiteral("brave"));
        QVERIFY(result->bounds);

        // Back in the X server's space, the rectangle lies inside the text
        // field, to the right of "hello ".
        const QRectF x11Rect = toTopLeft(*result->bounds);
        const QRect field = fixture.fieldGeometry();
        const QRect server = serverGeometry(window);
        QVERIFY2(server.contains(field), "the field is inside the window as the X server sees it");
        // Both sizes have a lower limit because an empty or collapsed rectangle could otherwise
        // pass the containment check below.
        QVERIFY(x11Rect.width() > 10 && x11Rect.height() > 5);
        // One pixel of slack on each side allows for rounding at the field's edges. The message
        // prints both rectangles so that a failure shows which side sticks out.
        QVERIFY2(QRectF(field).adjusted(-1, -1, 1, 1).contains(x11Rect),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 in %5,%6 %7x%8")
                                .arg(x11Rect.x())
                                .arg(x11Rect.y())
                                .arg(x11Rect.width())
                                .arg(x11Rect.height())
                                .arg(field.x())
                                .arg(field.y())
                                .arg(field.width())
                                .arg(field.height())));
        // The six characters of "hello " come first, so a rectangle that began at the field's left
        // edge would cover the whole text and not the selection.
        QVERIFY(x11Rect.x() > field.x() + 20);
        // Quorvi's y grows upward from the bottom of the primary screen.
        const double screenHeight = *primaryScreenHeight();
        // The reader's y is the distance from the bottom of the screen to the rectangle's lower
        // edge. On a screen 1080 high, a rectangle at 100 from the top and 20 high has y = 1080 -
        // 100 - 20 = 960.
        QCOMPARE(result->bounds->y(), screenHeight - x11Rect.y() - x11Rect.height());

        // Reading just the bounds has to agree with the bounds that come with the text; both sides
        // are optionals, and the right one is known to hold a value.
        QCOMPARE(reader.readSelectionBounds(), result->bounds);
    }

    void awaitedReadGivesWhatTheSynchronousOneGives()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text hello brave new world"));
        fixture.command(QStringLiteral("select 12 3"));
        QVERIFY(activate(x11, window));
        X11SelectionReader reader;
        std::optional<SelectionResult> expected;
        // The synchronous read comes first and supplies the expected value, so the awaited read
        // starts once the selection is known to be readable.
        QTRY_VERIFY_WITH_TIMEOUT((expected = reader.readSelection()).has_value(), 10000);
        QCOMPARE(expected->text, QStringLiteral("new"));
        std::optional<SelectionResult> awaited;
        bool done = false;
        readInto(&reader, &awaited, &done);
        QTRY_VERIFY(done);
        QVERIFY(awaited);
        QCOMPARE(awaited->text, expected->text);
        QCOMPARE(awaited->bounds, expected->bounds);
        // Two empty optionals compare equal, so the comparison above would also hold if neither
        // read had found a rectangle. This rules that out.
        QVERIFY(awaited->bounds);
    }

    void hungApplicationDoesNotHoldUpTheGuiThread()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text frozen words"));
        fixture.command(QStringLiteral("select 0 6"));
        QVERIFY(activate(x11, window));
        X11SelectionReader reader;
        // One successful read before the stop shows that window, focus and selection are in order,
        // so an empty result afterwards comes from the stopped application.
        QTRY_VERIFY_WITH_TIMEOUT(reader.readSelection().has_value(), 10000);

        // Stopped, the application answers nothing on the accessibility
        // bus: every call to it waits for its timeout. The awaited read
        // gives up at its deadline, long before that, while the GUI thread
        // runs on.
        QCOMPARE(::kill(pid_t(fixture.pid()), SIGSTOP), 0);
        // The result starts with a value, so finding it empty later proves that the read itself
        // stored "nothing".
        std::optional<SelectionResult> result = SelectionResult{QStringLiteral("not read"), std::nullopt};
        bool done = false;
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(10);
        QElapsedTimer clock;
        clock.start();
        readInto(&reader, &result, &done);
        // Control came back before the read ended, so the call suspended and didn't do its work on
        // this thread.
        QVERIFY2(!done, "the read waits for the worker");
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        const qint64 waited = clock.elapsed();
        QVERIFY(!result);
        // A call to the stopped application alone takes 1.5 s to time out.
        QVERIFY2(waited < 1000, qPrintable(QString::number(waited)));
        // With a tick every 10 ms, five ticks stand for roughly 50 ms in which the event loop kept
        // turning. Had the thread been blocked, the timer could not have fired repeatedly.
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));

        // Once it runs again, so do reads.
        QCOMPARE(::kill(pid_t(fixture.pid()), SIGCONT), 0);
        // The stop has to be lifted before the fixture goes on. A read without a result becomes an
        // empty text here, which never equals "frozen", so polling continues until a real read
        // succeeds.
        QTRY_COMPARE_WITH_TIMEOUT(reader.readSelection().value_or(SelectionResult{}).text, QStringLiteral("frozen"),
                                  20000);
    }

    void whiteSpaceSelectionIsReturnedUnchanged()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text a   b"));
        fixture.command(QStringLiteral("select 1 3"));
        QVERIFY(activate(x11, window));
        X11SelectionReader reader;
        std::optional<SelectionResult> result;
        QTRY_VERIFY_WITH_TIMEOUT((result = reader.readSelection()).has_value(), 10000);
        // Positions 1 to 3 of "a   b" are the three blanks between the letters. They must come
        // back neither trimmed nor taken for an empty selection.
        QCOMPARE(result->text, QStringLiteral("   "));
    }

    void noSelectionGivesNothing()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text nothing selected"));
        QVERIFY(activate(x11, window));
        X11SelectionReader reader;
        // An element that isn't found yet and one without a selection both give no value, so this
        // check can't tell them apart by itself. The selection made further down settles which it
        // was.
        QTRY_VERIFY_WITH_TIMEOUT(reader.readSelectionBounds() == std::nullopt, 10000);
        QVERIFY(!reader.readSelection());
        // The focused element itself is found: selecting now gives text.
        fixture.command(QStringLiteral("select 0 7"));
        QTRY_COMPARE_WITH_TIMEOUT(reader.readSelection().value_or(SelectionResult{}).text, QStringLiteral("nothing"),
                                  10000);
    }

    void largeSelectionIsReadWhole()
    {
        TextFixture fixture({QStringLiteral("--multiline")});
        const quint64 window = fixture.waitReady();
        QString text;
        // Each piece is a word, a digit and a blank, 6 characters, so the text has 60000
        // characters and ends in a blank. The select command takes its length from the text itself
        // and so covers that last blank too.
        for (int i = 0; i < 10000; ++i)
            text += QStringLiteral("word%1 ").arg(i % 10);
        fixture.command(QStringLiteral("text ") + text);
        fixture.command(QStringLiteral("select 0 %1").arg(text.size()));
        QVERIFY(activate(x11, window));
        X11SelectionReader reader;
        std::optional<SelectionResult> result;
        QTRY_VERIFY_WITH_TIMEOUT((result = reader.readSelection()).has_value(), 10000);
        // The sizes are compared first so that a cut-off read fails with two short numbers, and
        // the long texts are compared just when the lengths agree.
        QCOMPARE(result->text.size(), text.size());
        QCOMPARE(result->text, text);
    }

    void readsGtkApplication()
    {
        QProcess zenity;
        zenity.start(QStringLiteral("zenity"),
                     {"--entry", "--title=quorvi-gtk-entry", "--entry-text=gtk selected words"});
        QVERIFY(zenity.waitForStarted());
        // A failing check leaves the test early, so the guard makes sure that zenity is ended and
        // reaped on every way out from here on.
        const auto closeZenity = qScopeGuard([&] {
            zenity.kill();
            zenity.waitForFinished();
        });
        // With --sync xdotool waits until a visible window of that name exists, so no separate
        // polling is needed. It prints one window id per line and the first is taken; no output
        // converts to 0, which the next check rejects.
        const QString found = QString::fromUtf8(
            run(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "quorvi-gtk-entry"}));
        const quint64 window = found.section(QLatin1Char('\n'), 0, 0).toULongLong();
        QVERIFY(window != 0);
        QVERIFY(activate(x11, window));
        X11SelectionReader reader;
        std::optional<SelectionResult> result;
        // The key press is sent again on each attempt, before the read: an early Ctrl+A may reach
        // the window before its entry has the focus. Selecting everything twice does no harm.
        QTRY_VERIFY_WITH_TIMEOUT(xdotool({"key", "ctrl+a"}) && (result = reader.readSelection()).has_value(), 10000);
        QCOMPARE(result->text, QStringLiteral("gtk selected words"));
        QVERIFY(result->bounds);
        const QRectF x11Rect = toTopLeft(*result->bounds);
        QVERIFY(x11Rect.width() > 20 && x11Rect.height() > 5);
        QVERIFY(QRectF(serverGeometry(window)).contains(x11Rect));
    }

    void elementWithoutRectangleGivesTextOnly()
    {
        TextFixture fixture({QStringLiteral("--no-extents")});
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text somewhere unplaced"));
        fixture.command(QStringLiteral("select 0 9"));
        QVERIFY(activate(x11, window));
        X11SelectionReader reader;
        std::optional<SelectionResult> result;
        QTRY_VERIFY_WITH_TIMEOUT((result = reader.readSelection()).has_value(), 10000);
        QCOMPARE(result->text, QStringLiteral("somewhere"));
        // A missing rectangle must not cost the text: the full read still succeeds with empty
        // bounds, while the read of the bounds alone gives nothing.
        QVERIFY(!result->bounds);
        QVERIFY(!reader.readSelectionBounds());
    }

    void untrustedReadsNothing()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text secret words"));
        fixture.command(QStringLiteral("select 0 6"));
        QVERIFY(activate(x11, window));
        X11SelectionReader reader;
        // While trust is given this very reader can read the selection, so the empty results below
        // come from the loss of trust and not from the set-up.
        QTRY_VERIFY_WITH_TIMEOUT(reader.readSelection().has_value(), 10000);

        QVERIFY(revokeAccessibilityTrust());
        QVERIFY(!isAccessibilityTrusted());
        QVERIFY(!reader.readSelection());
        QVERIFY(!reader.readSelectionBounds());
        QVERIFY(isAccessibilityTrusted() == false); // reading never asks

        // Trust goes back on for the sake of the tests that follow, as initTestCase() won't ask
        // again. The same reader must then work without being made anew.
        QVERIFY(requestAccessibilityTrust());
        QVERIFY(isAccessibilityTrusted());
        QCOMPARE(reader.readSelection().value_or(SelectionResult{}).text, QStringLiteral("secret"));
    }

    void accessibilityStateFollowsTheBusWithoutWaiting()
    {
        AccessibilityState state;
        QVERIFY(!state.known()); // the answer comes later, never on the spot
        QTRY_VERIFY(state.known());
        QVERIFY(state.trusted());
        // The spy is attached after the first answer is in, so it counts just the later changes:
        // one for switching off, a second for switching on again.
        QSignalSpy changes(&state, &AccessibilityState::trustedChanged);

        // Switched off by someone else: the bus says so, and the state
        // follows without being asked.
        QVERIFY(revokeAccessibilityTrust());
        QTRY_VERIFY(!state.trusted());
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.last().first().toBool(), false);

        // Switched on through the state itself.
        state.request();
        QVERIFY(!state.trusted()); // not before the bus has said so
        QTRY_VERIFY(state.trusted());
        QVERIFY(isAccessibilityTrusted());
        QCOMPARE(changes.size(), 2);

        // A bus that does not answer holds nothing up.
        const qint64 launcher = busNamePid(QStringLiteral("org.a11y.Bus"));
        // This check has to come before the signal: kill() with -1, the value for a name without
        // an owner, would stop every process the user may signal.
        QVERIFY(launcher > 0);
        QCOMPARE(::kill(pid_t(launcher), SIGSTOP), 0);
        // The guard is set right after the stop, so the launcher is resumed even when one of the
        // checks below fails. A launcher left stopped would hang whatever needs it later.
        const auto resume = qScopeGuard([launcher] { ::kill(pid_t(launcher), SIGCONT); });
        QElapsedTimer clock;
        clock.start();
        AccessibilityState hung;
        hung.request();
        const bool answer = hung.trusted();
        // The clock covers the constructor, the request and the question together, so none of the
        // three may wait for the stopped launcher. A state that has no answer yet reports itself
        // as not trusted.
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!answer);
        QVERIFY(state.trusted()); // a state that knew keeps what it knew
    }

    void ownProcessIsNeverQueried()
    {
        QWindow own;
        own.setTitle(QStringLiteral("quorvi own window"));
        own.resize(200, 100);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        // The active window now belongs to the test process itself, the same one the reader lives
        // in, and the reader must return without a result.
        QVERIFY(activate(x11, own.winId()));
        X11SelectionReader reader;
        QVERIFY(!reader.readSelection());
    }

    void copyReadsPrimaryAfreshEveryTime()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text mouse selected text"));
        QVERIFY(activate(x11, window));
        emptyClipboard();
        auto reader = freshReader();
        // A double-click selects a word, and the application puts it into
        // PRIMARY, as after any mouse selection.
        const QRect field = fixture.fieldGeometry();
        // A point 8 pixels into the field at half its height lies on the first word, "mouse". The
        // two clicks come 40 ms apart, close enough to count as a double-click.
        QVERIFY(xdotool({"mousemove", QString::number(field.x() + 8), QString::number(field.center().y()), "click",
                         "--repeat", "2", "--delay", "40", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(reader->hasFreshPrimary(), 5000);
        QCOMPARE(reader->copySelectionViaPasteboard(), std::optional<QString>(QStringLiteral("mouse")));
        QVERIFY(!reader->lastCopySentKeystroke());
        // The clipboard was emptied beforehand, so having no owner now shows that the text came
        // from PRIMARY and that the copy left the clipboard as it was.
        QCOMPARE(clipboardOwner(), 0ull);
        fixture.pump();
        QVERIFY(fixture.copies().isEmpty());

        // The word is still selected: the next trigger reads it again,
        // still without a keystroke (a terminal has nothing else to give).
        QCOMPARE(reader->copySelectionViaPasteboard(), std::optional<QString>(QStringLiteral("mouse")));
        QVERIFY(!reader->lastCopySentKeystroke());
        fixture.pump();
        QVERIFY(fixture.copies().isEmpty());
    }

    void editableTextWithNothingSelectedIgnoresAnOlderPrimary()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        QVERIFY(activate(x11, window));
        emptyClipboard();
        // The reader is made before the fixture takes PRIMARY, so that the older selection is a
        // change it has seen. The first copy then shows that it can be read, and the refusal
        // further down is a decision and not a failure.
        auto reader = freshReader();
        fixture.command(QStringLiteral("text older selection"));
        fixture.command(QStringLiteral("select 0 5"));
        fixture.command(QStringLiteral("primary"));
        QTRY_COMPARE_WITH_TIMEOUT(reader->copySelectionViaPasteboard(), std::optional<QString>(QStringLiteral("older")),
                                  10000);
        // The selection is gone from the field; PRIMARY still has it, as Qt
        // and many toolkits leave it.
        fixture.command(QStringLiteral("select 0 0"));
        // Both results below start with a text of their own, so an empty optional can't be
        // mistaken for a read or a copy that never finished.
        std::optional<SelectionResult> read = SelectionResult{QStringLiteral("not read"), std::nullopt};
        bool done = false;
        readInto(reader.get(), &read, &done);
        QTRY_VERIFY(done);
        QVERIFY(!read);
        std::optional<QString> copied = QStringLiteral("not copied");
        // The flag is still true from the read; without this reset the wait below would end at
        // once and look at the result too early.
        done = false;
        copyInto(reader.get(), &copied, &done);
        QTRY_VERIFY(done);
        QCOMPARE(copied, std::nullopt);
        // An editable field that reports no selection is a final answer: neither the older PRIMARY
        // nor a Ctrl+C is tried, and the fixture's list of copies stays empty.
        QVERIFY(!reader->lastCopySentKeystroke());
        fixture.pump();
        QVERIFY(fixture.copies().isEmpty());
    }

    void readsTheFocusedFieldOfACrowdedWindowInTime()
    {
        // A reader that already listens when the window takes the focus,
        // as the application's reader does all along.
        X11SelectionReader reader;
        // The result doesn't matter here; the call makes the reader start its work before the
        // crowded window exists.
        reader.readSelection();
        TextFixture fixture({QStringLiteral("--crowd"), QStringLiteral("6000")});
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text crowded words"));
        fixture.command(QStringLiteral("select 0 7"));
        QVERIFY(activate(x11, window));
        fixture.command(QStringLiteral("activate"));
        // Thousands of objects come before the field: a search of the tree
        // would give up or miss the deadline; the focused field is asked
        // directly.
        std::optional<SelectionResult> result;
        // A single read may miss its deadline while the window is still settling, so up to 20
        // reads are made, 100 ms apart. Each attempt waits for its own flag before the next
        // begins, so two reads never share the result.
        for (int attempt = 0; attempt < 20 && !result; ++attempt) {
            bool done = false;
            readInto(&reader, &result, &done);
            QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
            if (!result)
                QTest::qWait(100);
        }
        QVERIFY(result);
        QCOMPARE(result->text, QStringLiteral("crowded"));
        QVERIFY(result->bounds);
    }

    void awaitedCopyWaitsWithoutANestedEventLoop()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text copy me please"));
        fixture.command(QStringLiteral("select 5 2"));
        QVERIFY(activate(x11, window));
        emptyClipboard();
        auto reader = freshReader();
        // The loop level is the number of event loops running inside one another on this thread.
        // Had the copy started a loop of its own, the timer would record a higher number than this
        // one.
        const int level = QThread::currentThread()->loopLevel();
        QList<int> levels;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { levels.append(QThread::currentThread()->loopLevel()); });
        timer.start(5);
        std::optional<QString> copied;
        bool done = false;
        copyInto(reader.get(), &copied, &done);
        QVERIFY(!done); // it waits for the application to copy
        QTRY_VERIFY(done);
        QCOMPARE(copied, std::optional<QString>(QStringLiteral("me")));
        QVERIFY(reader->lastCopySentKeystroke());
        // Timers ran while it waited, in the caller's own loop.
        QVERIFY(levels.size() >= 5);
        QVERIFY(std::all_of(levels.cbegin(), levels.cend(), [&](int l) { return l == level; }));
        QCOMPARE(clipboardOwner(), 0ull);
    }

    void copyRestoresEveryFormatOfThePreviousClipboard()
    {
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("previous.png"));
        QImage image(7, 5, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(png));
        QFile file(png);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes are read back from the saved file because xclip serves the file as it stands;
        // encoding the image a second time isn't relied on.
        const QByteArray bytes = file.readAll();
        auto xclip = serveClipboard(png, QStringLiteral("image/png"));

        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text copy me please"));
        fixture.command(QStringLiteral("select 0 7"));
        QVERIFY(activate(x11, window));
        // This empties PRIMARY, so the copy has to go through the clipboard with a keystroke,
        // which is what puts the image at risk. The image must be served and the text selected
        // before the copy starts.
        auto reader = freshReader();
        QCOMPARE(reader->copySelectionViaPasteboard(), std::optional<QString>(QStringLiteral("copy me")));
        QVERIFY(reader->lastCopySentKeystroke());
        fixture.pump();
        QCOMPARE(fixture.copies(), QStringList{QStringLiteral("copy me")});

        // What another application pastes now is the image, byte for byte.
        int code = -1;
        const QByteArray pasted =
            run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "image/png"}, &code);
        QCOMPARE(code, 0);
        QCOMPARE(pasted, bytes);
        const QByteArray targets =
            run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "TARGETS"}, &code);
        // The copied text passed through the clipboard, so a format for text still on offer would
        // mean that its contents were mixed into what was restored.
        QVERIFY(!targets.contains("UTF8_STRING"));
        xclip->kill();
        xclip->waitForFinished();
    }

    void copyRestoresALargeClipboardWhole()
    {
        // Larger than one X request: it travels in pieces both ways.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("large.bin"));
        QByteArray bytes(6 * 1024 * 1024, Qt::Uninitialized);
        // Neighbouring bytes differ, so a shift by one shows: index 1 gives 7919 >> 3 = 989, kept
        // as 221, and index 2 gives 1979, kept as 187. The first byte is 0, so data treated as a C
        // string would end at once.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) >> 3);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the last buffered bytes; xclip reads the file next and would otherwise
        // serve a shorter one.
        file.close();
        auto xclip = serveClipboard(path, QStringLiteral("application/x-quorvi-large"));

        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text copy me please"));
        fixture.command(QStringLiteral("select 0 4"));
        QVERIFY(activate(x11, window));
        auto reader = freshReader();
        QCOMPARE(reader->copySelectionViaPasteboard(), std::optional<QString>(QStringLiteral("copy")));
        int code = -1;
        const QByteArray pasted =
            run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "application/x-quorvi-large"}, &code);
        QCOMPARE(code, 0);
        QCOMPARE(pasted.size(), bytes.size());
        QVERIFY(pasted == bytes);
        xclip->kill();
        xclip->waitForFinished();
    }

    void copyLeavesAnEmptyClipboardEmpty()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text copy me please"));
        fixture.command(QStringLiteral("select 8 6"));
        QVERIFY(activate(x11, window));
        emptyClipboard();
        auto reader = freshReader();
        QCOMPARE(reader->copySelectionViaPasteboard(), std::optional<QString>(QStringLiteral("please")));
        // There was nothing to put back, so restoring means giving the clipboard up: the copied
        // text must not stay behind as its new contents.
        QCOMPARE(clipboardOwner(), 0ull);
    }

    void applicationIgnoringCopyLeavesClipboardAlone()
    {
        QTemporaryDir dir;
        const QString text = dir.filePath(QStringLiteral("previous.txt"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("previous text");
        file.close();
        auto xclip = serveClipboard(text, QStringLiteral("UTF8_STRING"));
        // The owner is noted before the copy. Saving and restoring the contents would put another
        // window in its place, so finding the same one afterwards shows that the clipboard was
        // never taken over.
        const quint64 owner = clipboardOwner();

        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text copy me please"));
        fixture.command(QStringLiteral("select 0 4"));
        fixture.command(QStringLiteral("ignorecopy on"));
        QVERIFY(activate(x11, window));
        auto reader = freshReader();
        QCOMPARE(reader->copySelectionViaPasteboard(), std::nullopt);
        // The keystroke did go out and the application ignored it, so the empty result comes from
        // waiting in vain and not from refusing to try.
        QVERIFY(reader->lastCopySentKeystroke());
        QCOMPARE(clipboardOwner(), owner);
        QCOMPARE(run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"}), QByteArray("previous text"));
        xclip->kill();
        xclip->waitForFinished();
    }

    void hungClipboardOwnerIsNeitherWaitedOnNorReplaced()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("previous.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("previous text");
        file.close();
        auto xclip = serveClipboard(path, QStringLiteral("UTF8_STRING"));
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text copy me please"));
        fixture.command(QStringLiteral("select 0 4"));
        QVERIFY(activate(x11, window));
        auto reader = freshReader();

        // The clipboard's owner stops answering: what it holds cannot be
        // saved, so nothing may replace it.
        QCOMPARE(::kill(pid_t(xclip->processId()), SIGSTOP), 0);
        std::optional<QString> copied = QStringLiteral("not copied");
        bool done = false;
        copyInto(reader.get(), &copied, &done);
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(10);
        // Thirty ticks of 10 ms are about 300 ms. The copy must still be waiting after that, and
        // the ticks themselves show that the wait doesn't block this thread.
        QTRY_VERIFY(ticks >= 30);
        QVERIFY2(!done, "the copy waits on the stopped owner while the GUI thread runs on");
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QCOMPARE(copied, std::nullopt);
        // Saving the old contents comes before the keystroke. As the save failed, no Ctrl+C may be
        // sent, since the application's copy would replace contents that could not be put back.
        QVERIFY(!reader->lastCopySentKeystroke());
        fixture.pump();
        QVERIFY(fixture.copies().isEmpty());

        // The owner has to run again before the next line, because the pasting xclip asks it for
        // the contents and would wait for a stopped one.
        QCOMPARE(::kill(pid_t(xclip->processId()), SIGCONT), 0);
        QCOMPARE(run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"}), QByteArray("previous text"));
        xclip->kill();
        xclip->waitForFinished();
    }

    void hungPrimaryOwnerIsNotWaitedOn()
    {
        // The reader exists before the fixture takes PRIMARY, so it sees that change as fresh and
        // will try PRIMARY first, which is the path that has to time out.
        auto reader = freshReader();
        TextFixture stopped;
        const quint64 stoppedWindow = stopped.waitReady();
        stopped.command(QStringLiteral("text stale words"));
        stopped.command(QStringLiteral("select 0 5"));
        QVERIFY(activate(x11, stoppedWindow));
        stopped.command(QStringLiteral("primary"));
        QTRY_VERIFY(reader->hasFreshPrimary());
        TextFixture front;
        const quint64 frontWindow = front.waitReady();
        front.command(QStringLiteral("text copy me please"));
        front.command(QStringLiteral("select 8 6"));
        QVERIFY(activate(x11, frontWindow));
        emptyClipboard();

        QCOMPARE(::kill(pid_t(stopped.pid()), SIGSTOP), 0);
        std::optional<QString> copied;
        bool done = false;
        copyInto(reader.get(), &copied, &done);
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(10);
        // PRIMARY gave nothing in time: the application in front copies.
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        // The GUI thread went on all the while the owner did not answer
        // (a blocked one would have ticked once, at the end).
        QVERIFY2(ticks >= 30, qPrintable(QString::number(ticks)));
        // "please" is the selection of the window in front. "stale" would have come from the
        // stopped owner of PRIMARY.
        QCOMPARE(copied, std::optional<QString>(QStringLiteral("please")));
        QVERIFY(reader->lastCopySentKeystroke());
        QCOMPARE(::kill(pid_t(stopped.pid()), SIGCONT), 0);
    }

    void terminalNeverReceivesControlC()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("terminal.log"));
        // The shell writes INT for every interrupt and echoes typed lines.
        const QString script = QStringLiteral("trap 'echo INT >> %1' INT; echo up >> %1; "
                                              "while :; do read line && echo \"$line\" >> %1; done")
                                   .arg(log);
        QProcess xterm;
        xterm.start(QStringLiteral("xterm"), {"-title", "quorvi-terminal", "-e", "sh", "-c", script});
        QVERIFY(xterm.waitForStarted());
        // The file is opened anew on each call because the shell keeps adding to it. Until the
        // shell has created it the text is simply empty, so the function can be polled from the
        // start.
        auto logText = [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("up")), 10000);
        const QString found = QString::fromUtf8(
            run(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "quorvi-terminal"}));
        const quint64 window = found.section(QLatin1Char('\n'), 0, 0).toULongLong();
        QVERIFY(activate(x11, window));

        // A word double-clicked in the terminal is in PRIMARY only, and it
        // stays selected: every trigger reads it.
        QVERIFY(xdotool({"type", "serendipity\n"}));
        // A line reaches the log after its newline was typed and read, so from here on the word is
        // on the screen and can be clicked.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("serendipity")), 10000);
        const QRect terminal = serverGeometry(window);
        auto reader = freshReader();
        // The typed word is echoed on the terminal's first line.
        QVERIFY(xdotool({"mousemove", QString::number(terminal.x() + 20), QString::number(terminal.y() + 8), "click",
                         "--repeat", "2", "--delay", "40", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(reader->hasFreshPrimary(), 5000);
        for (int trigger = 0; trigger < 2; ++trigger) {
            QCOMPARE(reader->copySelectionViaPasteboard(), std::optional<QString>(QStringLiteral("serendipity")));
            QVERIFY(!reader->lastCopySentKeystroke());
        }
        // With nothing in PRIMARY the terminal is still never sent Ctrl+C.
        XSetSelectionOwner(x11.display(), XInternAtom(x11.display(), "PRIMARY", False), None, CurrentTime);
        XSync(x11.display(), False);
        QCOMPARE(reader->copySelectionViaPasteboard(), std::nullopt);
        QVERIFY(!reader->lastCopySentKeystroke());
        // Keys reach the terminal in order: had the copy sent Ctrl+C, INT
        // would come before the marker.
        QVERIFY(xdotool({"type", "marker\n"}));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("marker")), 10000);
        QVERIFY2(!logText().contains(QLatin1String("INT")), qPrintable(logText()));
        // And a real Ctrl+C does interrupt it.
        QVERIFY(xdotool({"key", "ctrl+c"}));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("INT")), 10000);
        xterm.kill();
        xterm.waitForFinished();
    }

    void callsNeverOverlap()
    {
        TextFixture fixture;
        const quint64 window = fixture.waitReady();
        fixture.command(QStringLiteral("text copy me please"));
        fixture.command(QStringLiteral("select 0 4"));
        QVERIFY(activate(x11, window));
        emptyClipboard();
        auto reader = freshReader();
        // The preset text shows whether the timer's call took place: had the outer copy ended
        // before the 20 ms were over, the text would still be here and the comparison below would
        // fail.
        std::optional<QString> nested = QStringLiteral("not called");
        // A timer firing inside the copy's wait tries a second copy.
        QTimer::singleShot(20, [&] { nested = reader->copySelectionViaPasteboard(); });
        QCOMPARE(reader->copySelectionViaPasteboard(), std::optional<QString>(QStringLiteral("copy")));
        // The inner call comes back empty instead of starting a second copy or waiting for the
        // first, and the outer one still gets its text. One entry in the list of copies confirms
        // that a single Ctrl+C went out.
        QCOMPARE(nested, std::nullopt);
        fixture.pump();
        QCOMPARE(fixture.copies().size(), 1);
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included here, after the class.
QTEST_MAIN(SelectionReaderX11Test)
#include "selectionreaderx11test.moc"
