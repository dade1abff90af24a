#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace quorvi::test {

// A private D-Bus session bus whose only activatable services are the
// service files a test puts into serviceDir(), so that no daemon of the
// real desktop is ever started. Tests connect to it by address(); nothing
// here touches the process's own session bus.
class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        if (!m_root.isValid())
            throw std::runtime_error("no temporary directory");
        QDir().mkpath(serviceDir());
        const QString config = m_root.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   m_root.path().toUtf8() + "</listen><auth>EXTERNAL</auth><servicedir>" + serviceDir().toUtf8() +
                   "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        m_bus.setProcessChannelMode(QProcess::SeparateChannels);
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted())
            throw std::runtime_error("dbus-daemon did not start");
        while (!m_bus.canReadLine() && m_bus.waitForReadyRead(10000)) {
        }
        m_address = m_bus.readLine().trimmed();
        if (m_address.isEmpty())
            throw std::runtime_error("dbus-daemon printed no address");
    }

    ~PrivateSessionBus()
    {
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }

    QByteArray address() const { return m_address; }
    QString serviceDir() const { return m_root.filePath(QStringLiteral("services")); }

    // A new connection of this process to the bus, under its own name.
    QDBusConnection connect(const QString &name) const
    {
        return QDBusConnection::connectToBus(QString::fromUtf8(m_address), name);
    }

    // Makes the bus read serviceDir() again after a test changed it.
    static bool reload(QDBusConnection bus)
    {
        const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    QTemporaryDir m_root;
    QProcess m_bus;
    QByteArray m_address;
};

} // namespace quorvi::test
