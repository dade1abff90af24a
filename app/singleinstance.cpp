/*
 * Makes one process per session the owner of Quorvi's bus name and has later ones defer to it. The
 * steps keep a fixed order: export the object, request the name and, if that is refused, withdraw
 * the export and send Activate to the owner. The caller reads the outcome from Result: a role, an
 * exit status and a message that stays empty on success.
 */
#include "singleinstance.h"

#include "dbusservice.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace quorvi {

namespace {
// Upper bound for the blocking Activate call. An owner that hangs holds this process for about ten
// seconds, and the timeout then arrives as an ErrorMessage.
constexpr int kActivateTimeoutMs = 10000;
}

SingleInstance::Result SingleInstance::claim(QuorviDBusService *service, QDBusConnection bus)
{
    if (!bus.isConnected())
        return {Role::NoBus, 0,
                QStringLiteral("no D-Bus session bus (%1); Quorvi runs without its D-Bus entry and "
                               "without the one-instance check")
                    .arg(bus.lastError().message())};
    const QString path = QString::fromLatin1(QuorviDBusService::kObjectPath);
    if (!bus.registerObject(path, service, QDBusConnection::ExportScriptableSlots))
        return {Role::NoBus, 0, QStringLiteral("cannot export %1 on the session bus").arg(path)};

    // DontQueueService turns a taken name into an immediate refusal. With a place in the queue,
    // this process could become the owner after it had already decided to exit.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        QString::fromLatin1(QuorviDBusService::kServiceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return {Role::Primary, 0, {}};
    bus.unregisterObject(path);
    if (!reply.isValid())
        return {Role::NoBus, 0,
                QStringLiteral("cannot own %1 on the session bus: %2")
                    .arg(QLatin1String(QuorviDBusService::kServiceName), reply.error().message())};

    QDBusMessage activate =
        QDBusMessage::createMethodCall(QString::fromLatin1(QuorviDBusService::kServiceName), path,
                                       QString::fromLatin1(QuorviDBusService::kInterface), QStringLiteral("Activate"));
    // The name has an owner; never start yet another instance for this.
    activate.setAutoStartService(false);
    const QDBusMessage answer = bus.call(activate, QDBus::Block, kActivateTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage)
        return {Role::Secondary, 1,
                QStringLiteral("Quorvi is already running but did not answer: %1").arg(answer.errorMessage())};
    return {Role::Secondary, 0, {}};
}

} // namespace quorvi
