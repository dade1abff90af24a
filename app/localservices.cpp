/*
 * Asks over HTTP whether the local server answers, and starts one when it does not. The blocking
 * ensureRunning starts a detached process that lives on, while ensureRunningAsChild awaits its
 * steps and keeps the process in m_child, which the two stop methods and the destructor end. Both
 * probe first, then start the program, then poll until the server answers, exits or runs out of
 * time. Each attempt resets m_error and m_startedPid before it begins.
 */
#include "localservices.h"

#include "errors.h"
#include "httptransport.h"
#include "paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <QCoroProcess>
#include <QCoroTimer>

#include <chrono>

#include <csignal>
#include <sys/prctl.h>

namespace quorvi {

namespace {

// The detached server is not our child, and the process that adopts it may
// never reap it: a zombie counts as gone.
bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The line has the form "42 (name) S ...", and the name may itself hold spaces or parentheses.
    // Searching from the end finds the true closing one: in "42 (a) b) Z 1" the state letter Z
    // stands two characters after it.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}

} // namespace

LocalServices::LocalServices(Options options, HttpTransport &transport)
    : m_options(std::move(options))
    , m_transport(&transport)
{}

LocalServices::~LocalServices()
{
    stopChild();
}

void LocalServices::stopChild()
{
    if (!m_child)
        return;
    // Blocks the calling thread for up to about four seconds: three for a polite end, one more
    // after the kill.
    if (m_child->state() != QProcess::NotRunning) {
        m_child->terminate();
        if (!m_child->waitForFinished(3000)) {
            m_child->kill();
            m_child->waitForFinished(1000);
        }
    }
    m_child.reset();
}

QCoro::Task<> LocalServices::stopChildAsync()
{
    // Taken out first: nothing of this object is touched once the wait has
    // begun, and a second call finds nothing to stop.
    std::unique_ptr<QProcess> child = std::move(m_child);
    if (!child || child->state() == QProcess::NotRunning)
        co_return;
    child->terminate();
    // The process object is owned by the coroutine's own frame, so it stays alive across both
    // waits and is destroyed when the coroutine ends.
    if (!co_await qCoro(*child).waitForFinished(3000)) {
        child->kill();
        co_await qCoro(*child).waitForFinished(1000);
    }
}

QCoro::Task<bool> LocalServices::isHealthyAsync(int timeoutMs)
{
    try {
        // The health answer is a word or two.
        const HttpReply reply = co_await m_transport->send(QByteArrayLiteral("GET"),
                                                           QNetworkRequest(m_options.healthUrl), {}, timeoutMs, 4096);
        // Any status but 200 counts as not ready, as does a ServiceError from the transport; other
        // exceptions pass through to the caller.
        co_return reply.status == 200;
    } catch (const ServiceError &) {
        co_return false;
    }
}

QCoro::Task<bool> LocalServices::ensureRunningAsChild()
{
    m_error.clear();
    m_startedPid = 0;
    // When a server already answers, m_startedPid stays 0 and no process is started.
    if (co_await isHealthyAsync(1000))
        co_return true;
    if (m_options.program.isEmpty()) {
        m_error = QStringLiteral("the local services are not running and quorvi-server was not found");
        co_return false;
    }
    // Reached only after a failed probe, so a child left from an earlier attempt that does not
    // answer is ended before its replacement starts.
    stopChild();
    m_child = std::make_unique<QProcess>();
    m_child->setProgram(m_options.program);
    m_child->setArguments(m_options.arguments);
    // The child goes with us, even when we are killed outright.
    m_child->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    if (!m_options.logFile.isEmpty()) {
        // QProcess does not create missing directories for its output file, so this has to come
        // before the start.
        QDir().mkpath(QFileInfo(m_options.logFile).absolutePath());
        m_child->setStandardOutputFile(m_options.logFile, QIODevice::Append);
        m_child->setStandardErrorFile(m_options.logFile, QIODevice::Append);
    }
    m_child->start();
    // Awaited: the tray and the windows go on while the system starts it.
    QPointer<QProcess> child = m_child.get();
    const bool started = co_await qCoro(*child).waitForStarted(5000);
    // m_error stays empty here, since a stop is not a failed start.
    if (!child)
        co_return false; // stopped meanwhile
    if (!started) {
        m_error = QStringLiteral("could not start %1: %2").arg(m_options.program, m_child->errorString());
        m_child.reset();
        co_return false;
    }
    m_startedPid = m_child->processId();

    // It may have to build its dictionary cache first.
    const QDeadlineTimer deadline(m_options.startTimeoutMs);
    // The time limit is tested between rounds only, so a probe already under way can overrun it by
    // up to its own second.
    while (!deadline.hasExpired()) {
        if (co_await isHealthyAsync(1000))
            co_return true;
        // The pointer is tested first because a stop during the await above leaves m_child empty.
        if (!m_child || m_child->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("quorvi-server exited at start; see %1").arg(m_options.logFile);
            co_return false;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
    // The process is not stopped here, so a later call may find it ready. The seconds are a
    // whole-number division: 20000 ms reads as 20, 1500 ms as 1.
    m_error = QStringLiteral("quorvi-server did not answer within %1 s; see %2")
                  .arg(m_options.startTimeoutMs / 1000)
                  .arg(m_options.logFile);
    co_return false;
}

LocalServices::Options LocalServices::forConfig(const HostingConfig &config)
{
    const QUrl define(config.defineUrl);
    Options options;
    // The leading slash replaces the whole path: /v1/define becomes /healthz on the same host and
    // port.
    options.healthUrl = define.resolved(QUrl(QStringLiteral("/healthz")));
    options.program = findServerProgram();
    // The server is told to listen where defineUrl points, with the default local port when the
    // URL names none.
    const QString listen =
        QStringLiteral("%1:%2").arg(define.host()).arg(define.port(HostingConfig::kDefaultLocalPort));
    options.arguments = {QStringLiteral("--listen"), listen};
    options.logFile = dataDir() + QStringLiteral("/server.log");
    return options;
}

QString LocalServices::findServerProgram()
{
    const QString here = QCoreApplication::applicationDirPath();
    // The first executable match wins: the installed place, then the build tree, then PATH. The
    // result is empty when none has it, which the ensure methods report as not found.
    for (const QString &candidate :
         {here + QStringLiteral("/quorvi-server"), here + QStringLiteral("/../server/quorvi-server")}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("quorvi-server"));
}

bool LocalServices::isHealthy(int timeoutMs)
{
    // Waits in a nested event loop, so other events of this thread may be handled before it
    // returns.
    return QCoro::waitFor(isHealthyAsync(timeoutMs));
}

bool LocalServices::ensureRunning()
{
    m_error.clear();
    m_startedPid = 0;
    if (isHealthy(1000))
        return true;
    if (m_options.program.isEmpty()) {
        m_error = QStringLiteral("the local services are not running and quorvi-server was not found");
        return false;
    }

    // This object only carries the settings: a detached process does not belong to it and survives
    // its destruction on return.
    QProcess process;
    process.setProgram(m_options.program);
    process.setArguments(m_options.arguments);
    if (!m_options.logFile.isEmpty()) {
        QDir().mkpath(QFileInfo(m_options.logFile).absolutePath());
        process.setStandardOutputFile(m_options.logFile, QIODevice::Append);
        process.setStandardErrorFile(m_options.logFile, QIODevice::Append);
    }
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        m_error = QStringLiteral("could not start %1: %2").arg(m_options.program, process.errorString());
        return false;
    }
    m_startedPid = pid;

    // Poll until it answers; it may have to build its dictionary cache first.
    const QDeadlineTimer deadline(m_options.startTimeoutMs);
    while (!deadline.hasExpired()) {
        // Health is asked before the pid, so if another server answers at that address the result
        // is true even though ours has exited.
        if (isHealthy(1000))
            return true;
        // QProcess does not follow a detached process, so its end is read from the system by pid.
        if (!isAlive(pid)) {
            m_error = QStringLiteral("quorvi-server exited at start; see %1").arg(m_options.logFile);
            return false;
        }
        QThread::msleep(50);
    }
    m_error = QStringLiteral("quorvi-server did not answer within %1 s; see %2")
                  .arg(m_options.startTimeoutMs / 1000)
                  .arg(m_options.logFile);
    return false;
}

} // namespace quorvi
