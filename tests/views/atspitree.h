#pragma once

// This process's windows as a screen reader sees them: the elements its
// accessibility bridge publishes on the desktop's accessibility bus
// (AT-SPI), read over a connection of their own. The bridge answers on this
// thread, so every call waits by running the event loop.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>
#include <QtTest>

#include <functional>
#include <optional>
#include <utility>

namespace quorvi::test {

class AtSpiTree
{
public:
    using Node = std::pair<QString, QString>; // bus name, object path

    AtSpiTree()
        : m_bus(QDBusConnection::connectToBus(address(), QStringLiteral("quorvi-test-atspi")))
    {}
    ~AtSpiTree() { QDBusConnection::disconnectFromBus(QStringLiteral("quorvi-test-atspi")); }

    bool isConnected() const { return m_bus.isConnected(); }

    // "role name" of every element of this process's application whose
    // name is not empty, e.g. "heading serendipity", "push button Pronounce".
    QStringList elements()
    {
        QStringList found;
        const std::optional<Node> app = ownApplication();
        if (!app)
            return found;
        std::function<void(const Node &, int)> walk = [&](const Node &node, int depth) {
            if (depth > 60)
                return;
            const QString name = call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                      {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")})
                                     .value(0)
                                     .value<QDBusVariant>()
                                     .variant()
                                     .toString();
            const QString role = call(node, kAccessible, QStringLiteral("GetRoleName")).value(0).toString();
            if (!name.isEmpty())
                found.append(role + QLatin1Char(' ') + name);
            for (const Node &child : children(node))
                walk(child, depth + 1);
        };
        walk(*app, 0);
        return found;
    }

private:
    static inline const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

    static QString address()
    {
        const QDBusReply<QString> reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        return reply.isValid() ? reply.value() : QString();
    }

    // Waits for the answer with the event loop running, so that this
    // process's own bridge can give it.
    QList<QVariant> call(const Node &node, const QString &interface, const QString &method,
                         const QList<QVariant> &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(node.first, node.second, interface, method);
        message.setArguments(arguments);
        QDBusPendingCallWatcher watcher(m_bus.asyncCall(message, 2000));
        if (!QTest::qWaitFor([&] { return watcher.isFinished(); }, 3000) || watcher.isError())
            return {};
        return watcher.reply().arguments();
    }

    QList<Node> children(const Node &node)
    {
        QList<Node> found;
        const QList<QVariant> reply = call(node, kAccessible, QStringLiteral("GetChildren"));
        if (reply.isEmpty())
            return found;
        const QDBusArgument argument = reply.first().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString service;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> service >> path;
            argument.endStructure();
            found.append({service, path.path()});
        }
        argument.endArray();
        return found;
    }

    // Among the applications the registry knows, the one of this process.
    std::optional<Node> ownApplication()
    {
        const Node registry{QStringLiteral("org.a11y.atspi.Registry"),
                            QStringLiteral("/org/a11y/atspi/accessible/root")};
        for (const Node &app : children(registry)) {
            const QList<QVariant> pid =
                call({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {app.first});
            if (!pid.isEmpty() && pid.first().toLongLong() == QCoreApplication::applicationPid())
                return app;
        }
        return std::nullopt;
    }

    QDBusConnection m_bus;
};

} // namespace quorvi::test
