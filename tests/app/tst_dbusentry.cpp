/*
 * Tests Quorvi's D-Bus entry end to end on a private bus: the service's methods, the claim of the
 * single instance, and the "quorvi lookup" command. An Instance plays the running application
 * inside this process; the command and the probe run as child processes. A call travels from a
 * client connection or a child over the bus to the Instance's service, whose signals are caught by
 * spies. This process has to serve those calls itself, so the helpers wait in an event loop
 * instead of blocking. The tests share one bus, so what one registers there it must also release.
 */
#include "dbusservice.h"
#include "privatebus.h"
#include "singleinstance.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

using namespace quorvi;

namespace {

const QString kName = QString::fromLatin1(QuorviDBusService::kServiceName);
const QString kPath = QString::fromLatin1(QuorviDBusService::kObjectPath);
const QString kInterface = QString::fromLatin1(QuorviDBusService::kInterface);

// The running instance, in this process, on a connection of its own.
struct Instance {
    // Qt keeps connections by name, so each Instance takes a new number; reusing a name could hand
    // back an earlier connection. connectionName is declared before connection because members are
    // initialized in order of declaration.
    explicit Instance(const test::PrivateSessionBus &bus)
        : connectionName(QStringLiteral("instance-%1").arg(++counter))
        , connection(bus.connect(connectionName))
    {
        result = SingleInstance::claim(&service, connection);
    }
    // Gives the name up explicitly, so that the next claim on the shared bus can become primary
    // again. disconnectFromBus() only drops Qt's own reference; the connection member still holds
    // the link until it is destroyed.
    ~Instance()
    {
        connection.unregisterService(kName);
        connection.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(connectionName);
    }
    static inline int counter = 0;
    // Declared before the connection, so it is destroyed after it and outlives the last call that
    // could reach it.
    QuorviDBusService service;
    QString connectionName;
    QDBusConnection connection;
    SingleInstance::Result result;
};

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end while this process keeps serving D-Bus calls.
Finished run(const QString &program, const QStringList &arguments, const QByteArray &busAddress)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child takes the given address for its session bus, so it does not meet a Quorvi of the
    // real desktop.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(busAddress));
    process.setProcessEnvironment(environment);
    // The spy exists before the start so that the signal cannot be missed. Its wait() runs the
    // event loop; QProcess::waitForFinished() would block this thread, and a child calling an
    // Instance here would not get its answer.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!finished.wait(90000))
        process.kill();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

Finished lookup(const QStringList &arguments, const QByteArray &busAddress)
{
    return run(QStringLiteral(QUORVI_BINARY), QStringList{QStringLiteral("lookup")} + arguments, busAddress);
}

// Asynchronous because caller and service share this thread: a blocking call would keep the
// service from answering it.
QDBusPendingCall callAsync(QDBusConnection &bus, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(kName, kPath, kInterface, method);
    message.setArguments(arguments);
    return bus.asyncCall(message);
}

QDBusMessage waitFor(QDBusPendingCall call)
{
    QDBusPendingCallWatcher watcher(call);
    // An answer that is already there needs no wait. After 20 seconds without one, reply() is no
    // ReplyMessage and the caller's check fails.
    if (!watcher.isFinished())
        QSignalSpy(&watcher, &QDBusPendingCallWatcher::finished).wait(20000);
    return watcher.reply();
}

} // namespace

class DBusEntryTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void methodCallsReachTheRunningInstance();
    void whiteSpaceOnlyTextIsIgnored();
    void secondInstanceActivatesTheFirst();
    void secondInstanceReportsAnOwnerThatDoesNotAnswer();
    void lookupCommandForwards_data();
    void lookupCommandForwards();
    void lookupWithoutAnInstanceOrServiceFails();
    void lookupStartsQuorviThroughActivation();
    void lookupReportsAFailedActivation();
    void lookupWithoutASessionBusFails();

private:
    // One daemon for the whole run; its name table and service directory carry over from test to
    // test.
    std::unique_ptr<test::PrivateSessionBus> m_bus;
};

void DBusEntryTest::initTestCase()
{
    m_bus = std::make_unique<test::PrivateSessionBus>();
}

void DBusEntryTest::methodCallsReachTheRunningInstance()
{
    Instance instance(*m_bus);
    QCOMPARE(instance.result.role, SingleInstance::Role::Primary);
    // Asks the bus itself who owns the name, rather than relying on the claim's own result.
    QCOMPARE(instance.connection.interface()->serviceOwner(kName).value(), instance.connection.baseService());

    QDBusConnection client = m_bus->connect(QStringLiteral("client-calls"));
    QSignalSpy define(&instance.service, &QuorviDBusService::defineRequested);
    QSignalSpy selection(&instance.service, &QuorviDBusService::lookUpSelectionRequested);
    QSignalSpy activate(&instance.service, &QuorviDBusService::activateRequested);
    QSignalSpy settings(&instance.service, &QuorviDBusService::openSettingsRequested);
    QSignalSpy quit(&instance.service, &QuorviDBusService::quitRequested);

    QCOMPARE(waitFor(callAsync(client, QStringLiteral("DefineInQuorvi"), {QStringLiteral("  ice cream \n")})).type(),
             QDBusMessage::ReplyMessage);
    QTRY_COMPARE(define.count(), 1);
    // takeFirst() empties the spy, so the next count starts from zero again.
    QCOMPARE(define.takeFirst().at(0).toString(), QStringLiteral("ice cream"));

    // No length limit on this road: the panel gets the text as it came.
    const QString longText = QString(100000, QLatin1Char('a'));
    QCOMPARE(waitFor(callAsync(client, QStringLiteral("DefineInQuorvi"), {longText})).type(),
             QDBusMessage::ReplyMessage);
    QTRY_COMPARE(define.count(), 1);
    QCOMPARE(define.takeFirst().at(0).toString(), longText);

    QCOMPARE(waitFor(callAsync(client, QStringLiteral("LookUpSelection"))).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(selection.count(), 1);
    QCOMPARE(waitFor(callAsync(client, QStringLiteral("Activate"))).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(activate.count(), 1);
    // The tray menu's other items, for a panel button where there is no
    // tray.
    QCOMPARE(waitFor(callAsync(client, QStringLiteral("OpenSettings"))).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(settings.count(), 1);
    QCOMPARE(waitFor(callAsync(client, QStringLiteral("Quit"))).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(quit.count(), 1);
    // Practice: the panel button's item, and the count its menu shows.
    QSignalSpy practice(&instance.service, &QuorviDBusService::openPracticeRequested);
    QCOMPARE(waitFor(callAsync(client, QStringLiteral("OpenPractice"))).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(practice.count(), 1);
    // The number set on the service must come back through the bus as an integer.
    instance.service.setPracticeDueCount(12);
    const QDBusMessage due = waitFor(callAsync(client, QStringLiteral("PracticeDueCount")));
    QCOMPARE(due.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(due.arguments().value(0), QVariant(12));

    // A call that does not fit the interface is refused and does nothing.
    const QDBusMessage wrong = waitFor(callAsync(client, QStringLiteral("DefineInQuorvi"), {42}));
    // 42 travels as an integer, while the method takes a string, so no method matches the
    // signature.
    QCOMPARE(wrong.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(wrong.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    // A valid call after the refused one: messages of one connection arrive in order, so once
    // Activate has counted to 2, a wrongly emitted define would have shown.
    QCOMPARE(waitFor(callAsync(client, QStringLiteral("Activate"))).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(activate.count(), 2);
    QCOMPARE(define.count(), 0);

    // Exactly the seven methods are on the bus; the signals stay inside.
    const QDBusMessage introspection = waitFor(client.asyncCall(QDBusMessage::createMethodCall(
        kName, kPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"))));
    const QString xml = introspection.arguments().value(0).toString();
    const qsizetype start = xml.indexOf(QLatin1String("<interface name=\"org.quorvi.Quorvi\">"));
    QVERIFY2(start >= 0, qPrintable(xml));
    // Cuts out Quorvi's own interface, because the reply also describes the standard interfaces Qt
    // adds to an object, whose methods would spoil the count.
    const QString ours = xml.mid(start, xml.indexOf(QLatin1String("</interface>"), start) - start);
    QCOMPARE(ours.count(QLatin1String("<method ")), 7);
    QVERIFY(ours.contains(QLatin1String("<method name=\"DefineInQuorvi\">")));
    QVERIFY(ours.contains(QLatin1String("<arg name=\"text\" type=\"s\" direction=\"in\"/>")));
    QVERIFY(ours.contains(QLatin1String("<method name=\"LookUpSelection\">")));
    QVERIFY(ours.contains(QLatin1String("<method name=\"Activate\">")));
    QVERIFY(ours.contains(QLatin1String("<method name=\"OpenSettings\">")));
    QVERIFY(ours.contains(QLatin1String("<method name=\"Quit\">")));
    QVERIFY(ours.contains(QLatin1String("<method name=\"OpenPractice\">")));
    QVERIFY(ours.contains(QLatin1String("<method name=\"PracticeDueCount\">")));
    QVERIFY(ours.contains(QLatin1String("<arg type=\"i\" direction=\"out\"/>")));
    QVERIFY(!ours.contains(QLatin1String("<signal")));
    QDBusConnection::disconnectFromBus(QStringLiteral("client-calls"));
}

void DBusEntryTest::whiteSpaceOnlyTextIsIgnored()
{
    Instance instance(*m_bus);
    QDBusConnection client = m_bus->connect(QStringLiteral("client-blank"));
    QSignalSpy define(&instance.service, &QuorviDBusService::defineRequested);
    QSignalSpy activate(&instance.service, &QuorviDBusService::activateRequested);
    // U+00A0 and U+2003 are white space only by Unicode's rules, so stripping ASCII blanks would
    // not be enough.
    for (const QString &blank : {QString(), QStringLiteral(" "), QStringLiteral(" \t\n\r\u00a0\u2003 ")}) {
        const QDBusMessage reply = waitFor(callAsync(client, QStringLiteral("DefineInQuorvi"), {blank}));
        // Silently: the caller gets an ordinary answer.
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    }
    // Calls are handled in order, so once this one shows, any signal of the
    // blank ones would have shown before it.
    QCOMPARE(waitFor(callAsync(client, QStringLiteral("Activate"))).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(activate.count(), 1);
    QCOMPARE(define.count(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("client-blank"));
}

void DBusEntryTest::secondInstanceActivatesTheFirst()
{
    Instance first(*m_bus);
    QCOMPARE(first.result.role, SingleInstance::Role::Primary);
    QSignalSpy activate(&first.service, &QuorviDBusService::activateRequested);

    const Finished second = run(QStringLiteral(QUORVI_DBUS_PROBE), {}, m_bus->address());
    // The probe prints role, exit code and message; the message is empty, which leaves the space
    // before the line end.
    QCOMPARE(second.out, QStringLiteral("secondary 0 \n"));
    QCOMPARE(second.exitCode, 0);
    QTRY_COMPARE(activate.count(), 1);
    QCOMPARE(first.connection.interface()->serviceOwner(kName).value(), first.connection.baseService());
}

void DBusEntryTest::secondInstanceReportsAnOwnerThatDoesNotAnswer()
{
    // The name is held by something that serves no Quorvi entry.
    QDBusConnection squatter = m_bus->connect(QStringLiteral("squatter"));
    // Only the name is taken; no object is registered at Quorvi's path, so the activation call of
    // the second instance finds nothing to serve it.
    QVERIFY(squatter.registerService(kName));
    const Finished second = run(QStringLiteral(QUORVI_DBUS_PROBE), {}, m_bus->address());
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(second.out.startsWith(QLatin1String("secondary 1 Quorvi is already running but did not answer: ")),
             qPrintable(second.out));
    squatter.unregisterService(kName);
    QDBusConnection::disconnectFromBus(QStringLiteral("squatter"));
}

// Exit code 2 stands for wrong usage. The exit code, the delivered text and the selection call are
// checked separately, so a refused command must also have sent nothing.
void DBusEntryTest::lookupCommandForwards_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("define"); // the text delivered, if any
    QTest::addColumn<bool>("selection"); // LookUpSelection called
    QTest::addRow("one word") << QStringList{"serendipity"} << 0 << "serendipity" << false;
    QTest::addRow("words form one phrase") << QStringList{"ice", "cream"} << 0 << "ice cream" << false;
    QTest::addRow("quoted with spaces") << QStringList{"  ice cream\n"} << 0 << "ice cream" << false;
    // After -- the word is text; without it, the same word in the last row is an unknown option.
    QTest::addRow("text after --") << QStringList{"--", "--json"} << 0 << "--json" << false;
    QTest::addRow("no text: the selection") << QStringList{} << 0 << "" << true;
    // Blank text is an error, unlike no text at all: it must not fall back to the selection.
    QTest::addRow("white space only") << QStringList{" ", "\t"} << 2 << "" << false;
    QTest::addRow("unknown option") << QStringList{"--json", "apple"} << 2 << "" << false;
}

void DBusEntryTest::lookupCommandForwards()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, define);
    QFETCH(bool, selection);
    Instance instance(*m_bus);
    // The spies are set before the command runs, since its calls arrive while run() waits.
    QSignalSpy defined(&instance.service, &QuorviDBusService::defineRequested);
    QSignalSpy selected(&instance.service, &QuorviDBusService::lookUpSelectionRequested);
    QSignalSpy activated(&instance.service, &QuorviDBusService::activateRequested);

    const Finished result = lookup(arguments, m_bus->address());
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.err));
    QCOMPARE(result.out, QString());
    if (exitCode == 2)
        QVERIFY2(result.err.contains(QLatin1String("Usage: quorvi lookup")), qPrintable(result.err));
    else
        QCOMPARE(result.err, QString());

    // A last call through the bus marks the end of whatever the command sent.
    QDBusConnection client = m_bus->connect(QStringLiteral("client-marker"));
    QCOMPARE(waitFor(callAsync(client, QStringLiteral("Activate"))).type(), QDBusMessage::ReplyMessage);
    QDBusConnection::disconnectFromBus(QStringLiteral("client-marker"));
    // Exactly one, the marker's own: the command itself must not have called Activate.
    QTRY_COMPARE(activated.count(), 1);
    QCOMPARE(defined.count(), define.isEmpty() ? 0 : 1);
    if (!define.isEmpty())
        QCOMPARE(defined.first().at(0).toString(), define);
    QCOMPARE(selected.count(), selection ? 1 : 0);
}

void DBusEntryTest::lookupWithoutAnInstanceOrServiceFails()
{
    // The service directory is empty and no Instance is alive, so the bus knows neither an owner
    // of the name nor a way to start one.
    const Finished result = lookup({QStringLiteral("apple")}, m_bus->address());
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, QStringLiteral("quorvi: Quorvi is not running, and D-Bus cannot start it (no service file "
                                        "for org.quorvi.Quorvi is installed); start quorvi first\n"));
}

// The bus starts the probe in Quorvi's place when the first call for the name arrives. The probe
// writes its lines to the log file, from which the test learns what was delivered and which
// process to end.
void DBusEntryTest::lookupStartsQuorviThroughActivation()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("instance.log"));
    const QString serviceFile = m_bus->serviceDir() + QStringLiteral("/org.quorvi.Quorvi.service");
    {
        // The inner block closes the file, so its content is written out before the bus reads the
        // directory again.
        QFile file(serviceFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[D-BUS Service]\nName=org.quorvi.Quorvi\nExec=" QUORVI_DBUS_PROBE " --log " + log.toUtf8() + "\n");
    }
    QDBusConnection control = m_bus->connect(QStringLiteral("control"));
    QVERIFY(test::PrivateSessionBus::reload(control));
    const auto readLog = [&] {
        QFile file(log);
        // Empty until the probe has created the log, which lets the checks below poll.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The instance the bus started is this test's to end.
    struct Stop {
        // The probe runs until it is ended from outside. Doing that in a destructor covers a check
        // that returns early; stop is declared after dir and log, so the log can still be read
        // then. A first line "primary 4711" gives pid 4711; without such a line nothing is killed.
        std::function<QString()> readLog;
        ~Stop()
        {
            const QString first = readLog().section(QLatin1Char('\n'), 0, 0);
            if (first.startsWith(QLatin1String("primary ")))
                ::kill(static_cast<pid_t>(first.section(QLatin1Char(' '), 1).toLongLong()), SIGTERM);
        }
    } stop{readLog};

    const Finished first = lookup({QStringLiteral("apple")}, m_bus->address());
    QVERIFY2(first.exitCode == 0, qPrintable(first.err));
    // The leading line break proves that the call came after the primary line, so it was delivered
    // to the instance just started.
    QTRY_VERIFY_WITH_TIMEOUT(readLog().contains(QLatin1String("\ndefine apple\n")), 20000);
    QVERIFY(readLog().startsWith(QLatin1String("primary ")));

    // The next call finds the started instance; nothing is started again.
    const Finished second = lookup({}, m_bus->address());
    QVERIFY2(second.exitCode == 0, qPrintable(second.err));
    QTRY_VERIFY_WITH_TIMEOUT(readLog().endsWith(QLatin1String("\nselection\n")), 20000);
    // A second start would have added another primary line, as the probe opens its log for
    // appending.
    QCOMPARE(readLog().count(QLatin1String("primary ")), 1);

    QFile::remove(serviceFile);
    QVERIFY(test::PrivateSessionBus::reload(control));
    QDBusConnection::disconnectFromBus(QStringLiteral("control"));
}

void DBusEntryTest::lookupReportsAFailedActivation()
{
    const QString serviceFile = m_bus->serviceDir() + QStringLiteral("/org.quorvi.Quorvi.service");
    {
        QFile file(serviceFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Starts and ends without ever taking the name.
        file.write("[D-BUS Service]\nName=org.quorvi.Quorvi\nExec=/bin/false\n");
    }
    QDBusConnection control = m_bus->connect(QStringLiteral("control-failed"));
    QVERIFY(test::PrivateSessionBus::reload(control));
    const Finished result = lookup({QStringLiteral("apple")}, m_bus->address());
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.startsWith(QLatin1String("quorvi: D-Bus could not start Quorvi: ")), qPrintable(result.err));
    QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    QFile::remove(serviceFile);
    QVERIFY(test::PrivateSessionBus::reload(control));
    QDBusConnection::disconnectFromBus(QStringLiteral("control-failed"));
}

void DBusEntryTest::lookupWithoutASessionBusFails()
{
    QTemporaryDir dir;
    // A socket path in an empty directory: the address is well formed, but nothing listens there.
    const QByteArray nowhere = "unix:path=" + dir.filePath(QStringLiteral("no-bus")).toUtf8();
    const Finished result = lookup({QStringLiteral("apple")}, nowhere);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.startsWith(QLatin1String("quorvi: cannot reach the D-Bus session bus")),
             qPrintable(result.err));

    // The tray itself runs on without its entry.
    const Finished probe = run(QStringLiteral(QUORVI_DBUS_PROBE), {}, nowhere);
    // 3 is the probe's own code for a claim without a bus.
    QCOMPARE(probe.exitCode, 3);
    QVERIFY2(probe.out.startsWith(QLatin1String("nobus no D-Bus session bus")), qPrintable(probe.out));
}

QTEST_GUILESS_MAIN(DBusEntryTest)
#include "tst_dbusentry.moc"
