#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;
class QDBusVariant;

namespace quorvi {

// Light or dark, as the desktop prefers: the colour scheme of the XDG desktop
// portal's settings, followed live; where no portal answers or it has no
// preference, the lightness of the application palette's window colour. The
// portal is only ever asked asynchronously: until it answers, the palette
// decides.
class Appearance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)
public:
    // The portal's values of "color-scheme".
    enum class ColorScheme {
        NoPreference = 0,
        Dark = 1,
        Light = 2,
    };
    Q_ENUM(ColorScheme)

    static constexpr int kPortalTimeoutMs = 5000;

    // Asks the portal on the session bus.
    explicit Appearance(QObject *parent = nullptr);
    Appearance(const QDBusConnection &bus, QObject *parent = nullptr);
    ~Appearance() override;

    bool isDark() const { return m_dark; }
    // What the portal said last; nothing while it has not answered, after it
    // failed to, or after it left the bus.
    std::optional<ColorScheme> portalColorScheme() const { return m_portalScheme; }
    // Whether the portal's first answer, or the lack of one, has come in.
    bool isSettled() const { return m_settled; }

    // The value of a portal reply or signal: Settings version 1 wraps it in
    // two variants, later versions and the signal in one. Anything but 1 or
    // 2 is no preference.
    static ColorScheme colorSchemeFromPortalValue(const QVariant &value);

signals:
    void darkChanged();
    void settled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void readFromPortal();
    void readFinished(QDBusPendingCallWatcher *call, quint64 generation);
    void settle();
    void update();

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    std::optional<ColorScheme> m_portalScheme;
    // Every news from the portal counts up; a reply older than the latest
    // news is stale.
    quint64 m_generation = 0;
    bool m_settled = false;
    bool m_dark = false;
};

} // namespace quorvi
