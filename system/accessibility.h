#pragma once

#include <QDBusConnection>
#include <QObject>

#include <atomic>

namespace quorvi {

// Whether the desktop's accessibility bus is on, so that other applications'
// text can be read: the bus answers and its "IsEnabled" status is true.
// Followed through the bus's own change signal and its owner coming and
// going; nothing here ever waits for the bus, so it may be asked on every
// key press and mouse release.
class AccessibilityState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool trusted READ trusted NOTIFY trustedChanged)
    Q_PROPERTY(bool known READ known NOTIFY knownChanged)
public:
    explicit AccessibilityState(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~AccessibilityState() override;

    // False until the bus has answered. Safe to call from any thread.
    bool trusted() const { return m_trusted.load(std::memory_order_relaxed); }
    // The bus has answered at least once (or is known to be absent).
    bool known() const { return m_known; }

    // Switches the bus on (the desktop's counterpart of granting the
    // permission) or off; `trusted` follows once the bus says so.
    void request();
    void revoke();

signals:
    void trustedChanged(bool trusted);
    void knownChanged();

private slots:
    void statusChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void refresh();
    void setEnabled(bool enabled);
    void setTrusted(bool trusted);

    QDBusConnection m_bus;
    std::atomic<bool> m_trusted{false};
    bool m_known = false;
    quint64 m_refreshes = 0;
};

// The same question and switches, answered while the caller waits (up to a
// second each). For command-line tools and tests that set the desktop up;
// the application asks an AccessibilityState.
bool isAccessibilityTrusted();
bool requestAccessibilityTrust();
bool revokeAccessibilityTrust();

} // namespace quorvi
