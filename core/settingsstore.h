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
    // Each key with its default applied, for views to bind to; every write
    // goes through the store and announces that key's own signal.
    Q_PROPERTY(QString nativeLanguage READ nativeLanguage WRITE setNativeLanguage NOTIFY nativeLanguageChanged)
    Q_PROPERTY(bool autoSave READ autoSave WRITE setAutoSave NOTIFY autoSaveChanged)
    Q_PROPERTY(bool autoPopup READ autoPopup WRITE setAutoPopup NOTIFY autoPopupChanged)
    Q_PROPERTY(QString theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(qint64 hotkeyKeyCode READ hotkeyKeyCode NOTIFY hotkeyKeyCodeChanged)
    Q_PROPERTY(qint64 hotkeyModifiers READ hotkeyModifiers NOTIFY hotkeyModifiersChanged)
    Q_PROPERTY(bool launchAtLoginConfigured READ launchAtLoginConfigured WRITE setLaunchAtLoginConfigured NOTIFY
                   launchAtLoginConfiguredChanged)
    Q_PROPERTY(bool accessibilityPromptShown READ accessibilityPromptShown WRITE setAccessibilityPromptShown NOTIFY
                   accessibilityPromptShownChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)
    // Practice: how many new words join the reviews a day, the recall the
    // scheduler aims for, and the daily reminder.
    Q_PROPERTY(int practiceNewPerDay READ practiceNewPerDay WRITE setPracticeNewPerDay NOTIFY practiceNewPerDayChanged)
    Q_PROPERTY(double desiredRetention READ desiredRetention WRITE setDesiredRetention NOTIFY desiredRetentionChanged)
    Q_PROPERTY(bool practiceReminder READ practiceReminder WRITE setPracticeReminder NOTIFY practiceReminderChanged)
    Q_PROPERTY(int practiceReminderHour READ practiceReminderHour WRITE setPracticeReminderHour NOTIFY
                   practiceReminderHourChanged)
    // The flash-card program: recall cards in exports, and saved words sent
    // to its add-on as they are saved.
    Q_PROPERTY(bool ankiRecallCards READ ankiRecallCards WRITE setAnkiRecallCards NOTIFY ankiRecallCardsChanged)
    Q_PROPERTY(
        bool ankiSendSavedWords READ ankiSendSavedWords WRITE setAnkiSendSavedWords NOTIFY ankiSendSavedWordsChanged)
    Q_PROPERTY(QString ankiConnectUrl READ ankiConnectUrl NOTIFY ankiConnectUrlChanged)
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
    static constexpr const char *kAutomaticallyChecksForUpdates = "automaticallyChecksForUpdates";
    static constexpr const char *kPracticeNewPerDay = "practiceNewPerDay";
    static constexpr const char *kDesiredRetention = "desiredRetention";
    static constexpr const char *kPracticeReminder = "practiceReminder";
    static constexpr const char *kPracticeReminderHour = "practiceReminderHour";
    // The local day ("yyyy-MM-dd") the reminder last showed.
    static constexpr const char *kPracticeReminderShownDay = "practiceReminderShownDay";
    static constexpr const char *kAnkiRecallCards = "ankiRecallCards";
    static constexpr const char *kAnkiSendSavedWords = "ankiSendSavedWords";
    static constexpr const char *kAnkiConnectUrl = "ankiConnectUrl";

    static constexpr const char *kDefaultNativeLanguage = "Mongolian";
    static constexpr qint64 kDefaultHotkeyKeyCode = 2;         // the D key
    static constexpr qint64 kDefaultHotkeyModifiers = 0x80000; // Option (Alt)
    static constexpr int kDefaultPracticeNewPerDay = 20;
    static constexpr int kMaxPracticeNewPerDay = 500;
    static constexpr int kDefaultPracticeReminderHour = 19;
    static constexpr const char *kDefaultAnkiConnectUrl = "http://127.0.0.1:8765";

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
    std::optional<double> doubleValue(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // The settings with their defaults applied.
    QString nativeLanguage() const;
    bool autoSave() const;
    bool autoPopup() const;
    QString theme() const;
    qint64 hotkeyKeyCode() const;
    qint64 hotkeyModifiers() const;
    bool launchAtLoginConfigured() const;
    bool accessibilityPromptShown() const;
    bool automaticallyChecksForUpdates() const;
    // Out-of-range stored values are brought into range rather than
    // dropped: a hand-edited 0.99 still means "as much recall as allowed".
    int practiceNewPerDay() const;
    double desiredRetention() const;
    bool practiceReminder() const;
    int practiceReminderHour() const;
    bool ankiRecallCards() const;
    bool ankiSendSavedWords() const;
    // The stored address when it is an accepted one, else the default.
    QString ankiConnectUrl() const;
    // Only plain HTTP to this machine: the words go nowhere else.
    static bool isAcceptedAnkiConnectUrl(const QString &url);

    void setNativeLanguage(const QString &language);
    void setAutoSave(bool on);
    void setAutoPopup(bool on);
    void setTheme(const QString &theme);
    void setLaunchAtLoginConfigured(bool configured);
    void setAccessibilityPromptShown(bool shown);
    void setAutomaticallyChecksForUpdates(bool on);
    void setPracticeNewPerDay(int count);
    void setDesiredRetention(double retention);
    void setPracticeReminder(bool on);
    void setPracticeReminderHour(int hour);
    void setAnkiRecallCards(bool on);
    void setAnkiSendSavedWords(bool on);
    // False, and nothing stored, for an address that is not accepted.
    bool setAnkiConnectUrl(const QString &url);

signals:
    void valueChanged(const QString &key);
    void nativeLanguageChanged();
    void autoSaveChanged();
    void autoPopupChanged();
    void themeChanged();
    void hotkeyKeyCodeChanged();
    void hotkeyModifiersChanged();
    void launchAtLoginConfiguredChanged();
    void accessibilityPromptShownChanged();
    void automaticallyChecksForUpdatesChanged();
    void practiceNewPerDayChanged();
    void desiredRetentionChanged();
    void practiceReminderChanged();
    void practiceReminderHourChanged();
    void ankiRecallCardsChanged();
    void ankiSendSavedWordsChanged();
    void ankiConnectUrlChanged();

private:
    void save();
    void announce(const QString &key);

    QString m_path;
    QString m_loadError;
    QJsonObject m_values;
};

} // namespace quorvi
