/*
 * Follows one D-Bus property and caches it, so that reading it costs no bus call. The constructor
 * subscribes first and then asks; change signals, a new owner of the service name and finished
 * switches lead to `setTrusted`, directly or through `refresh`. Switching only sends a request and
 * leaves the cached state to what the bus says afterwards. The free functions at the end use
 * blocking calls instead and share only the message builders and the reply check.
 */
#include "accessibility.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QVariant>

namespace quorvi {

namespace {

constexpr int kTimeoutMs = 1000;

const QString kService = QStringLiteral("org.a11y.Bus");
const QString kPath = QStringLiteral("/org/a11y/bus");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatus = QStringLiteral("org.a11y.Status");
const QString kEnabled = QStringLiteral("IsEnabled");

QDBusMessage getEnabled()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    get << kStatus << kEnabled;
    return get;
}

QDBusMessage setEnabledMessage(bool enabled)
{
    QDBusMessage set = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Set"));
    // The Set method takes its value as a variant. The QDBusVariant wrapper gives the signature
    // "ssv"; a bare boolean would go out as "ssb".
    set << kStatus << kEnabled << QVariant::fromValue(QDBusVariant(enabled));
    return set;
}

// A Get answer holds the value wrapped in a variant; anything but a boolean
// true is "off".
bool enabledIn(const QDBusMessage &reply)
{
    // Errors and timeouts arrive as messages of another type and so count as off too.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    return value.typeId() == QMetaType::Bool && value.toBool();
}

} // namespace

AccessibilityState::AccessibilityState(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        // Without a bus there will be no answer, so off is final. No signal is needed, as nobody
        // can be connected during construction.
        m_known = true;
        return;
    }
    // Subscribed before the first `refresh`, so that a change made while the question is on its
    // way is not missed.
    m_bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(statusChanged(QString, QVariantMap, QStringList)));
    // The bus launcher may start after us or go away with the session's
    // accessibility: ask again whenever its name changes hands.
    auto *watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                if (newOwner.isEmpty())
                    setTrusted(false);
                else
                    refresh();
            });
    refresh();
}

AccessibilityState::~AccessibilityState() = default;

void AccessibilityState::refresh()
{
    // Only the newest answer counts: an older one may predate a change.
    const quint64 serial = ++m_refreshes;
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(getEnabled(), kTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, serial] {
        call->deleteLater();
        // With two calls out, serials 1 and 2, the answer to 1 is dropped even if it arrives last.
        if (serial != m_refreshes)
            return;
        // Set before `m_known`, so a listener of `knownChanged` already reads the answered value.
        setTrusted(enabledIn(call->reply()));
        if (!m_known) {
            m_known = true;
            emit knownChanged();
        }
    });
}

void AccessibilityState::statusChanged(const QString &interface, const QVariantMap &changed,
                                       const QStringList &invalidated)
{
    // The signal can also report other interfaces at the same path.
    if (interface != kStatus)
        return;
    if (changed.contains(kEnabled)) {
        const QVariant value = changed.value(kEnabled);
        setTrusted(value.typeId() == QMetaType::Bool && value.toBool());
        ++m_refreshes; // an answer still on its way is older than this
    } else if (invalidated.contains(kEnabled)) {
        refresh();
    }
}

void AccessibilityState::setTrusted(bool trusted)
{
    // The exchange returns the old value, so only a real change emits.
    if (m_trusted.exchange(trusted) == trusted)
        return;
    emit trustedChanged(trusted);
}

void AccessibilityState::request()
{
    setEnabled(true);
}

void AccessibilityState::revoke()
{
    setEnabled(false);
}

void AccessibilityState::setEnabled(bool enabled)
{
    if (!m_bus.isConnected())
        return;
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(setEnabledMessage(enabled), kTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call] {
        call->deleteLater();
        // The change signal normally says it first; a launcher that does
        // not send one is asked.
        refresh();
    });
}

bool isAccessibilityTrusted()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    return enabledIn(bus.call(getEnabled(), QDBus::Block, kTimeoutMs));
}

bool requestAccessibilityTrust()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QDBusMessage reply = bus.call(setEnabledMessage(true), QDBus::Block, kTimeoutMs);
    // An accepted request is not enough: the status is read back, in a second blocking call with
    // its own timeout.
    return reply.type() == QDBusMessage::ReplyMessage && isAccessibilityTrusted();
}

bool revokeAccessibilityTrust()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // Says only that the switch was accepted; the status is not read back.
    return bus.call(setEnabledMessage(false), QDBus::Block, kTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

} // namespace quorvi
