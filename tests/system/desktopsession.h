#pragma once

// Helpers for tests that run inside the headless desktop session: other
// applications as real processes, and the X server's own view of them.

#include "x11connection.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTest>

#include <memory>

namespace quorvi::test {

// Runs a command to the end while the event loop keeps running (the test
// process may own a selection another client asks for meanwhile).
inline QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForStarted();
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 10000)
        QTest::qWait(5);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

inline bool xdotool(const QStringList &arguments)
{
    int code = -1;
    run(QStringLiteral("xdotool"), arguments, &code);
    return code == 0;
}

// The window's rectangle on screen as the X server reports it (top-left
// origin), from xwininfo.
inline QRect serverGeometry(quint64 window)
{
    const QString info = QString::fromUtf8(run(QStringLiteral("xwininfo"), {"-id", QString::number(window)}));
    auto field = [&](const char *name) {
        const int at = info.indexOf(QLatin1String(name));
        return at < 0 ? -1 : info.mid(at + int(qstrlen(name))).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:"));
}

// The text fixture as "another application", driven through its stdin.
class TextFixture
{
public:
    explicit TextFixture(const QStringList &arguments = {})
    {
        m_process.setProgram(QStringLiteral(QUORVI_TEXT_FIXTURE));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~TextFixture()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }

    // Waits for the window to be shown; its X window id.
    quint64 waitReady()
    {
        const QString line = waitLine(QStringLiteral("ready "));
        m_window = line.section(QLatin1Char(' '), 1, 1).toULongLong();
        return m_window;
    }
    quint64 window() const { return m_window; }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

    void command(const QString &line)
    {
        m_process.write((line + QLatin1Char('\n')).toUtf8());
        waitLine(QStringLiteral("ok"));
    }
    QRect fieldGeometry()
    {
        m_process.write("geometry\n");
        const QStringList parts = waitLine(QStringLiteral("geometry ")).split(QLatin1Char(' '));
        return QRect(parts.value(1).toInt(), parts.value(2).toInt(), parts.value(3).toInt(), parts.value(4).toInt());
    }
    // Every "copied ..." line printed so far.
    QStringList copies() const { return m_copies; }
    // Every "key ..." line printed so far: the keys that reached the field.
    QStringList keys() const { return m_keys; }
    void pump() { readLines(); }

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
            if (line.startsWith(QLatin1String("copied ")))
                m_copies.append(line.mid(7));
            else if (line.startsWith(QLatin1String("key ")))
                m_keys.append(line.mid(4));
            else
                m_lines.append(line);
        }
    }
    QString waitLine(const QString &prefix)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 15000) {
            readLines();
            for (int i = 0; i < m_lines.size(); ++i) {
                if (m_lines[i].startsWith(prefix))
                    return m_lines.takeAt(i);
            }
            m_process.waitForReadyRead(20);
            QCoreApplication::processEvents();
        }
        qWarning() << "fixture did not answer" << prefix;
        return {};
    }

    QProcess m_process;
    quint64 m_window = 0;
    QStringList m_lines;
    QStringList m_copies;
    QStringList m_keys;
};

// Activates a window and waits until the window manager reports it active.
inline bool activate(X11Connection &x11, quint64 window)
{
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        if (x11.activeWindow() == window)
            return true;
        QTest::qWait(10);
    }
    return false;
}

} // namespace quorvi::test
