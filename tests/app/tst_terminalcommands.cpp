// The terminal commands run as a user runs them: the real quorvi binary in
// its own process, against the real quorvi-server and a real Secret Service
// on a private session bus.
#include "../services/ankistandin.h"
#include "../services/localserver.h"
#include "../services/secretservicesession.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

using namespace quorvi;
using namespace quorvi::test;

namespace {

const QString kEmail = QStringLiteral("reader@example.org");
// The spaces at both ends are deliberate: a command that trimmed its input would send another
// password than the one signed up with.
const QString kPassword = QStringLiteral("  a secret with spaces  ");

// The result of one command. The status stays -1 when the program did not start, crashed or had to
// be killed.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// `quorvi signin` on a pseudo-terminal, typed the way a person types: each
// answer only after its prompt. Gives everything the terminal showed.
struct TerminalSession {
    // Raw bytes as the terminal gave them, with lines ending in \r\n.
    QByteArray shown;
    // Stays -1 unless the program exited by itself.
    int status = -1;
};

// Forks the program onto a new terminal and plays the user from the other end. It reads up to a
// prompt, types the answer, reads on until the program closes the terminal, and only then collects
// the exit status. A prompt that does not come leaves its answer untyped, and the output so far is
// still returned for the failure message.
TerminalSession signInAtTerminal(const QByteArray &email, const QByteArray &password)
{
    TerminalSession session;
    int master = -1;
    // Returns twice: 0 in the child, whose standard streams are now the terminal, and the child's
    // pid in the parent, which holds the master end.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return session;
    if (pid == 0) {
        unsetenv("DISPLAY");
        // The cast matters in a variadic call, where a bare null constant need not be passed as a
        // pointer.
        execl(QUORVI_BINARY, "quorvi", "signin", static_cast<char *>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and buffered output that the
        // child copied from the test process.
        _exit(127);
    }
    // Collects output until the wanted text has appeared. An empty argument means to read to the
    // end, and then only the closed terminal counts as success. Each call has its own 30 seconds.
    const auto readUntil = [&](const QByteArray &wanted) {
        QDeadlineTimer deadline(30000);
        while (wanted.isEmpty() || !session.shown.contains(wanted)) {
            pollfd p{master, POLLIN, 0};
            // Waking at least every 100 ms lets the deadline be checked even when the program
            // prints nothing.
            if (deadline.hasExpired() || poll(&p, 1, 100) < 0)
                return false;
            char buffer[512];
            // A hang-up is read as well, because the last output may still be waiting when the
            // program has gone. Without an event, n is 0 and the loop simply goes round again.
            const ssize_t n = (p.revents & (POLLIN | POLLHUP)) ? read(master, buffer, sizeof buffer) : 0;
            // An interrupted or empty read is tried again. Any other error ends the reading, which
            // is a success only if the end was what the caller wanted.
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return wanted.isEmpty(); // EIO: the program closed the terminal
            if (n > 0)
                session.shown.append(buffer, n);
        }
        return true;
    };
    if (readUntil("Email: ")) {
        (void)!write(master, email.constData(), email.size());
        (void)!write(master, "\n", 1);
    }
    // The terminal echoes what arrives while echo is on, so a password typed ahead of its prompt
    // could appear in the output that the test inspects.
    if (readUntil("Password: ")) {
        (void)!write(master, password.constData(), password.size());
        (void)!write(master, "\n", 1);
    }
    // Draining comes before waiting: a program blocked on a full terminal buffer would never exit.
    readUntil({});
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed only after the wait, since closing the master hangs up the terminal and could end the
    // program with a signal in place of its own status.
    close(master);
    session.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return session;
}

// `quorvi ARGS` on a pseudo-terminal, answering each prompt it waits for
// with the keys given beside it; gives everything the terminal showed.
TerminalSession runAtTerminal(const QList<QByteArray> &args, const QList<std::pair<QByteArray, QByteArray>> &script)
{
    TerminalSession session;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return session;
    if (pid == 0) {
        unsetenv("DISPLAY");
        // execv wants non-const pointers but does not change the strings. They belong to args,
        // which lives on in the child's copy of memory.
        std::vector<char *> argv{const_cast<char *>("quorvi")};
        for (const QByteArray &arg : args)
            argv.push_back(const_cast<char *>(arg.constData()));
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        execv(QUORVI_BINARY, argv.data());
        _exit(127);
    }
    // Where the search for the next prompt begins, just after the last one found. Practice shows
    // the same prompt for each word, so searching from the start would match an old one and send
    // the keys too early. If "show the answer", 15 bytes, is found at 40, the next search starts
    // at 55.
    qsizetype seen = 0;
    const auto readUntil = [&](const QByteArray &wanted) {
        QDeadlineTimer deadline(30000);
        for (;;) {
            if (!wanted.isEmpty()) {
                // Looks at what is already collected before polling, because one read can bring in
                // several prompts.
                const qsizetype at = session.shown.indexOf(wanted, seen);
                if (at >= 0) {
                    seen = at + wanted.size();
                    return true;
                }
            }
            pollfd p{master, POLLIN, 0};
            if (deadline.hasExpired() || poll(&p, 1, 100) < 0)
                return false;
            char buffer[512];
            const ssize_t n = (p.revents & (POLLIN | POLLHUP)) ? read(master, buffer, sizeof buffer) : 0;
            // With nothing wanted this is the only successful way out, as the loop has no other
            // end but the deadline.
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return wanted.isEmpty();
            if (n > 0)
                session.shown.append(buffer, n);
        }
    };
    for (const auto &[prompt, keys] : script) {
        // Later keys make no sense after a missing prompt. The output is still read to the end, so
        // a failing test can show what the terminal said.
        if (!readUntil(prompt))
            break;
        (void)!write(master, keys.constData(), keys.size());
    }
    readUntil({});
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    session.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return session;
}

} // namespace

// The tests build on each other and must stay in this order, which is the order Qt Test runs them
// in. They share one server, one keyring and one account: first nobody is signed in, then a
// sign-in lasts across the following tests, and the vault grows to apple, bread and water, which
// later tests count. A new test that saves a word, signs out or leaves a settings file behind
// changes what the ones after it see.
class TerminalCommandsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void misuseIsRefusedBeforeAnythingRuns_data();
    void misuseIsRefusedBeforeAnythingRuns();
    void signedOutCommandsSaySo();
    void signInFailuresShowTheFriendlyText_data();
    void signInFailuresShowTheFriendlyText();
    void signInKeepsTheSessionForLaterCommands();
    void passwordIsNotEchoedAtATerminal();
    void defineSavesNewWordsAndMarksKnownOnes();
    void defineJsonIsTheAnswerAsItCame();
    void defineHonoursNoSaveAndTheAutoSaveSetting();
    void vaultListsNewestFirst();
    void practiceReviewsAtATerminalAndStoresEachGrade();
    void practiceReplaySchedulesAFileAndRefusesBadRows_data();
    void practiceReplaySchedulesAFileAndRefusesBadRows();
    void vaultExportWritesEachFormat_data();
    void vaultExportWritesEachFormat();
    void vaultExportRefusesWhatItCannotWrite_data();
    void vaultExportRefusesWhatItCannotWrite();
    void vaultToAnkiSendsWhatAnkiLacks();
    void lookupFailuresGoToStandardError();
    void signOutForgetsTheSession();
    void withoutSecretServiceSignInFails();

private:
    // Runs one command to its end with the given standard input; by default the input is empty and
    // the command meets its end at once.
    Run quorvi(const QStringList &args, const QByteArray &input = {});
    void writeConfigFile(const QString &name, const QByteArray &json);
    void signIn();

    std::unique_ptr<SecretServiceSession> m_session;
    std::unique_ptr<LocalServer> m_server;
    // The folder under the session's home where the commands look for their hosting and settings
    // files.
    QString m_configDir;
};

// Prepares the keyring session, the server and the account before any command runs. A failed check
// here makes Qt Test skip the test functions.
void TerminalCommandsTest::initTestCase()
{
    m_session = std::make_unique<SecretServiceSession>();
    m_server = std::make_unique<LocalServer>();
    // The account is created directly on the server, so the tests need only the sign-in command.
    m_server->signUp(kEmail.toStdString(), kPassword.toStdString());
    m_configDir = m_session->home() + QStringLiteral("/.config/quorvi");
    QVERIFY(QDir().mkpath(m_configDir));
    // A hosting file, so the commands use this server and never start one of
    // their own on the default port.
    const HostingConfig c = m_server->config();
    const QJsonObject hosting{{QStringLiteral("apiKey"), c.apiKey},
                              {QStringLiteral("projectId"), c.projectId},
                              {QStringLiteral("databaseId"), c.databaseId},
                              {QStringLiteral("defineUrl"), c.defineUrl},
                              {QStringLiteral("identityUrl"), c.identityUrl},
                              {QStringLiteral("secureTokenUrl"), c.secureTokenUrl},
                              {QStringLiteral("firestoreUrl"), c.firestoreUrl}};
    writeConfigFile(QStringLiteral("hosting.json"), QJsonDocument(hosting).toJson());
}

// Takes things down in the reverse order of their creation, the server before the session.
void TerminalCommandsTest::cleanupTestCase()
{
    m_server.reset();
    m_session.reset();
}

Run TerminalCommandsTest::quorvi(const QStringList &args, const QByteArray &input)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display: the commands must not need one.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUORVI_BINARY), args);
    // Gives the default result, whose status -1 no test accepts.
    if (!process.waitForStarted())
        return {};
    process.write(input);
    // Closing the channel sends end of input, so a command that reads more than it was given stops
    // and does not hang.
    process.closeWriteChannel();
    // QProcess gathers both output streams while it waits, so a long answer cannot fill a pipe and
    // stall the command.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to be gone; its exit then counts as a crash and becomes -1
        // below.
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Replaces the whole file, so a test can write the same name twice. The file is closed when the
// function returns, which makes it complete before the next command starts.
void TerminalCommandsTest::writeConfigFile(const QString &name, const QByteArray &json)
{
    QFile file(m_configDir + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
}

void TerminalCommandsTest::signIn()
{
    // Without a terminal the command takes the email from the first line of its input and the
    // password from the second.
    const Run run = quorvi({QStringLiteral("signin")}, (kEmail + QLatin1Char('\n') + kPassword + '\n').toUtf8());
    // A failure here marks the running test as failed but returns only from this helper, not from
    // the test that called it.
    QVERIFY2(run.status == 0, qPrintable(run.err));
}

void TerminalCommandsTest::misuseIsRefusedBeforeAnythingRuns_data()
{
    // Each row must be refused from the arguments alone, so no row needs an account or an existing
    // file.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("define without a word") << QStringList{QStringLiteral("define")};
    QTest::newRow("define with only options") << QStringList{QStringLiteral("define"), QStringLiteral("--json")};
    QTest::newRow("--lang without a value")
        << QStringList{QStringLiteral("define"), QStringLiteral("apple"), QStringLiteral("--lang")};
    // An option's value may also follow an equals sign. An empty one is refused just as a missing
    // one is.
    QTest::newRow("empty --lang") << QStringList{QStringLiteral("define"), QStringLiteral("apple"),
                                                 QStringLiteral("--lang=")};
    QTest::newRow("unknown define option")
        << QStringList{QStringLiteral("define"), QStringLiteral("apple"), QStringLiteral("--colour")};
    QTest::newRow("unknown vault option") << QStringList{QStringLiteral("vault"), QStringLiteral("--all")};
    QTest::newRow("--export without a file") << QStringList{QStringLiteral("vault"), QStringLiteral("--export")};
    QTest::newRow("--export and --to-anki")
        << QStringList{QStringLiteral("vault"), QStringLiteral("--export=v.csv"), QStringLiteral("--to-anki")};
    QTest::newRow("signin with arguments") << QStringList{QStringLiteral("signin"), kEmail};
    QTest::newRow("signout with arguments") << QStringList{QStringLiteral("signout"), QStringLiteral("now")};
    QTest::newRow("unknown practice option") << QStringList{QStringLiteral("practice"), QStringLiteral("--all")};
    QTest::newRow("--replay without a file") << QStringList{QStringLiteral("practice"), QStringLiteral("--replay")};
    QTest::newRow("--due and --replay") << QStringList{QStringLiteral("practice"), QStringLiteral("--due"),
                                                       QStringLiteral("--replay"), QStringLiteral("x.csv")};
}

void TerminalCommandsTest::misuseIsRefusedBeforeAnythingRuns()
{
    QFETCH(QStringList, args);
    // The server's count grows over the whole run, so it is compared with its value before the
    // command and not with zero.
    const int before = m_server->requestCount("POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword");
    const Run run = quorvi(args);
    // Misuse gives 2, while a well-formed command that fails gives 1.
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.isEmpty());
    // "define WORD" belongs to the usage text, so this asks for both the complaint and the help.
    QVERIFY2(run.err.startsWith(QStringLiteral("quorvi: ")) && run.err.contains(QStringLiteral("define WORD")),
             qPrintable(run.err));
    QCOMPARE(m_server->requestCount("POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword"), before);
}

// Has to run before the first successful sign-in.
void TerminalCommandsTest::signedOutCommandsSaySo()
{
    Run run = quorvi({QStringLiteral("define"), QStringLiteral("apple")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("Please sign in to look up words.")), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    // Zero is right here because no earlier test gets as far as a lookup. The command must refuse
    // by itself, without asking the server.
    QCOMPARE(m_server->requestCount("POST", "/defineWord"), 0);

    run = quorvi({QStringLiteral("vault")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("quorvi signin")), qPrintable(run.err));

    run = quorvi({QStringLiteral("signout")});
    // Signing out with nobody signed in is not an error; the wished-for state is already there.
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringLiteral("Nobody is signed in.\n"));

    // Nothing on standard input: nothing to sign in with.
    run = quorvi({QStringLiteral("signin")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("no email and password")), qPrintable(run.err));
}

void TerminalCommandsTest::signInFailuresShowTheFriendlyText_data()
{
    // Each row gives what is typed and the sentence that must come back. A row's password must not
    // occur in its own sentence, or the check that the password is not printed would fail.
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("text");
    QTest::newRow("wrong password") << kEmail << QStringLiteral("not it")
                                    << QStringLiteral("Incorrect password. Please try again.");
    QTest::newRow("unknown account") << QStringLiteral("nobody@example.org") << QStringLiteral("whatever")
                                     << QStringLiteral("No account found with this email.");
    QTest::newRow("malformed address") << QStringLiteral("not an address") << QStringLiteral("whatever")
                                       << QStringLiteral("Invalid email address.");
}

void TerminalCommandsTest::signInFailuresShowTheFriendlyText()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, text);
    const Run run = quorvi({QStringLiteral("signin")}, (email + QLatin1Char('\n') + password + '\n').toUtf8());
    QCOMPARE(run.status, 1);
    // Keeps only the lines with the program's prefix, so other text on standard error does not
    // matter, and demands exactly one. For a wrong password that is "quorvi: Incorrect password.
    // Please try again.".
    QCOMPARE(run.err.split(QLatin1Char('\n')).filter(QStringLiteral("quorvi: ")),
             QStringList{QStringLiteral("quorvi: ") + text});
    // The command's output stays clean and the password is written nowhere.
    QVERIFY(run.out.isEmpty());
    QVERIFY(!run.err.contains(password));
}

// Leaves the account signed in, which the following tests rely on.
void TerminalCommandsTest::signInKeepsTheSessionForLaterCommands()
{
    const Run run = quorvi({QStringLiteral("signin")}, (kEmail + QLatin1Char('\n') + kPassword + '\n').toUtf8());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringLiteral("Signed in as ") + kEmail + QStringLiteral(".\n"));
    QVERIFY(!run.out.contains(kPassword) && !run.err.contains(kPassword));

    // A later process, with nothing but the Secret Service to go on.
    const Run vault = quorvi({QStringLiteral("vault")});
    QVERIFY2(vault.status == 0, qPrintable(vault.err));
    // Also fixes the starting point: nothing may be in the vault before the define tests.
    QCOMPARE(vault.out, QStringLiteral("No words saved yet\n"));
    // The session was checked with the server, not merely read back.
    QVERIFY(m_server->requestCount("POST", "/securetoken.googleapis.com/v1/token") >= 1);
}

void TerminalCommandsTest::passwordIsNotEchoedAtATerminal()
{
    const TerminalSession session = signInAtTerminal(kEmail.toUtf8(), kPassword.toUtf8());
    QVERIFY2(session.status == 0, session.shown.constData());
    // The email is echoed as typed; the password is not, and the line still ends.
    QVERIFY2(session.shown.contains("Email: " + kEmail.toUtf8()), session.shown.constData());
    // Searches for the password without its outer spaces, so an echo that lost them is still
    // found.
    QVERIFY2(!session.shown.contains(kPassword.trimmed().toUtf8()), session.shown.constData());
    // With echo off, the newline the user types is not shown either, so the program must print one
    // itself. The terminal turns it into \r\n, hence the \r here.
    QVERIFY2(session.shown.contains("Password: \r\nSigned in as " + kEmail.toUtf8()), session.shown.constData());
}

// Saves apple, the first of the three words that later tests expect.
void TerminalCommandsTest::defineSavesNewWordsAndMarksKnownOnes()
{
    Run run =
        quorvi({QStringLiteral("define"), QStringLiteral("apple"), QStringLiteral("--lang"), QStringLiteral("German")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    // Compared as a whole, so the line holds just the word and the mark that tells it was newly
    // saved.
    QCOMPARE(lines.value(0), QStringLiteral("apple  [Auto-saved]"));
    // The second line has the pronunciation, which opens with a slash, and the part of speech.
    QVERIFY2(lines.value(1).contains(QStringLiteral("NOUN")), qPrintable(run.out));
    QVERIFY2(lines.value(1).startsWith(QLatin1Char('/')), qPrintable(run.out));
    // Sections in the card's order, each caption followed by its text.
    const qsizetype definition = lines.indexOf(QStringLiteral("DEFINITION"));
    const qsizetype translation = lines.indexOf(QStringLiteral("TRANSLATION"));
    // indexOf gives -1 for a missing caption, and the first comparison catches that for both:
    // translation has to be greater than a positive number.
    QVERIFY2(definition > 0 && translation > definition, qPrintable(run.out));
    QVERIFY(lines.value(definition + 1).startsWith(QStringLiteral("  ")) &&
            lines.value(definition + 1).trimmed().size() > 3);
    QVERIFY2(lines.value(translation + 1).contains(QStringLiteral("Apfel")), qPrintable(run.out));

    // Looked up again, in other capitals: the vault already has it.
    run = quorvi({QStringLiteral("define"), QStringLiteral("Apple"), QStringLiteral("--lang=German")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // The heading shows the word as the vault has it, not as it was typed.
    QVERIFY2(run.out.startsWith(QStringLiteral("apple  [In Vault]\n")), qPrintable(run.out));

    const Run vault = quorvi({QStringLiteral("vault"), QStringLiteral("--json")});
    QCOMPARE(vault.status, 0);
    const QJsonArray words = QJsonDocument::fromJson(vault.out.toUtf8()).array();
    // One entry after two lookups: the second found the first in spite of the capital letter.
    QCOMPARE(words.size(), 1);
    const QJsonObject apple = words.at(0).toObject();
    QCOMPARE(apple.value(QStringLiteral("word")).toString(), QStringLiteral("apple"));
    QCOMPARE(apple.value(QStringLiteral("targetLanguage")).toString(), QStringLiteral("German"));
    QVERIFY(!apple.value(QStringLiteral("id")).toString().isEmpty());
}

// Both lookups use --no-save, as a saved river or ice cream would upset the word counts of later
// tests.
void TerminalCommandsTest::defineJsonIsTheAnswerAsItCame()
{
    const Run run = quorvi({QStringLiteral("define"), QStringLiteral("river"), QStringLiteral("--json"),
                            QStringLiteral("--lang"), QStringLiteral("French"), QStringLiteral("--no-save")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QJsonParseError error{};
    const QJsonObject answer = QJsonDocument::fromJson(run.out.toUtf8(), &error).object();
    // Standard output must parse as JSON in full, so a heading or save mark printed beside it
    // would fail here.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(answer.value(QStringLiteral("word")).toString(), QStringLiteral("river"));
    QCOMPARE(answer.value(QStringLiteral("targetLanguage")).toString(), QStringLiteral("French"));
    QVERIFY(answer.contains(QStringLiteral("definition")));

    // Unquoted words after the command are one phrase.
    const Run phrase = quorvi({QStringLiteral("define"), QStringLiteral("--json"), QStringLiteral("ice"),
                               QStringLiteral("cream"), QStringLiteral("--no-save")});
    // The options stand before and after the words, and the phrase must still come out as "ice
    // cream".
    QVERIFY2(phrase.status == 0, qPrintable(phrase.err));
    QCOMPARE(QJsonDocument::fromJson(phrase.out.toUtf8()).object().value(QStringLiteral("word")).toString(),
             QStringLiteral("ice cream"));
}

void TerminalCommandsTest::defineHonoursNoSaveAndTheAutoSaveSetting()
{
    Run run = quorvi({QStringLiteral("define"), QStringLiteral("table"), QStringLiteral("--no-save")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // An exact match on the first line, so a save mark after the word would fail.
    QCOMPARE(run.out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("table"));

    // Both settings take effect in the next command, which passes no options: house is not saved,
    // and its translation is Spanish.
    writeConfigFile(QStringLiteral("settings.json"), R"({"autoSave": false, "nativeLanguage": "Spanish"})");
    run = quorvi({QStringLiteral("define"), QStringLiteral("house")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(run.out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("house"));
    // The translation language comes from the same setting the tray uses.
    QVERIFY2(run.out.contains(QStringLiteral("casa")), qPrintable(run.out));
    // Removed because the next test needs words to be saved again without being asked.
    QFile::remove(m_configDir + QStringLiteral("/settings.json"));

    const Run vault = quorvi({QStringLiteral("vault")});
    QVERIFY(!vault.out.contains(QStringLiteral("table")) && !vault.out.contains(QStringLiteral("house")));
}

// Adds bread and then water after apple, so the order of saving is known, and completes the three
// words that the later tests count.
void TerminalCommandsTest::vaultListsNewestFirst()
{
    for (const QString &word : {QStringLiteral("bread"), QStringLiteral("water")}) {
        const Run run = quorvi({QStringLiteral("define"), word, QStringLiteral("--lang"), QStringLiteral("German")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
    }
    const Run run = quorvi({QStringLiteral("vault")});
    QCOMPARE(run.status, 0);
    QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first line is the count. The remaining ones are the words, one to a line.
    QCOMPARE(lines.value(0), QStringLiteral("3 words"));
    QStringList order;
    for (const QString &line : lines.mid(1)) {
        QVERIFY2(QDate::fromString(line.left(10), QStringLiteral("yyyy-MM-dd")).isValid(), qPrintable(line));
        // A line looks like "yyyy-MM-dd  water ...": ten characters of date and two spaces, so the
        // word begins at index 12 and ends at the next space.
        order << line.mid(12).section(QLatin1Char(' '), 0, 0);
    }
    QCOMPARE(order, (QStringList{QStringLiteral("water"), QStringLiteral("bread"), QStringLiteral("apple")}));
    QVERIFY2(lines.value(1).contains(QStringLiteral("Wasser")), qPrintable(run.out));
}

void TerminalCommandsTest::practiceReviewsAtATerminalAndStoresEachGrade()
{
    // Three new words in the vault (apple, bread, water), all due.
    Run run = quorvi({QStringLiteral("practice"), QStringLiteral("--due")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // --due prints the bare number and starts no session.
    QCOMPARE(run.out, QStringLiteral("3\n"));

    // The oldest first: Enter shows the answer, 3 grades it Good; the next
    // word, 1 (Again); then q.
    const TerminalSession session = runAtTerminal({"practice"}, {{"show the answer", "\n"},
                                                                 {"4 Easy", "3"},
                                                                 {"show the answer", " "},
                                                                 {"4 Easy", "1"},
                                                                 {"show the answer", "q"}});
    // The script runs through apple (Enter, then 3), bread (space, then 1) and water, where q
    // leaves before the answer is shown. Enter and space therefore both have to reveal an answer,
    // and each key is sent only once its prompt has come.
    QVERIFY2(session.status == 0, session.shown.constData());
    const QString shown = QString::fromUtf8(session.shown);
    QVERIFY2(shown.contains(QStringLiteral("apple")) && shown.contains(QStringLiteral("DEFINITION")),
             qPrintable(shown));
    // Each grade is offered with the time until the word returns. For a new word Again means one
    // minute and Good means ten.
    QVERIFY2(shown.contains(QStringLiteral("1 Again (1m)")) && shown.contains(QStringLiteral("3 Good (10m)")),
             qPrintable(shown));
    // Two and not three, because water was left without a grade.
    QVERIFY2(shown.contains(QStringLiteral("Reviewed 2 words.")), qPrintable(shown));
    // Typed keys are not echoed into the output.
    QVERIFY2(!shown.contains(QStringLiteral("\n3")), qPrintable(shown));

    run = quorvi({QStringLiteral("vault"), QStringLiteral("--json")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QHash<QString, QJsonObject> byWord;
    // Keyed by word, so the checks do not depend on the order of the export.
    for (const QJsonValue &value : QJsonDocument::fromJson(run.out.toUtf8()).array())
        byWord.insert(value[QStringLiteral("word")].toString(), value.toObject());
    const QJsonObject apple = byWord.value(QStringLiteral("apple"));
    QCOMPARE(apple[QStringLiteral("practiceCount")].toInteger(), 1);
    // Good counts as a correct answer. Again, given to bread, counts as an incorrect one.
    QCOMPARE(apple[QStringLiteral("correctCount")].toInteger(), 1);
    QCOMPARE(apple[QStringLiteral("review")][QStringLiteral("state")].toString(), QStringLiteral("Learning"));
    const QJsonObject bread = byWord.value(QStringLiteral("bread"));
    QCOMPARE(bread[QStringLiteral("incorrectCount")].toInteger(), 1);
    QCOMPARE(bread[QStringLiteral("review")][QStringLiteral("reps")].toInteger(), 1);
    // Merely showing a word must store nothing: without a grade there is no review record.
    QVERIFY(!byWord.value(QStringLiteral("water")).contains(QStringLiteral("review")));

    // The learning steps are not over: only water, the new one, is due.
    run = quorvi({QStringLiteral("practice"), QStringLiteral("--due")});
    // Apple now waits ten minutes and bread one, so within that minute water alone is counted.
    QCOMPARE(run.out, QStringLiteral("1\n"));

    // Without a terminal the keys come a line each.
    run = quorvi({QStringLiteral("practice")}, "\n4\n");
    // The input was an empty line and then a 4: the first shows the answer, the second grades it
    // Easy. Water was the last word due, so the session ends by itself.
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("water")) && run.out.contains(QStringLiteral("Reviewed 1. No more words")),
             qPrintable(run.out));
}

void TerminalCommandsTest::practiceReplaySchedulesAFileAndRefusesBadRows_data()
{
    // The expected text is looked for in standard output when the status is 0, and in the error
    // message otherwise.
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected"); // in standard output, or in the error
    // The cards are interleaved, so each must keep its own state. Card a is graded Good twice, ten
    // minutes apart, and its second row must have left learning for "Review".
    QTest::newRow("two cards") << QByteArray("card,time,rating\n"
                                             "a,2024-01-01T00:00:00Z,3\n"
                                             "b,2024-01-01T00:00:00Z,1\n"
                                             "a,2024-01-01T00:10:00Z,3\n")
                               << 0
                               << QStringLiteral("\"card\":\"a\",\"time\":\"2024-01-01T00:10:00Z\",\"rating\":3,"
                                                 "\"state\":\"Review\"");
    QTest::newRow("rating out of range")
        << QByteArray("card,time,rating\na,2024-01-01T00:00:00Z,3\na,2024-01-02T00:00:00Z,5\n") << 1
        << QStringLiteral("line 3");
    QTest::newRow("no header") << QByteArray("a,2024-01-01T00:00:00Z,3\n") << 1 << QStringLiteral("line 1");
    // The bytes \xff and \xfe never occur in valid UTF-8, so the row cannot be read as text.
    QTest::newRow("not text") << QByteArray("card,time,rating\n\xff\xfe,\x01,\x02\n") << 1 << QStringLiteral("line 2");
}

void TerminalCommandsTest::practiceReplaySchedulesAFileAndRefusesBadRows()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, status);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("reviews.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(csv);
    // Closing writes out the buffered bytes, so the command finds the whole file.
    file.close();
    // From a file and from standard input alike, with no account needed.
    for (const bool fromStdin : {false, true}) {
        // A dash stands for standard input, and error messages use it as the file's name.
        const QString path = fromStdin ? QStringLiteral("-") : file.fileName();
        const Run run =
            quorvi({QStringLiteral("practice"), QStringLiteral("--replay"), path}, fromStdin ? csv : QByteArray());
        QCOMPARE(run.status, status);
        if (status == 0) {
            QVERIFY2(run.out.contains(expected), qPrintable(run.out));
            // One output line for each review. "two cards" has four line ends, and without the
            // header three are left.
            QCOMPARE(run.out.count(QLatin1Char('\n')), csv.count('\n') - 1);
        } else {
            // A bad row anywhere means no output at all, so a caller never takes part of a
            // schedule for the whole.
            QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
            QVERIFY2(run.err.startsWith(QStringLiteral("quorvi: ") + path) && run.err.contains(expected),
                     qPrintable(run.err));
        }
    }
}

void TerminalCommandsTest::vaultExportWritesEachFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("starts"); // the file's first bytes
    // An .apkg is a ZIP archive, and these four bytes open a ZIP file's first entry.
    QTest::addRow("deck package") << "vault.apkg" << QByteArray("PK\x03\x04");
    QTest::addRow("spreadsheet") << "vault.csv" << QByteArray("Word,Phonetic,Part of speech,");
    QTest::addRow("script") << "vault.json" << QByteArray("[");
}

// The vault of the tests before: apple, bread, water.
void TerminalCommandsTest::vaultExportWritesEachFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, starts);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const Run run = quorvi({QStringLiteral("vault"), QStringLiteral("--export"), path});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("Exported 3 words to %1\n").arg(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith(starts));
    if (name.endsWith(QLatin1String(".apkg"))) {
        // ZIP headers store file names uncompressed, so the names of the entries can be found in
        // the raw bytes.
        QVERIFY(bytes.contains("collection.anki2") && bytes.contains("media"));
    } else if (name.endsWith(QLatin1String(".csv"))) {
        // The header and three words, each ended by \r\n.
        QCOMPARE(bytes.count("\r\n"), 4);
        // The word is the first column, so it follows straight after a line end.
        QVERIFY(bytes.contains("\r\nwater,") && bytes.contains("Wasser"));
    } else {
        const QJsonArray words = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(words.size(), 3);
        QVERIFY(!words[0][QLatin1String("id")].toString().isEmpty());
        // The time is exported as a number, not as text.
        QVERIFY(words[0][QLatin1String("createdAt")].isDouble());
    }
}

void TerminalCommandsTest::vaultExportRefusesWhatItCannotWrite_data()
{
    // The path is relative to an empty folder made for each row. The folder named "missing" does
    // not exist, and the command is not to create it.
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("error");
    QTest::addRow("unknown extension") << "vault.txt"
                                       << "name the file .apkg (flash cards), .csv";
    QTest::addRow("missing folder") << "missing/vault.apkg"
                                    << "Cannot write";
    QTest::addRow("missing folder csv") << "missing/vault.csv"
                                        << "Cannot write";
}

void TerminalCommandsTest::vaultExportRefusesWhatItCannotWrite()
{
    QFETCH(QString, relative);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // Uses the form with the equals sign; the export test above passes the file as a separate
    // argument.
    const Run run = quorvi({QStringLiteral("vault"), QStringLiteral("--export=") + dir.filePath(relative)});
    QCOMPARE(run.status, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith(QStringLiteral("quorvi: ")) && run.err.contains(error), qPrintable(run.err));
    // Nothing may be left behind, neither a partial file nor a hidden temporary one.
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Anki closed first: the words wait; then running, they go, once.
void TerminalCommandsTest::vaultToAnkiSendsWhatAnkiLacks()
{
    std::string deadUrl;
    {
        // Lives just long enough to hand out an address. Once it is destroyed nobody answers
        // there, which is how a closed Anki looks to the command.
        AnkiStandIn gone;
        deadUrl = gone.url();
    }
    writeConfigFile(QStringLiteral("settings.json"),
                    "{\"ankiConnectUrl\": \"" + QByteArray::fromStdString(deadUrl) + "\"}");
    Run run = quorvi({QStringLiteral("vault"), QStringLiteral("--to-anki")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("Anki is not running: 3 words wait")), qPrintable(run.err));

    AnkiStandIn anki;
    writeConfigFile(QStringLiteral("settings.json"),
                    "{\"ankiConnectUrl\": \"" + QByteArray::fromStdString(anki.url()) + "\"}");
    run = quorvi({QStringLiteral("vault"), QStringLiteral("--to-anki")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("Sent 3 words to Anki\n"));
    const auto notes = anki.notes();
    QCOMPARE(notes.size(), std::size_t{3});
    // Oldest first.
    QCOMPARE(notes[0].fields.at("Word"), std::string("apple"));
    QCOMPARE(notes[2].fields.at("Word"), std::string("water"));

    run = quorvi({QStringLiteral("vault"), QStringLiteral("--to-anki")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // The second run must recognise the three notes and add none.
    QCOMPARE(run.out, QStringLiteral("Sent 0 words to Anki; 3 words already there\n"));
    QCOMPARE(anki.notes().size(), std::size_t{3});
    QFile::remove(m_configDir + QStringLiteral("/settings.json"));
}

void TerminalCommandsTest::lookupFailuresGoToStandardError()
{
    // The function's own sentence for a language it does not know.
    Run run =
        quorvi({QStringLiteral("define"), QStringLiteral("apple"), QStringLiteral("--lang"), QStringLiteral("Elvish")});
    // The language is unknown to the server, so the refusal counts as a failed command (1) and not
    // as misuse (2).
    QCOMPARE(run.status, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith(QStringLiteral("quorvi: ")) && run.err.contains(QStringLiteral("Elvish")),
             qPrintable(run.err));

    // A malformed hosting file stops the command with the file's one line.
    QFile::rename(m_configDir + QStringLiteral("/hosting.json"), m_configDir + QStringLiteral("/hosting.saved"));
    writeConfigFile(QStringLiteral("hosting.json"), "{ not json");
    run = quorvi({QStringLiteral("vault")});
    // The good file goes back before anything is checked, because a failed check returns at once
    // and would leave the later tests without their server. The broken file must be removed first,
    // since QFile::rename does not overwrite an existing one.
    QFile::remove(m_configDir + QStringLiteral("/hosting.json"));
    QFile::rename(m_configDir + QStringLiteral("/hosting.saved"), m_configDir + QStringLiteral("/hosting.json"));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("hosting.json: not valid JSON")), qPrintable(run.err));
}

void TerminalCommandsTest::signOutForgetsTheSession()
{
    Run run = quorvi({QStringLiteral("signout")});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringLiteral("Signed out.\n"));
    run = quorvi({QStringLiteral("vault")});
    // The stored session is gone, so a new process has nothing to sign in with.
    QCOMPARE(run.status, 1);
    run = quorvi({QStringLiteral("signout")});
    QCOMPARE(run.out, QStringLiteral("Nobody is signed in.\n"));
    // The words stay on the server for the next sign-in.
    signIn();
    run = quorvi({QStringLiteral("vault")});
    // Signing out clears only what is kept on this machine; after a new sign-in the three words
    // are back.
    QCOMPARE(run.out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("3 words"));
    // Leaves nobody signed in for the last test.
    QCOMPARE(quorvi({QStringLiteral("signout")}).status, 0);
}

void TerminalCommandsTest::withoutSecretServiceSignInFails()
{
    m_session->stopKeyring();
    // The email and password are right, so the missing keyring is the one thing that can make this
    // fail. A session that cannot be kept must not be reported as a sign-in.
    const Run run = quorvi({QStringLiteral("signin")}, (kEmail + QLatin1Char('\n') + kPassword + '\n').toUtf8());
    QCOMPARE(run.status, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(QStringLiteral("No Secret Service keeps the sign-in")), qPrintable(run.err));
    // Brings the keyring back, so a test added after this one can sign in again.
    m_session->startKeyring();
}

QTEST_GUILESS_MAIN(TerminalCommandsTest)
#include "tst_terminalcommands.moc"
