#include "accessibility.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace quorvi {

namespace {

constexpr int kTimeoutMs = 1000;

QDBusMessage busCall(const QString &interface, const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), interface,
                                          method);
}

bool setEnabled(bool enabled)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage set = busCall(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(enabled));
    const QDBusMessage reply = bus.call(set, QDBus::Block, kTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

bool isAccessibilityTrusted()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QDBusMessage address =
        bus.call(busCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")), QDBus::Block, kTimeoutMs);
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().value(0).toString().isEmpty())
        return false;
    QDBusMessage get = busCall(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    return value.typeId() == QMetaType::Bool && value.toBool();
}

bool requestAccessibilityTrust()
{
    return setEnabled(true) && isAccessibilityTrusted();
}

bool revokeAccessibilityTrust()
{
    return setEnabled(false);
}

} // namespace quorvi
