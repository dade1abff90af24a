/*
 * Runs Quorvi's command-line commands without a display. runTerminalCommand checks the arguments
 * in full first, so a misuse ends before the configuration is read, a password is asked for or a
 * service is reached. It then builds the application object and the services, and runToEnd turns a
 * coroutine's result or exception into the exit status. signin, signout, define and the vault
 * listing restore the saved session before they look at the user. Answers go to standard output,
 * while prompts, errors and the service log go to standard error, so a script can read the answer
 * alone. lookup and practice --replay leave before that setup.
 */
#include "terminalcommands.h"

#include "autherror.h"
#include "clientservices.h"
#include "errors.h"
#include "firestoreerror.h"
#include "localservices.h"
#include "lookupcommand.h"
#include "practicecommand.h"
#include "stdoutlog.h"
#include "vaultcommand.h"
#include "wordentry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <QCoroTask>

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace quorvi {

// Output::misuse prints this after its reason. The extern declaration in the header gives the
// pointer external linkage; without it, a const at namespace scope would stay local to this source
// file and users elsewhere would not link.
const char *const kTerminalCommandsHelp =
    "Commands (no display needed; they use the tray's account and settings):\n"
    "  signin                         sign in with email and password (read from\n"
    "                                 standard input when it is not a terminal)\n"
    "  signout                        sign out and forget the saved sign-in\n"
    "  define WORD [--lang LANGUAGE] [--json] [--no-save]\n"
    "                                 look WORD up and print its card; LANGUAGE is\n"
    "                                 the translation language (default: the\n"
    "                                 nativeLanguage setting); --json prints the\n"
    "                                 answer as it came; new words go to the vault\n"
    "                                 when the autoSave setting is on, unless\n"
    "                                 --no-save\n"
    "  vault [--json]                 list the saved words, newest first\n"
    "  practice                       review the words due: Enter shows the answer,\n"
    "                                 1-4 grade it (Again, Hard, Good, Easy), q quits\n"
    "  practice --due                 print how many words are due\n"
    "  practice --replay FILE         schedule the reviews of a CSV file with the\n"
    "                                 header card,time,rating and print each row's\n"
    "                                 outcome as JSON; nothing is stored\n"
    "  vault --export FILE            write the vault to FILE: .apkg (Anki deck),\n"
    "                                 .csv (spreadsheet) or .json\n"
    "  vault --to-anki                send the words Anki does not have yet to it\n"
    "                                 (Anki running with AnkiConnect)\n"
    "  lookup [TEXT...]               show TEXT's card in the running Quorvi (D-Bus\n"
    "                                 starts Quorvi when it is installed and not\n"
    "                                 running); without TEXT, look up the current\n"
    "                                 selection as the shortcut does: bind\n"
    "                                 \"quorvi lookup\" to a desktop shortcut\n";

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kMisused = 2;

// Each command makes its own pair. A QTextStream buffers, so text from two pairs comes out in the
// order of their flushes, not of their writes. fail and misuse flush and hand back the matching
// status, so a caller can print and leave in one statement.
struct Output {
    QTextStream out{stdout};
    QTextStream err{stderr};

    int fail(const QString &text)
    {
        err << "quorvi: " << text << Qt::endl;
        return kFailed;
    }
    int misuse(const QString &text)
    {
        err << "quorvi: " << text << "\n" << kTerminalCommandsHelp;
        err.flush();
        return kMisused;
    }
};

// Bold and dim only for a person at a terminal that can show them.
struct Style {
    bool on = false;
    // With on false the text comes back unchanged, so callers style without asking first. The
    // reset ends all attributes at once, so bold text inside dim text would end the dimming too.
    QString bold(const QString &text) const { return on ? QStringLiteral("\033[1m") + text + reset() : text; }
    QString dim(const QString &text) const { return on ? QStringLiteral("\033[2m") + text + reset() : text; }
    static QString reset() { return QStringLiteral("\033[0m"); }

    static Style forStdout()
    {
        const QByteArray term = qgetenv("TERM");
        // All the conditions must hold: output goes to a terminal, NO_COLOR is unset or empty, and
        // TERM is set to something other than dumb. Redirected output therefore carries no escape
        // codes.
        return {isatty(STDOUT_FILENO) == 1 && qEnvironmentVariableIsEmpty("NO_COLOR") && !term.isEmpty() &&
                term != "dumb"};
    }
};

// A line of standard input without its line end; nothing at end of input.
std::optional<QString> readLine()
{
    std::string line;
    // At the end of input getline fails when it read no character. A last line without a line end
    // is therefore still returned, and an empty line gives an empty string rather than nothing.
    if (!std::getline(std::cin, line))
        return std::nullopt;
    // Input with Windows line ends leaves a carriage return behind: "word\r" becomes "word". If it
    // stayed, it would count as part of a password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

// The terminal settings to put back if the user interrupts the password
// prompt; otherwise the shell would be left without echo.
termios g_savedTerminal{};

// A signal handler gets the signal number and no other context, so the settings come from the
// global. Setting the default action and raising the signal again ends the process by that signal,
// so the parent sees an interrupted command and not an ordinary exit.
extern "C" void restoreTerminalAndDie(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The password is typed blind. Echo goes off before the prompt appears, so
// nothing typed after it is shown, and the change applies at once rather
// than after a flush that would throw typed-ahead input away.
std::optional<QString> readSecretLine(QTextStream &prompt, const char *text)
{
    // tcgetattr fails when standard input is not a terminal, and the function then just prompts
    // and reads. On success it fills g_savedTerminal, which must happen before the handlers are
    // installed, because they write those settings back.
    const bool terminal = tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;
    using Handler = void (*)(int);
    Handler previousInt = SIG_DFL;
    Handler previousTerm = SIG_DFL;
    Handler previousHup = SIG_DFL;
    if (terminal) {
        // The handlers go in before echo goes off. In the other order, an interrupt between the
        // two steps would end the process with echo still off.
        previousInt = std::signal(SIGINT, restoreTerminalAndDie);
        previousTerm = std::signal(SIGTERM, restoreTerminalAndDie);
        previousHup = std::signal(SIGHUP, restoreTerminalAndDie);
        termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the line end while ECHO is off, so the output after Enter starts on
        // a new line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    prompt << text;
    prompt.flush();
    std::optional<QString> line = readLine();
    if (terminal) {
        // The terminal is restored while the handlers still stand, and the previous handlers
        // return after that. This also runs when the input ended without a line.
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
        std::signal(SIGINT, previousInt);
        std::signal(SIGTERM, previousTerm);
        std::signal(SIGHUP, previousHup);
    }
    return line;
}

struct Credentials {
    QString email;
    QString password;
};

// Without a terminal the input is two lines, the email and then the password, read without
// prompts. Input that ends before either gives nothing, while an empty line counts as a value and
// is left for the sign-in to judge.
std::optional<Credentials> askCredentials(Output &io)
{
    const bool terminal = isatty(STDIN_FILENO) == 1;
    if (terminal) {
        io.err << "Email: ";
        io.err.flush();
    }
    const std::optional<QString> email = readLine();
    if (!email)
        return std::nullopt;
    const std::optional<QString> password = terminal ? readSecretLine(io.err, "Password: ") : readLine();
    if (!password)
        return std::nullopt;
    // White space around an address is a typing slip; in a password it is
    // part of the password.
    return Credentials{email->trimmed(), *password};
}

// The credentials are taken by value, so they live in the coroutine's frame across the awaits;
// services is a reference and must outlive the task. A failure is read from the error message of
// auth first. The isSignedIn test after it catches an attempt that left neither a message nor a
// user.
QCoro::Task<int> signIn(ClientServices &services, Credentials credentials)
{
    Output io;
    IdentityClient &identity = services.identity();
    AuthService &auth = services.auth();
    co_await auth.restoreSession();
    co_await auth.signIn(credentials.email, credentials.password);
    if (auth.hasErrorMessage())
        co_return io.fail(auth.errorMessageText());
    if (!auth.isSignedIn())
        co_return io.fail(QStringLiteral("Sign-in failed. Please try again."));
    if (!identity.isSessionSaved()) {
        // Signed in, but only for this process: the next command would not
        // know the user, so saying "signed in" would be untrue.
        identity.signOut();
        co_return io.fail(QStringLiteral("No Secret Service keeps the sign-in, so the next command would not find it. "
                                         "Start the desktop's keyring and sign in again."));
    }
    io.out << "Signed in as " << auth.email() << "." << Qt::endl;
    co_return kDone;
}

// The user is asked for after the saved session is restored. Finding nobody signed in counts as
// done, so a script that signs out a second time still gets 0.
QCoro::Task<int> signOut(ClientServices &services)
{
    Output io;
    co_await services.auth().restoreSession();
    if (!services.identity().currentUser()) {
        io.out << "Nobody is signed in." << Qt::endl;
        co_return kDone;
    }
    AuthService &auth = services.auth();
    auth.signOut();
    if (auth.hasErrorMessage())
        co_return io.fail(auth.errorMessageText());
    io.out << "Signed out." << Qt::endl;
    co_return kDone;
}

void printCard(Output &io, const DefinitionResponse &r, const QString &status)
{
    const Style style = Style::forStdout();
    // A missing field and an empty one are treated alike: neither value nor caption is printed.
    const auto present = [](const std::optional<QString> &field) { return field && !field->isEmpty(); };
    io.out << style.bold(r.word);
    if (!status.isEmpty())
        io.out << "  [" << status << "]";
    io.out << "\n";
    QStringList details;
    if (present(r.phonetic))
        details << *r.phonetic;
    if (present(r.partOfSpeech))
        details << r.partOfSpeech->toUpper();
    if (present(r.sourceLanguage))
        details << r.sourceLanguage->toUpper();
    if (!details.isEmpty())
        io.out << details.join(QStringLiteral("  ")) << "\n";
    // Pairs each caption with a pointer to its field, so no text is copied; the pointers hold as
    // long as r does. The order here is the order on the card.
    const std::pair<const char *, const std::optional<QString> *> sections[] = {
        {"DEFINITION", &r.definition},
        {"TRANSLATION", &r.translation},
        {"EXAMPLE", &r.example},
        {"MNEMONIC", &r.mnemonic},
    };
    for (const auto &[caption, field] : sections) {
        if (!present(*field))
            continue;
        io.out << "\n" << style.dim(QString::fromLatin1(caption)) << "\n";
        // Split so that each line of a longer field gets the indent: "a\nb" prints as two indented
        // lines.
        for (const QString &line : (*field)->split(QLatin1Char('\n')))
            io.out << "  " << line << "\n";
    }
    io.out.flush();
}

// An unset language falls back to the nativeLanguage setting. save is a permission and no more: a
// word is stored when it is true, the autoSave setting is on and the word is not in the vault yet.
struct DefineOptions {
    QString word;
    std::optional<QString> language;
    bool json = false;
    bool save = true;
};

QCoro::Task<int> define(ClientServices &services, DefineOptions options)
{
    Output io;
    co_await services.auth().restoreSession();
    const std::optional<AuthUser> user = services.identity().currentUser();
    if (!user)
        co_return io.fail(QStringLiteral("Please sign in to look up words. Run \"quorvi signin\" first."));
    LookupFlow &flow = services.lookupFlow();
    const QString language = options.language.value_or(services.settings().nativeLanguage());
    // Carries the answer in two forms: the raw body, which --json prints, and the parsed response,
    // which feeds the card and the save.
    DefinitionService::Answer answer;
    try {
        answer = co_await flow.defineWithBody(options.word, language);
    } catch (const ServiceError &error) {
        co_return io.fail(error.description());
    }
    const DefinitionResponse &response = answer.response;
    const QString targetLanguage = LookupFlow::targetLanguage(response, language);
    // Asked before the save below. Asked afterwards, a word that was just stored could be reported
    // as already in the vault.
    const bool fromVault = co_await flow.isInVault(options.word, user->uid);

    QString status;
    std::optional<QString> saveFailure;
    if (fromVault) {
        status = QStringLiteral("In Vault");
    } else if (options.save && services.settings().autoSave()) {
        try {
            co_await flow.save(response, user->uid, targetLanguage);
            status = QStringLiteral("Auto-saved");
        } catch (const ServiceError &error) {
            // Kept for later instead of returning here. The lookup itself succeeded, so its answer
            // is printed first, and the command then still ends with status 1.
            saveFailure = error.description();
        }
    }

    if (options.json) {
        io.out << QString::fromUtf8(answer.body);
        // The body is printed as it came; a line end is added when it lacks one, so a shell prompt
        // does not land behind it.
        if (!answer.body.endsWith('\n'))
            io.out << "\n";
        io.out.flush();
    } else {
        printCard(io, response, status);
    }
    if (saveFailure)
        co_return io.fail(QStringLiteral("Failed to save: ") + *saveFailure);
    co_return kDone;
}

QCoro::Task<int> listVault(ClientServices &services, bool json)
{
    Output io;
    co_await services.auth().restoreSession();
    const std::optional<AuthUser> user = services.identity().currentUser();
    if (!user)
        co_return io.fail(QStringLiteral("Nobody is signed in. Run \"quorvi signin\" first."));
    QList<WordEntry> words;
    try {
        words = co_await services.vault().fetchWords(user->uid);
    } catch (const FirestoreError &error) {
        co_return io.fail(error.description());
    }

    // Handled before the empty check, so an empty vault prints an empty JSON array, which a parser
    // accepts, instead of the sentence meant for people.
    if (json) {
        QJsonArray list;
        for (const WordEntry &entry : words) {
            QJsonObject object = QJsonObject::fromVariantMap(entry.toDocument());
            // The id is set on top of the document's fields. An entry without one gets an empty
            // string, so a script finds the key in each object.
            object.insert(QStringLiteral("id"), entry.id.value_or(QString()));
            list.append(object);
        }
        io.out << QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Indented));
        io.out.flush();
        co_return kDone;
    }
    if (words.isEmpty()) {
        io.out << "No words saved yet" << Qt::endl;
        co_return kDone;
    }
    const Style style = Style::forStdout();
    io.out << words.size() << " words\n";
    qsizetype width = 0;
    for (const WordEntry &entry : words)
        width = std::max(width, entry.word.size());
    // The longest word sets the column, up to 24 characters. With a longest word of 9 the column
    // is 9 wide. With one of 30 it is 24, and that word runs past it whole, because leftJustified
    // pads but does not cut.
    width = std::min<qsizetype>(width, 24);
    for (const WordEntry &entry : words) {
        const QString day = QDateTime::fromMSecsSinceEpoch(entry.createdAt).toString(QStringLiteral("yyyy-MM-dd"));
        // Padded before it is styled: escape codes take no room on the screen, but leftJustified
        // would count them.
        io.out << day << "  " << style.bold(entry.word.leftJustified(width));
        // A translation can span several lines. Taking the first keeps the list at one row per
        // word.
        if (!entry.translation.isEmpty())
            io.out << "  " << entry.translation.section(QLatin1Char('\n'), 0, 0);
        io.out << "\n";
    }
    io.out.flush();
    co_return kDone;
}

// Runs `task` to its end in this thread's event loop. QCoro's own waitFor
// never comes back from a task that throws, so nothing may escape it.
int runToEnd(QCoro::Task<int> task)
{
    // Starts as failed, so the status cannot read as success unless the task delivered one.
    int status = kFailed;
    // The task and the result pointer are parameters and not captures, because parameters move
    // into the coroutine's frame while captures stay in the lambda object. An exception derived
    // from std::exception is printed and becomes status 1. The pointer stays valid because waitFor
    // returns after the coroutine has finished.
    auto guarded = [](QCoro::Task<int> inner, int *result) -> QCoro::Task<> {
        try {
            *result = co_await inner;
        } catch (const std::exception &error) {
            *result = Output().fail(QString::fromLocal8Bit(error.what()));
        }
    };
    QCoro::waitFor(guarded(std::move(task), &status));
    return status;
}

} // namespace

// Keep the names in step with the branches of runTerminalCommand: a name listed here without a
// branch there would end as an unknown command with status 2.
bool isTerminalCommand(const QString &name)
{
    static const QStringList kCommands = {QStringLiteral("signin"), QStringLiteral("signout"),
                                          QStringLiteral("define"), QStringLiteral("vault"),
                                          QStringLiteral("lookup"), QStringLiteral("practice")};
    return kCommands.contains(name);
}

int runTerminalCommand(const QStringList &arguments)
{
    Output io;
    // value gives an empty string when there is no such argument, so a bare program name ends in
    // the unknown-command branch instead of reading past the list.
    const QString command = arguments.value(1);
    const QStringList rest = arguments.mid(2);
    // Talks only to the running instance, over the session bus.
    if (command == QLatin1String("lookup"))
        return runLookupCommand(arguments);

    DefineOptions defineOptions;
    PracticeOptions practiceOptions;
    bool json = false;
    std::optional<QString> exportPath;
    bool toAnki = false;
    if (command == QLatin1String("practice")) {
        QString error;
        practiceOptions = PracticeOptions::parse(rest, &error);
        if (!error.isEmpty())
            return io.misuse(error);
        // Scheduling a file needs neither the account nor the services.
        if (!practiceOptions.needsServices())
            return runPracticeReplay(practiceOptions.file);
    } else if (command == QLatin1String("signin") || command == QLatin1String("signout")) {
        if (!rest.isEmpty())
            return io.misuse(command + QStringLiteral(" takes no arguments"));
    } else if (command == QLatin1String("vault")) {
        for (qsizetype i = 0; i < rest.size(); ++i) {
            const QString &arg = rest.at(i);
            if (arg == QLatin1String("--export")) {
                // The next argument is the file name, whatever it looks like. At the end of the
                // list value gives an empty string, which the check after the loop turns into a
                // misuse.
                exportPath = rest.value(++i);
            } else if (arg.startsWith(QLatin1String("--export="))) {
                // Takes everything after the first equals sign, so --export=a=b.csv gives a=b.csv.
                exportPath = arg.section(QLatin1Char('='), 1);
            } else if (arg == QLatin1String("--to-anki")) {
                toAnki = true;
            } else if (arg == QLatin1String("--json")) {
                json = true;
            } else {
                return io.misuse(QStringLiteral("vault: unknown argument '") + arg + QLatin1Char('\''));
            }
        }
        // Counts the modes asked for. Two different ones are refused, while the same flag given
        // twice counts once.
        if (int(json) + int(toAnki) + int(exportPath.has_value()) > 1)
            return io.misuse(QStringLiteral("vault: --json, --export and --to-anki go alone"));
        if (exportPath && exportPath->isEmpty())
            return io.misuse(QStringLiteral("vault: --export needs a file name"));
    } else if (command == QLatin1String("define")) {
        QStringList words;
        for (qsizetype i = 0; i < rest.size(); ++i) {
            const QString &arg = rest.at(i);
            if (arg == QLatin1String("--json")) {
                defineOptions.json = true;
            } else if (arg == QLatin1String("--no-save")) {
                defineOptions.save = false;
            } else if (arg == QLatin1String("--lang") || arg.startsWith(QLatin1String("--lang="))) {
                // Serves both spellings. --lang=German gives German here. A bare --lang gives an
                // empty string, and the next argument is taken instead; moving the index on keeps
                // the loop from reading it again as a word.
                QString value = arg.section(QLatin1Char('='), 1);
                if (!arg.contains(QLatin1Char('='))) {
                    if (++i >= rest.size())
                        return io.misuse(QStringLiteral("define: --lang needs a language name"));
                    value = rest.at(i);
                }
                // Trimming serves this check alone; the language is stored as typed.
                if (value.trimmed().isEmpty())
                    return io.misuse(QStringLiteral("define: --lang needs a language name"));
                defineOptions.language = value;
            } else if (arg == QLatin1String("--")) {
                // After -- everything is text, so "define -- --json" looks up "--json".
                words += rest.mid(i + 1);
                break;
            } else if (arg.startsWith(QLatin1String("--"))) {
                return io.misuse(QStringLiteral("define: unknown option '") + arg + QLatin1Char('\''));
            } else {
                words << arg;
            }
        }
        // `quorvi define ice cream` means the phrase, as a person would
        // expect; quoting it is not needed.
        defineOptions.word = words.join(QLatin1Char(' '));
        if (defineOptions.word.trimmed().isEmpty())
            return io.misuse(QStringLiteral("define: which word?"));
    } else {
        return io.misuse(QStringLiteral("unknown command '") + command + QLatin1Char('\''));
    }

    // Standard output is the command's answer, which a script may parse.
    setServiceLogStream(stderr);

    // loaded owns the configuration and config below refers into it, so it has to stay in scope
    // until the command ends.
    const auto loaded = HostingConfig::load(HostingConfig::defaultPath());
    if (!loaded.config)
        return io.fail(loaded.error);
    const HostingConfig &config = *loaded.config;

    std::optional<Credentials> credentials;
    if (command == QLatin1String("signin")) {
        // Read before the services are built or started, so missing input ends the command without
        // involving them.
        credentials = askCredentials(io);
        if (!credentials)
            return io.fail(QStringLiteral("no email and password given"));
    }

    // QCoreApplication keeps referring to argc and argv for its whole life, hence the statics. The
    // command's own arguments are not passed on, so Qt does not pick options out of them.
    static int argc = 1;
    static char name[] = "quorvi";
    static char *argv[] = {name, nullptr};
    // Must exist before the event loop that runToEnd uses. Declared ahead of services, it is also
    // destroyed after them.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvi"));

    // Signing out only forgets what this machine keeps, so it works with
    // the services down.
    ClientServices services(config, SettingsStore::defaultPath());
    if (!config.fromFile && command != QLatin1String("signout")) {
        LocalServices local(LocalServices::forConfig(config), services.transport());
        if (!local.ensureRunning())
            return io.fail(local.error());
    }

    if (command == QLatin1String("signin"))
        return runToEnd(signIn(services, *credentials));
    if (command == QLatin1String("signout"))
        return runToEnd(signOut(services));
    if (command == QLatin1String("define"))
        return runToEnd(define(services, defineOptions));
    if (command == QLatin1String("practice"))
        return runPractice(services, practiceOptions);
    // The argument check lets at most one vault mode through, so the order of these tests does not
    // matter. With none of them set, the vault is listed.
    if (exportPath)
        return runToEnd(exportVaultCommand(services, *exportPath));
    if (toAnki)
        return runToEnd(sendVaultToAnkiCommand(services));
    return runToEnd(listVault(services, json));
}

} // namespace quorvi
