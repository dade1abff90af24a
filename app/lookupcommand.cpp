/*
 * Hands one lookup request to Quorvi over the session bus and turns the answer into an exit
 * status. The arguments are sorted out first, so misuse is reported without touching D-Bus. After
 * that a private connection is opened, one blocking call is made, and the name of any error picks
 * the message.
 */
#include "lookupcommand.h"

#include "dbusservice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QTextStream>

namespace quorvi {

namespace {

// Long enough for D-Bus to start Quorvi and for Quorvi to claim its name.
constexpr int kCallTimeoutMs = 60000;

int fail(const QString &text)
{
    QTextStream(stderr) << "quorvi: " << text << Qt::endl;
    return 1;
}

int misuse(const QString &text)
{
    QTextStream(stderr) << "quorvi: lookup: " << text << "\nUsage: quorvi lookup [TEXT...]" << Qt::endl;
    return 2;
}

} // namespace

int runLookupCommand(const QStringList &arguments)
{
    QStringList words;
    // Skips the program name and the command word.
    const QStringList rest = arguments.mid(2);
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest.at(i) == QLatin1String("--")) {
            // Everything after the first "--" is text: "-- --help me" looks up "--help me", and a
            // second "--" is kept as a word.
            words += rest.mid(i + 1);
            break;
        }
        // Only a double dash marks an option; "-5" is taken as text.
        if (rest.at(i).startsWith(QLatin1String("--")))
            return misuse(
                QStringLiteral("unknown option '%1' (put -- before text that starts with --)").arg(rest.at(i)));
        words << rest.at(i);
    }
    const bool selection = words.isEmpty();
    const QString text = words.join(QLatin1Char(' '));
    // DefineInQuorvi ignores blank text without an error, so sending it would look like success.
    // An empty quoted argument ends here too, because it counts as a word.
    if (!selection && text.trimmed().isEmpty())
        return misuse(QStringLiteral("the text is only white space; run it without text to look up the selection"));

    // QCoreApplication keeps referring to argc and argv for its whole life, so they are static and
    // outlast it.
    static int argc = 1;
    static char name[] = "quorvi";
    static char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    // A connection of this command's own, closed before the application
    // object goes: a message still arriving on the shared session
    // connection during shutdown would be dispatched into a half-torn-down
    // Qt and warn on standard error.
    const QString connectionName = QStringLiteral("quorvi-lookup");
    // Its place between `app` and `bus` matters: locals go in reverse order, so the bus handle
    // goes first, then the connection, then the application, on early returns as well.
    struct Disconnect {
        QString name;
        ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
    } disconnect{connectionName};
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    if (!bus.isConnected())
        return fail(QStringLiteral("cannot reach the D-Bus session bus (%1); lookup needs a desktop session")
                        .arg(bus.lastError().message()));

    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(QuorviDBusService::kServiceName), QString::fromLatin1(QuorviDBusService::kObjectPath),
        QString::fromLatin1(QuorviDBusService::kInterface),
        selection ? QStringLiteral("LookUpSelection") : QStringLiteral("DefineInQuorvi"));
    // LookUpSelection takes no parameter, so the text is attached only for the other method.
    if (!selection)
        call << text;
    call.setAutoStartService(true);
    const QDBusMessage answer = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // The reply carries no value: status 0 means the request was delivered, not that a definition
    // was found.
    if (answer.type() != QDBusMessage::ErrorMessage)
        return 0;

    const QString error = answer.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return fail(QStringLiteral("Quorvi is not running, and D-Bus cannot start it (no service file for %1 is "
                                   "installed); start quorvi first")
                        .arg(QLatin1String(QuorviDBusService::kServiceName)));
    // The prefix covers the whole family of errors D-Bus gives when a service file exists but
    // starting the program fails.
    if (error.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return fail(QStringLiteral("D-Bus could not start Quorvi: %1").arg(answer.errorMessage()));
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return fail(QStringLiteral("Quorvi did not answer: %1").arg(answer.errorMessage()));
    // Whatever is left, such as an unknown method, is shown with its error name.
    return fail(QStringLiteral("Quorvi refused the request: %1 (%2)").arg(answer.errorMessage(), error));
}

} // namespace quorvi
