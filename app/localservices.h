#pragma once

#include "hostingconfig.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <memory>

class QProcess;

namespace quorvi {

class HttpTransport;

// Makes sure the local stand-in services answer before the application uses
// them: reuses a quorvi-server that is already running, or starts one that
// outlives this process (the next launch reuses it).
class LocalServices
{
public:
    struct Options {
        QUrl healthUrl;        // GET answers 200 once the server is ready
        QString program;       // the quorvi-server executable
        QStringList arguments; // passed to it
        QString logFile;       // its standard output and error, appended
        int startTimeoutMs = 20000;
    };

    // `transport` is the application's one HTTP client; it outlives this.
    LocalServices(Options options, HttpTransport &transport);
    ~LocalServices();
    LocalServices(const LocalServices &) = delete;
    LocalServices &operator=(const LocalServices &) = delete;

    // The options that fit a configuration without a hosting file.
    static Options forConfig(const HostingConfig &config);
    // quorvi-server beside this executable, in the build tree, or on PATH.
    static QString findServerProgram();

    // True when a server answers; false with `error()` set otherwise.
    bool ensureRunning();
    // The same without blocking the event loop, for the tray application: a
    // server it has to start is its child, stopped with stopChild() or when
    // this object goes; one that was already running is left alone.
    QCoro::Task<bool> ensureRunningAsChild();
    // Stops the child server, if one was started (TERM, then KILL), waiting
    // for it to end.
    void stopChild();
    // The same, awaited: the event loop runs while the server finishes what
    // it is writing.
    QCoro::Task<> stopChildAsync();

    QString error() const { return m_error; }
    // The process started by ensureRunning, or 0 when one was already there.
    qint64 startedPid() const { return m_startedPid; }

    // Whether the health URL answers 200 within `timeoutMs`.
    bool isHealthy(int timeoutMs);
    QCoro::Task<bool> isHealthyAsync(int timeoutMs);

private:
    Options m_options;
    HttpTransport *m_transport;
    QString m_error;
    qint64 m_startedPid = 0;
    std::unique_ptr<QProcess> m_child;
};

} // namespace quorvi
