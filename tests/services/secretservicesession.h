#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

// From libsecret; its header clashes with Qt's keywords.
extern "C" void secret_service_disconnect(void);

namespace quorvi::test {

// A private desktop session for the Secret Service: its own HOME and runtime
// directory, its own D-Bus session bus (without service activation, so no
// daemon of the real desktop is ever started), and gnome-keyring-daemon
// unlocked with a test password. Must be created before the first D-Bus use
// of the process: the environment it sets is read once.
class SecretServiceSession
{
public:
    explicit SecretServiceSession(bool withKeyring = true)
    {
        if (!m_root.isValid())
            throw std::runtime_error("no temporary directory");
        const QString runtime = m_root.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(home());
        qputenv("HOME", home().toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        qputenv("XDG_DATA_HOME", (home() + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home() + QStringLiteral("/.cache")).toUtf8());

        const QString config = m_root.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   runtime.toUtf8() +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();

        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted())
            throw std::runtime_error("dbus-daemon did not start");
        while (!m_bus.canReadLine() && m_bus.waitForReadyRead(10000)) {
        }
        const QByteArray address = m_bus.readLine().trimmed();
        if (address.isEmpty())
            throw std::runtime_error("dbus-daemon printed no address");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        if (withKeyring)
            startKeyring();
    }

    ~SecretServiceSession()
    {
        stopKeyring();
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }

    QString home() const { return m_root.filePath(QStringLiteral("home")); }

    void startKeyring()
    {
        m_keyring = std::make_unique<QProcess>();
        m_keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_keyring->start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_keyring->waitForStarted())
            throw std::runtime_error("gnome-keyring-daemon did not start");
        m_keyring->write("test");
        m_keyring->closeWriteChannel();
        QDeadlineTimer deadline(20000);
        while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(
                   QStringLiteral("org.freedesktop.secrets")) &&
               !deadline.hasExpired())
            QTest::qWait(20);
        if (deadline.hasExpired())
            throw std::runtime_error("the Secret Service never appeared on the bus");
        // The unlocked login keyring becomes the default collection, as on a
        // desktop; otherwise storing would wait for a prompt nobody answers.
        QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                               QStringLiteral("org.freedesktop.Secret.Service"));
        const QDBusMessage reply = service.call(
            QStringLiteral("SetAlias"), QStringLiteral("default"),
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))));
        if (reply.type() == QDBusMessage::ErrorMessage)
            throw std::runtime_error("cannot make the login keyring the default: " +
                                     reply.errorMessage().toStdString());
    }

    // Takes the Secret Service away mid-test, as a crashed or stopped
    // keyring would.
    void stopKeyring()
    {
        if (!m_keyring)
            return;
        m_keyring->terminate();
        m_keyring->waitForFinished(5000);
        m_keyring.reset();
        QDeadlineTimer deadline(10000);
        while (
            QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")) &&
            !deadline.hasExpired())
            QTest::qWait(20);
        // libsecret keeps its connection to the service it saw first.
        secret_service_disconnect();
    }

private:
    QTemporaryDir m_root;
    QProcess m_bus;
    std::unique_ptr<QProcess> m_keyring;
};

} // namespace quorvi::test
