#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace quorvi {

// The local settings: one JSON file under $XDG_CONFIG_HOME/quorvi/ that keeps
// each value's type (booleans stay booleans, integers stay integers), so a
// reader can tell a stored integer from a stored string and fall back to the
// default as the settings rules require.
class SettingsStore : public QObject
{
    Q_OBJECT
public:
    // Keys and defaults of the local settings.
    static constexpr const char *kNativeLanguage = "nativeLanguage";
    static constexpr const char *kAutoSave = "autoSave";
    static constexpr const char *kAutoPopup = "autoPopup";
    static constexpr const char *kTheme = "theme";
    static constexpr const char *kHotkeyKeyCode = "hotkeyKeyCode";
    static constexpr const char *kHotkeyModifiers = "hotkeyModifiers";
    static constexpr const char *kLaunchAtLoginConfigured = "launchAtLoginConfigured";
    static constexpr const char *kAccessibilityPromptShown = "accessibilityPromptShown";

    static constexpr const char *kDefaultNativeLanguage = "Mongolian";
    static constexpr qint64 kDefaultHotkeyKeyCode = 2;         // the D key
    static constexpr qint64 kDefaultHotkeyModifiers = 0x80000; // Option (Alt)

    // An empty path keeps everything in memory (tests, or a read-only home).
    explicit SettingsStore(const QString &path, QObject *parent = nullptr);

    static QString defaultPath();

    QString path() const { return m_path; }
    // The one-line reason the file could not be used, if it could not.
    QString loadError() const { return m_loadError; }

    bool contains(const QString &key) const;
    QVariant value(const QString &key) const; // invalid when absent
    // Typed reads: nothing when the key is missing or holds another type.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> intValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // The settings with their defaults applied.
    QString nativeLanguage() const;
    bool autoSave() const;
    bool autoPopup() const;

signals:
    void valueChanged(const QString &key);

private:
    void save();

    QString m_path;
    QString m_loadError;
    QJsonObject m_values;
};

} // namespace quorvi
