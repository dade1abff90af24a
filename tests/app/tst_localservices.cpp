/*
 * Checks how a local server is launched, probed for health and stopped, partly with real child
 * processes and partly against a transport that only records requests. main takes the server
 * program's path from the command line and stores it in a global before Qt Test runs, because the
 * tests that launch the real program read it there. Tests that start something take a free port
 * and a temporary directory of their own, so they stay off the default port. The coroutine
 * wrappers report through bool pointers, which lets a test slot keep the event loop turning while
 * a start or stop is under way.
 */
#include "localservices.h"
#include "recordingtransport.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <csignal>

using namespace quorvi;

namespace {

// Filled by main before the tests run; empty until then.
QString serverProgram;

// Lets an ordinary test slot start a coroutine without being one itself. The result is written
// before the done flag, so once done is true the value in running can be read. Both pointers must
// outlive the coroutine, which goes on after the caller drops the returned task.
QCoro::Task<> startInto(LocalServices *services, bool *running, bool *done)
{
    *running = co_await services->ensureRunningAsChild();
    *done = true;
}

QCoro::Task<> stopInto(LocalServices *services, bool *done)
{
    co_await services->stopChildAsync();
    *done = true;
}

// Binding to port 0 makes the system choose an unused port. The probe closes on return, which
// leaves that number for the server under test to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class LocalServicesTest : public QObject
{
    Q_OBJECT
private slots:
    void startsTheServerOnceAndReusesIt();
    void reportsAServerThatCannotStart();
    void defaultsPointAtTheLocalConfiguration();
    void aChildThatHangsHoldsNothingUp();
    void theHealthCheckIsOneSmallGet();

private:
    HttpTransport m_transport;
};

void LocalServicesTest::startsTheServerOnceAndReusesIt()
{
    QTemporaryDir dir;
    const quint16 port = freePort();
    const HostingConfig config = HostingConfig::localDefaults(port);
    LocalServices::Options options = LocalServices::forConfig(config);
    options.program = serverProgram;
    // Appended, not assigned: forConfig has already put --listen and the address there, and the
    // server needs them to come up on this port.
    options.arguments << QStringLiteral("--data-dir") << dir.filePath(QStringLiteral("data"))
                      << QStringLiteral("--lookup-cache") << QStringLiteral("off");
    options.logFile = dir.filePath(QStringLiteral("server.log"));
    QCOMPARE(options.healthUrl, QUrl(QStringLiteral("http://127.0.0.1:%1/healthz").arg(port)));

    LocalServices first(options, m_transport);
    // Nothing may answer on the port yet. If something did, ensureRunning would reuse it and the
    // pid check below would fail.
    QVERIFY(!first.isHealthy(500));
    QVERIFY2(first.ensureRunning(), qPrintable(first.error()));
    QVERIFY(first.startedPid() > 0);
    // Stops the server on every way out, a failed check included. It is armed only after the pid
    // is known to be positive, since kill with pid 0 would signal the test's own process group.
    // Being declared after first, it runs while first still exists.
    const auto stop = qScopeGuard([&] { ::kill(static_cast<pid_t>(first.startedPid()), SIGTERM); });
    QVERIFY(first.isHealthy(1000));

    // A second launch finds it running and starts nothing.
    LocalServices second(options, m_transport);
    QVERIFY(second.ensureRunning());
    // A pid of 0 means that this object launched nothing itself.
    QCOMPARE(second.startedPid(), 0);
}

void LocalServicesTest::reportsAServerThatCannotStart()
{
    QTemporaryDir dir;
    LocalServices::Options options = LocalServices::forConfig(HostingConfig::localDefaults(freePort()));
    options.logFile = dir.filePath(QStringLiteral("server.log"));

    options.program = dir.filePath(QStringLiteral("no-such-program"));
    LocalServices missing(options, m_transport);
    QVERIFY(!missing.ensureRunning());
    QVERIFY2(missing.error().contains(QStringLiteral("could not start")), qPrintable(missing.error()));

    // A server that refuses its arguments exits; that is reported, not waited out.
    options.program = serverProgram;
    options.arguments = {QStringLiteral("--no-such-flag")};
    // A minute is far longer than a refusal takes, so the error must come from noticing the exit
    // and not from the timeout.
    options.startTimeoutMs = 60000;
    LocalServices refused(options, m_transport);
    QVERIFY(!refused.ensureRunning());
    QVERIFY2(refused.error().contains(QStringLiteral("exited")), qPrintable(refused.error()));
}

void LocalServicesTest::defaultsPointAtTheLocalConfiguration()
{
    const auto options = LocalServices::forConfig(HostingConfig::localDefaults());
    QCOMPARE(options.healthUrl, QUrl(QStringLiteral("http://127.0.0.1:47815/healthz")));
    QCOMPARE(options.arguments, (QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:47815")}));
}

void LocalServicesTest::aChildThatHangsHoldsNothingUp()
{
    QTemporaryDir dir;
    LocalServices::Options options = LocalServices::forConfig(HostingConfig::localDefaults(freePort()));
    options.logFile = dir.filePath(QStringLiteral("server.log"));
    // A server that never answers and ignores TERM, as a hung one would.
    options.program = QStringLiteral("/bin/sh");
    // An ignored signal stays ignored across exec, so sleep does not react to TERM either. The
    // assignment also drops the --listen arguments, which sh could not use.
    options.arguments = {QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 30")};
    options.startTimeoutMs = 300;
    LocalServices services(options, m_transport);
    int ticks = 0;
    QTimer timer;
    // Ticks are counted only while the event loop runs, so they measure whether a start or stop
    // blocks it.
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(10);

    // Starts out true, so the check below proves that the coroutine really wrote false.
    bool running = true;
    bool started = false;
    startInto(&services, &running, &started);
    QTRY_VERIFY_WITH_TIMEOUT(started, 10000);
    QVERIFY(!running);
    QVERIFY2(services.error().contains(QStringLiteral("did not answer")), qPrintable(services.error()));

    // TERM goes unheard: KILL follows after three seconds, all of which the
    // event loop runs through.
    const int before = ticks;
    bool stopped = false;
    stopInto(&services, &stopped);
    // The call must come back while the child is still alive; a stop that blocked until the end
    // would already have set the flag.
    QVERIFY(!stopped);
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
    // Three seconds at one tick per 10 ms give about 300. Asking for 100 leaves room for a slow
    // machine, while a blocked loop would give next to none.
    QVERIFY2(ticks - before >= 100, qPrintable(QString::number(ticks - before)));
    // Stopping again has nothing left to do.
    bool again = false;
    stopInto(&services, &again);
    // Checked without waiting: with no child left, the coroutine must finish before stopInto
    // returns.
    QVERIFY(again);
}

void LocalServicesTest::theHealthCheckIsOneSmallGet()
{
    const LocalServices::Options options = LocalServices::forConfig(HostingConfig::localDefaults(47999));
    test::RecordingTransport transport;
    LocalServices services(options, transport);
    // Three replies for four calls. The third has a good status, but its 5000 bytes are more than
    // the 4096 allowed below, so status alone must not decide. The fourth call finds the list used
    // up.
    transport.replies = {{200, "ok"}, {503, "starting"}, {200, QByteArray(5000, 'x')}};
    QVERIFY(services.isHealthy(700));
    QVERIFY(!services.isHealthy(700)); // not ready yet
    QVERIFY(!services.isHealthy(700)); // not a health answer
    QVERIFY(!services.isHealthy(700)); // nobody there
    QCOMPARE(transport.requests.size(), 4);
    for (const auto &request : std::as_const(transport.requests)) {
        QCOMPARE(request.verb, QByteArray("GET"));
        QCOMPARE(request.request.url(), QUrl(QStringLiteral("http://127.0.0.1:47999/healthz")));
        QCOMPARE(request.timeoutMs, 700);
        QVERIFY(request.maxBodyBytes <= 4096);
    }
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        qCritical("usage: tst_localservices PATH-TO-quorvi-server");
        return 2;
    }
    serverProgram = QString::fromLocal8Bit(argv[1]);
    QStringList args = QCoreApplication::arguments();
    // Qt Test would take the path for the name of a test function. With "tst PATH -v2" it gets
    // "tst -v2".
    args.removeAt(1);
    LocalServicesTest test;
    return QTest::qExec(&test, args);
}

#include "tst_localservices.moc"
