// Prints how the popover copes with a vault of 10,000 saved words: the first
// vault list painted after the tab is opened, one filter keystroke until the
// list is painted again, the memory of the popover with the list open, the
// time from opening the popover to its first painted frame, and practice:
// the Practice tab opened to its first card painted, a grade to the next
// card painted (the write goes on behind), and a delivery of the vault's
// listener to the due count. Not a test:
// nothing here passes or fails. Run it in a desktop session (or offscreen);
// QT_QUICK_BACKEND=software picks Qt Quick's software renderer.
//
//   popover_bench [--words N] [--keystrokes N] [--opens N] [--grades N]
#include "clock.h"
#include "firestorevalue.h"
#include "hotkeyservice.h"
#include "popoverstate.h"
#include "practicestate.h"
#include "servicestack.h"
#include "settingsstate.h"
#include "vaultfiltermodel.h"
#include "viewengine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>

// A statically linked QML plugin has to be named in the program, or the linker may drop it and the
// engine would not find the module.
Q_IMPORT_QML_PLUGIN(Quorvi_ViewsPlugin)

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Handed to the view as its appearance object. The property is CONSTANT, so bindings can read it
// without a change signal.
class Appearance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark CONSTANT)
public:
    bool dark() const { return false; }
};

// Milliseconds of processor time the whole process used so far: on a
// shared machine this moves far less than the wall clock.
double cpuMillis()
{
    timespec t{};
    // This clock adds up the time of all threads, so rendering on a thread of its own is counted
    // too. 2 s and 500,000,000 ns give 2500 ms.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void report(const char *what, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    // The index is cut down to a whole number: with 30 samples p50 is index 15 and p99 index 29,
    // which is also the maximum. p99 only parts from the maximum with more than 100 samples.
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))]; };
    std::printf("%-46s n=%-4zu p50 %8.2f ms   p99 %8.2f ms   max %8.2f ms\n", what, samples.size(), at(0.50), at(0.99),
                samples.back());
}

long rssKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is six characters long; stol skips the blanks after it and stops at the unit,
        // so only the number is left. A status without this line gives -1.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Milliseconds from `start` until the window has put a frame on screen.
double untilPainted(QQuickWindow *window, const QElapsedTimer &start)
{
    QEventLoop loop;
    double at = -1;
    // The loop is the context object, so a signal sent from a render thread is queued to this
    // thread. The lambda therefore never writes the local variable from another thread, and the
    // time includes that delivery.
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        at = double(start.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    // Ends the wait when no frame comes within 5 seconds; the result then stays -1.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    // Asks for a frame even if nothing in the scene changed, as an idle window swaps none and the
    // wait would run to its limit.
    window->update();
    loop.exec();
    QObject::disconnect(connection);
    return at;
}

QList<WordEntry> vaultOf(int count)
{
    static const char *stems[] = {"apple",  "harbor", "lantern", "meadow",  "quiver", "thimble", "velvet", "whisper",
                                  "zephyr", "ember",  "glacier", "saffron", "orchid", "pebble",  "tundra", "cobalt"};
    // The fixed seed gives the same sequence of stems in every run, so the filter has the same
    // matches to find and runs can be compared.
    std::mt19937 random(7);
    QList<WordEntry> words;
    words.reserve(count);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < count; ++i) {
        WordEntry e;
        // Padded to six digits: entry 42 becomes w000042.
        e.id = QStringLiteral("w%1").arg(i, 6, 10, QLatin1Char('0'));
        const QString stem = QString::fromLatin1(stems[random() % std::size(stems)]);
        // The index makes each word unique although there are only 16 stems.
        e.word = stem + QString::number(i);
        e.phonetic = QStringLiteral("/ˈ") + stem + QStringLiteral("/");
        e.partOfSpeech = i % 3 ? QStringLiteral("noun") : QStringLiteral("adjective");
        e.translation = QStringLiteral("Übersetzung von ") + stem;
        e.definition = QStringLiteral("A %1 of the kind people keep in their vault to learn, number %2, with "
                                      "a definition about eighty characters long.")
                           .arg(stem)
                           .arg(i);
        e.example = QStringLiteral("She used the word ") + stem + QStringLiteral(" in a sentence.");
        e.mnemonic = i % 4 ? QString() : QStringLiteral("Think of ") + stem + QStringLiteral(" as a picture.");
        // Entries lie one minute apart, newest first: entry 60 is an hour older than entry 0.
        e.createdAt = now - qint64(i) * 60000;
        // A third of the words are practised already, and due again.
        if (i % 3 == 0) {
            // The values vary with the index but every card is due now or earlier. Entry 30 gets
            // stability 14, a last review 20 days ago and a due time 30 hours ago. Of 10,000
            // words, 3,334 get such a card.
            ReviewCard card;
            card.state = ReviewState::Review;
            card.stability = 4 + i % 20;
            card.difficulty = 5;
            card.reps = 3;
            // The cast keeps the product in 64 bits: 29 days are 2,505,600,000 ms, more than a
            // 32-bit int holds.
            card.lastReview = now - qint64(10 + i % 20) * 86400000;
            card.due = now - qint64(i % 50) * 3600000;
            card.scheduledDays = 4 + i % 20;
            e.review = card;
        }
        words << e;
    }
    return words;
}

int argument(const QStringList &args, const QString &name, int fallback)
{
    const int at = args.indexOf(name);
    // The fallback is used when the option is absent or is the last argument with no value after
    // it; a value that is not a number becomes 0.
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int wordCount = argument(args, QStringLiteral("--words"), 10000);
    const int keystrokes = argument(args, QStringLiteral("--keystrokes"), 200);
    const int opens = argument(args, QStringLiteral("--opens"), 30);
    const int grades = argument(args, QStringLiteral("--grades"), 30);
    std::printf("popover bench: %d saved words, platform %s, Qt Quick backend %s\n", wordCount,
                qPrintable(QGuiApplication::platformName()),
                qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ? "default (OpenGL)"
                                                                : qPrintable(qEnvironmentVariable("QT_QUICK_BACKEND")));

    LocalServer server;
    server.signUp("bench@example.com", "bench password");
    ServiceStack stack(server.config());
    stack.signIn(QStringLiteral("bench@example.com"), QStringLiteral("bench password"));
    HotkeyService hotkeys(&stack.settings, nullptr);
    SettingsState settings(&stack.settings, &hotkeys, nullptr, nullptr, &stack.vault, &stack.auth);
    PopoverState state(&stack.flow, &stack.settings, nullptr, QUrl());
    // Built on the word list that the popover state hands out, so a delivery to that list reaches
    // both. Being declared after the state and the services, it is destroyed before them.
    PracticeState practice(state.vaultWords(), &stack.practice, &stack.auth, &stack.settings, nullptr, Clock::system());
    Appearance appearance;
    // The vault, written in commits of 500 as the seeding is no figure;
    // the listener then delivers it as it would.
    const QList<WordEntry> vault = vaultOf(wordCount);
    // 10,000 words make 20 commits; the min below cuts the last one short when the count is no
    // multiple of 500.
    for (qsizetype from = 0; from < vault.size(); from += 500) {
        QJsonArray writes;
        for (qsizetype i = from; i < std::min<qsizetype>(from + 500, vault.size()); ++i) {
            WordEntry entry = vault.at(i);
            // The generated entries have no owner; the id of the signed-in user is filled in on a
            // copy just before encoding.
            entry.userId = stack.uid();
            // The exists condition makes each write a pure create: a document already stored under
            // that name would fail the commit instead of being overwritten.
            writes.append(QJsonObject{
                {QStringLiteral("update"),
                 QJsonObject{{QStringLiteral("name"), stack.db.documentName(QStringLiteral("words"), *entry.id)},
                             {QStringLiteral("fields"), FirestoreValue::encodeFields(entry.toDocument())}}},
                {QStringLiteral("currentDocument"), QJsonObject{{QStringLiteral("exists"), false}}}});
        }
        // Each commit is waited for, so the whole vault is stored before the popover state appears
        // and its timing starts.
        wait(stack.db.commit(writes));
    }
    QElapsedTimer timer;
    timer.start();
    wait(state.appear());
    // Gives up after a minute, and the line below then prints the count reached. Events are
    // handled in steps of 5 ms, which is also about how exact this figure can be.
    while (state.vaultWords()->count() < wordCount && timer.elapsed() < 60000)
        QTest::qWait(5);
    std::printf("%-46s %8.2f ms (%d words)\n", "appeared to the listener's first delivery",
                double(timer.nsecsElapsed()) / 1e6, state.vaultWords()->count());
    timer.restart();
    // A second model filled with the same words, away from any view and network, shows what share
    // of the delivery the filling takes.
    VaultWordsModel copy;
    copy.setWords(state.vaultWords()->words());
    std::printf("%-46s %8.2f ms\n", "  of which the words model filled", double(timer.nsecsElapsed()) / 1e6);

    // Read before the engine exists, so that the growth printed later includes the engine, the
    // view and its items.
    const long rssBefore = rssKib();
    ViewEngine engine;
    timer.restart();
    auto view = engine.createView(QStringLiteral("PopoverView.qml"),
                                  {{QStringLiteral("appearance"), QVariant::fromValue<QObject *>(&appearance)},
                                   {QStringLiteral("popoverState"), QVariant::fromValue<QObject *>(&state)},
                                   {QStringLiteral("settingsState"), QVariant::fromValue<QObject *>(&settings)},
                                   {QStringLiteral("practiceState"), QVariant::fromValue<QObject *>(&practice)},
                                   {QStringLiteral("version"), QStringLiteral("0.1.0")},
                                   {QStringLiteral("build"), QStringLiteral("bench")}});
    if (!view)
        return 1;
    // Building the QML is kept apart: the timer starts again before the window is shown, so the
    // first open does not include it.
    const double created = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    view->show();
    state.appeared();
    const double firstOpen = untilPainted(view.get(), timer);
    std::printf("%-46s %8.2f ms (QML built in %.2f ms)\n", "open to painted, first time", firstOpen, created);

    // Opening the vault tab: the first list painted.
    std::vector<double> tabOpen;
    std::vector<double> tabOpenCpu;
    for (int i = 0; i < 10; ++i) {
        // Going back to another tab and waiting for its frame makes each round a real switch, and
        // keeps a frame still pending from that tab from ending the timed wait.
        state.setActiveTab(PopoverState::Tab::Dictionary);
        untilPainted(view.get(), timer);
        const double cpu = cpuMillis();
        timer.restart();
        state.setActiveTab(PopoverState::Tab::Vault);
        tabOpen.push_back(untilPainted(view.get(), timer));
        tabOpenCpu.push_back(cpuMillis() - cpu);
    }
    report("vault tab opened to list painted", tabOpen);
    report("  processor time of it", tabOpenCpu);
    QTest::qWait(50);
    std::printf("%-46s %8ld KiB (%ld KiB before the view, +%ld KiB)\n", "resident memory, vault list open", rssKib(),
                rssBefore, rssKib() - rssBefore);

    // Filter keystrokes typed into the vault's search field.
    QQuickItem *field = nullptr;
    // The field is created by QML, so it can only be reached by its object name; without it there
    // is nothing to type into and the run ends.
    for (QQuickItem *item : view->rootObject()->findChildren<QQuickItem *>()) {
        if (item->objectName() == QLatin1String("vaultSearchField"))
            field = item;
    }
    if (!field)
        return 1;
    // Key events go to the focus item of the window, so the window has to be active and the field
    // focused before typing. If either fails the run only warns and goes on.
    view->requestActivate();
    if (!QTest::qWaitForWindowActive(view.get()))
        std::printf("warning: the popover did not become active\n");
    field->forceActiveFocus();
    if (!field->hasActiveFocus())
        std::printf("warning: the search field has no focus (%s has)\n",
                    view->activeFocusItem() ? view->activeFocusItem()->metaObject()->className() : "nothing");
    const QString typed = QStringLiteral("apple1");
    std::vector<double> keystroke;
    std::vector<double> keystrokeCpu;
    std::vector<double> filterOnly;
    // A filter of its own over the same words, with no list attached, so its time holds no
    // delegate or painting work.
    VaultFilterModel probe;
    probe.setWords(state.vaultWords());
    for (int i = 0; i < keystrokes; ++i) {
        // Type the word one letter at a time, then erase it again.
        const int step = i % (2 * typed.size());
        const double cpu = cpuMillis();
        timer.restart();
        if (step < typed.size())
            QTest::keyClick(view.get(), typed.at(step).toLatin1());
        else
            QTest::keyClick(view.get(), Qt::Key_Backspace);
        keystroke.push_back(untilPainted(view.get(), timer));
        keystrokeCpu.push_back(cpuMillis() - cpu);
        timer.restart();
        // The probe takes the text the field really holds, not the text meant to be typed, so it
        // filters by what the list on screen was given.
        probe.setSearchText(field->property("text").toString());
        // Asked for inside the timed part, so that filtering put off until the rows are needed
        // would still be counted.
        probe.rowCount();
        filterOnly.push_back(double(timer.nsecsElapsed()) / 1e6);
        // At the sixth keystroke the whole word stands in the field for the first time; the match
        // count is printed just this once.
        if (i == typed.size() - 1)
            std::printf("%-46s %8d of %d\n",
                        qPrintable(QStringLiteral("rows shown for \"%1\"").arg(probe.searchText())), probe.rowCount(),
                        wordCount);
    }
    // Typed into the field, as a user types.
    if (field->property("text").toString().isEmpty() && keystrokes % (2 * typed.size()) != 0)
        std::printf("warning: the keystrokes did not reach the search field\n");
    report("filter keystroke to list painted", keystroke);
    report("  processor time of it", keystrokeCpu);
    report("  of which the filter itself (C++)", filterOnly);

    // Opening the popover again, as the tray does.
    std::vector<double> reopen;
    std::vector<double> reopenCpu;
    for (int i = 0; i < opens; ++i) {
        view->hide();
        // Lets the window finish hiding before the clocks start, so that none of that work falls
        // into the opening.
        QTest::qWait(20);
        const double cpu = cpuMillis();
        timer.restart();
        view->show();
        state.appeared();
        reopen.push_back(untilPainted(view.get(), timer));
        reopenCpu.push_back(cpuMillis() - cpu);
    }
    report("open to painted, popover shown again", reopen);
    report("  processor time of it", reopenCpu);

    // Practice.
    std::printf("%-46s %8d\n", "words due", practice.dueCount());
    std::vector<double> practiceOpen;
    for (int i = 0; i < 10; ++i) {
        // As with the vault tab, each round leaves the tab first and waits for that frame, outside
        // the timed part.
        state.setActiveTab(PopoverState::Tab::Dictionary);
        untilPainted(view.get(), timer);
        timer.restart();
        state.setActiveTab(PopoverState::Tab::Practice);
        practiceOpen.push_back(untilPainted(view.get(), timer));
        if (!practice.hasCard())
            std::printf("warning: the Practice tab shows no card\n");
    }
    report("practice tab opened to first card painted", practiceOpen);
    std::vector<double> nextCard;
    std::vector<double> gradeOnly;
    for (int i = 0; i < grades; ++i) {
        // The answer is revealed and painted before the timer starts, so the sample covers just
        // the step from the grade to the next card.
        practice.showAnswer();
        untilPainted(view.get(), timer);
        const QString before = practice.word();
        timer.restart();
        // Runs through the grades 1, 2, 3, 4 in turn, so the samples mix all four.
        practice.grade(1 + i % 4);
        // Taken as soon as the call returns, before any event is handled. The timer is not
        // restarted, so the next sample contains this one.
        gradeOnly.push_back(double(timer.nsecsElapsed()) / 1e6);
        nextCard.push_back(untilPainted(view.get(), timer));
        if (practice.word() == before)
            std::printf("warning: the grade did not move to another word\n");
    }
    report("grade to next card painted", nextCard);
    report("  of which the grade itself (C++)", gradeOnly);
    // A delivery of the listener (another device saved a word): the count
    // is worked out in the same turn of the event loop, before the frame.
    std::vector<double> dueUpdate;
    // A copy that grows by one entry per round and is delivered whole each time, so the figure is
    // the cost of a full list: 10,001 words in the first round by default.
    QList<WordEntry> delivered = state.vaultWords()->words();
    for (int i = 0; i < 20; ++i) {
        // Copying an existing entry fills all its fields; the new id and word then make it a
        // separate one.
        WordEntry added = delivered.first();
        added.id = QStringLiteral("added%1").arg(i);
        added.word = QStringLiteral("added%1").arg(i);
        ReviewCard due = added.reviewCard();
        due.state = ReviewState::Review;
        due.stability = 5;
        due.difficulty = 5;
        // Due one second ago, so each delivery must raise the due count by exactly one, which the
        // check after the delivery relies on.
        due.due = QDateTime::currentMSecsSinceEpoch() - 1000;
        added.review = due;
        delivered.prepend(added);
        const int before = practice.dueCount();
        timer.restart();
        state.vaultWords()->setWords(delivered);
        dueUpdate.push_back(double(timer.nsecsElapsed()) / 1e6);
        // No event is handled between the delivery and this check, so the count has to follow
        // within the setWords call itself.
        if (practice.dueCount() != before + 1)
            std::printf("warning: the due count did not follow the delivery\n");
    }
    report("listener delivery to due count updated", dueUpdate);
    // The writes started by the grades may still be under way; they have to end before the last
    // memory figure is read and before the services and the server are torn down.
    wait(practice.writesSettled());
    std::printf("%-46s %8ld KiB\n", "resident memory at the end", rssKib());
    return 0;
}

#include "popoverbench.moc"
