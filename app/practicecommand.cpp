/*
 * Implements the practice command. Arguments are parsed into a mode; replay reads a CSV file and
 * needs no account, while the other two modes run a coroutine to its end and return its exit
 * status. That coroutine restores the session, fetches the words once, then either prints the due
 * count or loops: build the queue, show a word, read a grade, save it. Grades given in the run are
 * kept in a map laid over the fetched list, so each new queue takes them into account without
 * another fetch.
 */
#include "practicecommand.h"

#include "clientservices.h"
#include "firestoreerror.h"
#include "practicequeue.h"
#include "reviewreplay.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <QCoroTask>

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>

namespace quorvi {

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Returns the failure status so that a caller can report and leave in one statement.
int fail(const QString &text)
{
    QTextStream err(stderr);
    err << "quorvi: " << text << Qt::endl;
    return kFailed;
}

// One key at a time from a terminal, without echo; whole lines from a pipe,
// whose first character counts. Nothing at the end of input.
class KeyReader
{
public:
    // tcgetattr fails when standard input is not a terminal, and that failure selects the line
    // mode of next(). On success it has also saved the settings to put back later.
    KeyReader()
        : m_terminal(tcgetattr(STDIN_FILENO, &s_saved) == 0)
    {
        if (!m_terminal)
            return;
        termios raw = s_saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // With ICANON off, these two make read() wait without a time limit until one byte is
        // there.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // The handlers go in before the terminal changes, so a signal arriving in between cannot
        // leave the user's shell without echo.
        std::signal(SIGINT, restore);
        std::signal(SIGTERM, restore);
        std::signal(SIGHUP, restore);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~KeyReader()
    {
        if (m_terminal)
            tcsetattr(STDIN_FILENO, TCSANOW, &s_saved);
    }
    // A copy's destructor would put the old settings back while the other reader still needs the
    // changed ones.
    KeyReader(const KeyReader &) = delete;
    KeyReader &operator=(const KeyReader &) = delete;

    std::optional<char> next()
    {
        char c = 0;
        if (m_terminal)
            return ::read(STDIN_FILENO, &c, 1) == 1 ? std::optional<char>(c) : std::nullopt;
        // A line: its first character, or Enter for an empty one.
        std::optional<char> first;
        // The whole line is consumed, so "3 good" answers 3 and leaves nothing behind for the next
        // question. A carriage return is skipped, which makes an empty line from a CRLF file count
        // as Enter too.
        while (::read(STDIN_FILENO, &c, 1) == 1) {
            if (c == '\n')
                return first.value_or('\n');
            if (!first && c != '\r')
                first = c;
        }
        // A last line without a line break still counts; with no characters left this is empty,
        // which callers treat as quitting.
        return first;
    }

private:
    // Puts the terminal back, then raises the same signal with its default action, so the parent
    // process sees a death by signal and not a normal exit.
    static void restore(int signal)
    {
        tcsetattr(STDIN_FILENO, TCSANOW, &s_saved);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }

    bool m_terminal;
    // Static because the signal handler has no object to reach it through.
    static inline termios s_saved{};
};

struct Style {
    // Escape codes are left out when the output goes to a pipe or file, or when NO_COLOR is set to
    // something.
    bool on = isatty(STDOUT_FILENO) == 1 && qEnvironmentVariableIsEmpty("NO_COLOR");
    QString bold(const QString &text) const { return on ? QStringLiteral("\033[1m") + text + reset() : text; }
    QString dim(const QString &text) const { return on ? QStringLiteral("\033[2m") + text + reset() : text; }
    static QString reset() { return QStringLiteral("\033[0m"); }
};

QString waitText(qint64 nowMs, qint64 dueMs)
{
    // Rounded up, and at least 1 even for a time already past: 61,000 ms gives 2 min.
    const qint64 minutes = std::max<qint64>(1, (dueMs - nowMs + 59999) / 60000);
    if (minutes < 60)
        return QStringLiteral("in %1 min").arg(minutes);
    // Hours and days round to the nearest: 89 minutes gives 1 h, 90 gives 2 h, and 60 hours (3600
    // minutes) gives 3 days.
    if (minutes < 48 * 60)
        return QStringLiteral("in %1 h").arg((minutes + 30) / 60);
    return QStringLiteral("in %1 days").arg((minutes + 720) / 1440);
}

void printAnswer(const WordEntry &word, const Style &style)
{
    const std::pair<const char *, const QString *> sections[] = {
        {"DEFINITION", &word.definition},
        {"TRANSLATION", &word.translation},
        {"EXAMPLE", &word.example},
        {"MNEMONIC", &word.mnemonic},
    };
    for (const auto &[caption, text] : sections) {
        if (text->isEmpty())
            continue;
        out() << style.dim(QString::fromLatin1(caption)) << "\n";
        for (const QString &line : text->split(QLatin1Char('\n')))
            out() << "  " << line << "\n";
    }
}

// The options are taken by value so that the coroutine's frame owns them across suspensions; the
// services are a reference and must outlive the run.
QCoro::Task<int> practise(ClientServices &services, PracticeOptions options)
{
    // The stored session has to be restored before the current user is read, or a signed-in user
    // would look absent.
    co_await services.auth().restoreSession();
    const std::optional<AuthUser> user = services.identity().currentUser();
    if (!user)
        co_return fail(QStringLiteral("Nobody is signed in. Run \"quorvi signin\" first."));
    PracticeService &practice = services.practice();
    const SettingsStore &settings = services.settings();
    QList<WordEntry> words;
    try {
        words = co_await services.vault().fetchWords(user->uid);
    } catch (const FirestoreError &error) {
        co_return fail(error.description());
    }
    const QDateTime now = QDateTime::currentDateTime();
    qint64 started = co_await practice.newWordsStartedOn(user->uid, now);
    // Captures by reference, so each first review counted in `started` lowers the next result.
    // With a limit of 10 and 12 already started it gives 0, not -2.
    const auto allowance = [&] { return std::max<qint64>(0, settings.practiceNewPerDay() - started); };

    if (options.mode == PracticeOptions::Mode::Due) {
        out() << PracticeQueue::build(words, now.toMSecsSinceEpoch(), allowance()).dueCount << Qt::endl;
        co_return kDone;
    }

    const Style style;
    FsrsParameters parameters;
    parameters.desiredRetention = settings.desiredRetention();
    const FsrsScheduler scheduler(parameters);
    KeyReader keys;
    int reviewed = 0;
    // Grades given here, so that the list read at the start stays current.
    QHash<QString, ReviewCard> given;
    // The queue is rebuilt on every pass, with a fresh time, so words that fall due during the run
    // can still appear.
    for (;;) {
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        const PracticeQueue queue = PracticeQueue::build(words, nowMs, allowance(), given);
        if (queue.next < 0) {
            out() << (reviewed == 0 ? QStringLiteral("No words are due.")
                                    : QStringLiteral("Reviewed %1. No more words are due.").arg(reviewed));
            if (queue.nextDueAt > 0)
                out() << " The next one is due " << waitText(nowMs, queue.nextDueAt) << ".";
            out() << Qt::endl;
            co_return kDone;
        }
        const WordEntry &word = words.at(queue.next);
        // A grade given in this run wins over the card in the fetched word, which is out of date
        // once the word has been reviewed.
        const ReviewCard card = given.value(*word.id, word.reviewCard());
        out() << "\n" << style.dim(QStringLiteral("%1 due").arg(queue.dueCount)) << "\n";
        out() << style.bold(word.word);
        if (!word.phonetic.isEmpty())
            out() << "  " << word.phonetic;
        out() << "\n" << style.dim(QStringLiteral("Enter: show the answer   q: quit")) << Qt::endl;
        std::optional<char> key;
        // Other keys are ignored without a message; the end of input leaves the loop as well, so a
        // short pipe cannot spin here.
        do {
            key = keys.next();
        } while (key && *key != '\n' && *key != '\r' && *key != ' ' && *key != 'q');
        if (!key || *key == 'q')
            break;
        printAnswer(word, style);
        // The preview, the saved review and the closing line all use the nowMs from the top of the
        // pass, however long the user thinks, so the intervals offered are measured from the
        // moment that is saved.
        const std::array<ReviewCard, 4> next = scheduler.preview(card, nowMs);
        const char *names[] = {"Again", "Hard", "Good", "Easy"};
        QStringList choices;
        for (int i = 0; i < 4; ++i)
            choices << QStringLiteral("%1 %2 (%3)")
                           .arg(i + 1)
                           .arg(QLatin1String(names[i]), FsrsScheduler::intervalLabel(nowMs, next.at(i).due));
        out() << choices.join(QStringLiteral("   ")) << "   q quit" << Qt::endl;
        do {
            key = keys.next();
        } while (key && *key != 'q' && (*key < '1' || *key > '4'));
        if (!key || *key == 'q')
            break;
        // The key '3' becomes 3, shown as "Good". The cast relies on the rating values running
        // from 1 to 4 in the order of `names`.
        const auto rating = static_cast<ReviewRating>(*key - '0');
        try {
            const ReviewRecord record = co_await practice.review(user->uid, *word.id, rating, nowMs, parameters);
            // Reached only when the save succeeded; a FirestoreError ends the run before the map
            // or the counters change.
            given.insert(*word.id, record.after);
            if (record.firstReview)
                ++started;
        } catch (const FirestoreError &error) {
            co_return fail(QStringLiteral("Failed to save the review: ") + error.description());
        }
        ++reviewed;
        out() << style.dim(QStringLiteral("%1: next %2")
                               .arg(QLatin1String(names[*key - '1']),
                                    FsrsScheduler::intervalLabel(nowMs, given.value(*word.id).due)))
              << Qt::endl;
    }
    out() << "\nReviewed " << reviewed << (reviewed == 1 ? " word." : " words.") << Qt::endl;
    co_return kDone;
}

} // namespace

// Each mode option is accepted only while the mode is still Review, so a second one, such as --due
// after --replay, falls through to the unexpected-argument error.
PracticeOptions PracticeOptions::parse(const QStringList &arguments, QString *error)
{
    PracticeOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == QLatin1String("--due") && options.mode == Mode::Review) {
            options.mode = Mode::Due;
        } else if (arg == QLatin1String("--replay") && options.mode == Mode::Review) {
            // Steps onto the file name, so the loop does not take it for an option of its own.
            if (++i >= arguments.size()) {
                *error = QStringLiteral("practice: --replay needs a CSV file (- for standard input)");
                return {};
            }
            options.mode = Mode::Replay;
            options.file = arguments.at(i);
        } else if (arg.startsWith(QLatin1String("--replay=")) && options.mode == Mode::Review) {
            options.mode = Mode::Replay;
            // Takes everything after the first equals sign: "--replay=a=b.csv" gives "a=b.csv".
            options.file = arg.section(QLatin1Char('='), 1);
        } else {
            *error = QStringLiteral("practice: unexpected argument '") + arg + QLatin1Char('\'');
            return {};
        }
    }
    // Catches an empty name, from "--replay=" or from an empty argument after --replay.
    if (options.mode == Mode::Replay && options.file.isEmpty()) {
        *error = QStringLiteral("practice: --replay needs a CSV file (- for standard input)");
        return {};
    }
    return options;
}

int runPracticeReplay(const QString &path)
{
    QFile file;
    // The comma expression sets the name before opening, and both branches yield whether the open
    // succeeded.
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        return fail(path + QStringLiteral(": ") + file.errorString());
    const ReplayOutcome outcome = replayReviews(file);
    if (!outcome.error.isEmpty())
        return fail(path + QStringLiteral(": ") + outcome.error);
    // Rows are printed only once the whole replay has succeeded, as bytes, with no text conversion
    // on the way.
    for (const QByteArray &line : outcome.lines) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    return kDone;
}

int runPractice(ClientServices &services, const PracticeOptions &options)
{
    int status = kFailed;
    // The lambda captures nothing and takes all it needs as parameters, because a coroutine's
    // frame keeps its parameters but not the lambda's captures. Exceptions that practise() does
    // not handle itself become a message and the failure status here.
    auto guarded = [](ClientServices &s, PracticeOptions o, int *result) -> QCoro::Task<> {
        try {
            *result = co_await practise(s, std::move(o));
        } catch (const std::exception &error) {
            *result = fail(QString::fromLocal8Bit(error.what()));
        }
    };
    // Runs an event loop until the coroutine finishes, so `status` and `options` on this stack
    // frame stay valid throughout.
    QCoro::waitFor(guarded(services, options, &status));
    return status;
}

} // namespace quorvi
