#pragma once

#include "accessibility.h"
#include "ankisender.h"
#include "authservice.h"
#include "desktopintegration.h"
#include "firestoreservice.h"
#include "hotkeyservice.h"
#include "launchatlogin.h"
#include "settingsstore.h"
#include "updatechecker.h"
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace quorvi {

// The settings' state, for the settings tab of the popover and for the
// settings window: the shortcut and its recorder, launch at login,
// automatic saving, the Look up button, the translation language, the
// accessibility switch and the update checks. It reads the settings each
// time a view of it comes on screen; every change goes through the settings
// store (or the service that keeps it) at once.
class SettingsState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the settings' state")
    Q_PROPERTY(QString hotkeyDisplay READ hotkeyDisplay NOTIFY hotkeyDisplayChanged)
    Q_PROPERTY(bool isRecordingHotkey READ isRecordingHotkey NOTIFY isRecordingHotkeyChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool autoSave READ autoSave WRITE setAutoSave NOTIFY autoSaveChanged)
    // The local settings themselves, for the practice rows, which bind to
    // the store's own properties.
    Q_PROPERTY(QObject *store READ store CONSTANT)
    Q_PROPERTY(bool autoPopup READ autoPopup WRITE setAutoPopup NOTIFY autoPopupChanged)
    Q_PROPERTY(QString nativeLanguage READ nativeLanguage WRITE setNativeLanguage NOTIFY nativeLanguageChanged)
    Q_PROPERTY(QStringList languages READ languages CONSTANT)
    Q_PROPERTY(bool accessibilityEnabled READ accessibilityEnabled NOTIFY accessibilityEnabledChanged)
    Q_PROPERTY(QString accessibilityCaption READ accessibilityCaption NOTIFY accessibilityEnabledChanged)
    // What the desktop lacks for the shortcut and the card's place: empty
    // when nothing; the action's button, empty when there is none.
    Q_PROPERTY(QString desktopCaption READ desktopCaption NOTIFY desktopIntegrationChanged)
    Q_PROPERTY(QString desktopActionLabel READ desktopActionLabel NOTIFY desktopIntegrationChanged)
    Q_PROPERTY(bool desktopActionBusy READ desktopActionBusy NOTIFY desktopIntegrationChanged)
    Q_PROPERTY(bool hasUpdater READ hasUpdater CONSTANT)
    Q_PROPERTY(quorvi::UpdateChecker *updater READ updater CONSTANT)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    // Anki: saved words sent through its add-on, and what happened last.
    Q_PROPERTY(bool hasAnki READ hasAnki NOTIFY ankiChanged)
    Q_PROPERTY(bool ankiSendSavedWords READ ankiSendSavedWords WRITE setAnkiSendSavedWords NOTIFY ankiChanged)
    Q_PROPERTY(bool ankiRecallCards READ ankiRecallCards WRITE setAnkiRecallCards NOTIFY ankiChanged)
    Q_PROPERTY(QString ankiStatus READ ankiStatus NOTIFY ankiChanged)
public:
    // `settings` and `hotkeys` are required. Without `launchAtLogin` the
    // switch stays off. The settings window passes neither updater nor
    // vault store nor account service: it then has no update section and
    // keeps a language change local. Nothing is owned.
    SettingsState(SettingsStore *settings, HotkeyService *hotkeys, LaunchAtLogin *launchAtLogin,
                  UpdateChecker *updater = nullptr, FirestoreService *vault = nullptr, AuthService *auth = nullptr,
                  QObject *parent = nullptr);
    ~SettingsState() override;

    // The accessibility switch follows `state` from now on, and "Grant
    // Accessibility Access" asks it, without waiting for the bus. Without
    // one the switch is read when the settings appear. Not owned.
    void setAccessibility(AccessibilityState *state);
    // The desktop's offer follows `integration` from now on. Not owned; may
    // be null.
    void setDesktopIntegration(DesktopIntegration *integration);
    // The sender behind the Anki switch and its status line. Not owned; may
    // be null (no Anki section).
    void setAnki(AnkiSender *sender);

    bool hasAnki() const { return m_anki != nullptr; }
    bool ankiSendSavedWords() const { return m_settings && m_settings->ankiSendSavedWords(); }
    // Turning it on sends what waits at once.
    void setAnkiSendSavedWords(bool on);
    bool ankiRecallCards() const { return m_settings && m_settings->ankiRecallCards(); }
    void setAnkiRecallCards(bool on);
    QString ankiStatus() const;

    QString hotkeyDisplay() const;
    bool isRecordingHotkey() const { return m_recording; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    // Turns the autostart entry on or off; when that fails the switch stays
    // where it was (and says so, so that a view put back in place).
    void setLaunchAtLogin(bool on);
    bool autoSave() const { return m_autoSave; }
    QObject *store() const;
    void setAutoSave(bool on);
    bool autoPopup() const { return m_autoPopup; }
    void setAutoPopup(bool on);
    QString nativeLanguage() const { return m_nativeLanguage; }
    // Stores the language, and with a signed-in user also sends it to the
    // user's statistics document without waiting for the answer.
    void setNativeLanguage(const QString &language);
    QStringList languages() const;
    bool accessibilityEnabled() const { return m_accessibilityEnabled; }
    QString accessibilityCaption() const;
    QString desktopCaption() const;
    QString desktopActionLabel() const;
    bool desktopActionBusy() const;
    bool hasUpdater() const { return m_updater != nullptr; }
    UpdateChecker *updater() const { return m_updater; }
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecks; }
    void setAutomaticallyChecksForUpdates(bool on);
    bool canCheckForUpdates() const;

    // A view of the settings came on screen: the settings are read again,
    // the accessibility switch asked, the recorder left off.
    Q_INVOKABLE void appeared();
    // It went: a recording in progress ends.
    Q_INVOKABLE void disappeared();
    // A click on the shortcut chip: the next accepted key press anywhere in
    // the application becomes the shortcut; Escape alone ends it.
    Q_INVOKABLE void startRecordingHotkey();
    // "Grant Accessibility Access": switches the desktop's accessibility
    // bus on.
    Q_INVOKABLE void grantAccessibility();
    // The desktop offer's button.
    Q_INVOKABLE void runDesktopAction();
    Q_INVOKABLE void checkForUpdates();

    static QString accessibilityOffCaption()
    {
        return QStringLiteral("Required to read selected text from other apps.");
    }
    static QString accessibilityOnCaption()
    {
        return QStringLiteral("Accessibility is on: Quorvi can read selected text from other apps.");
    }

signals:
    void hotkeyDisplayChanged();
    void isRecordingHotkeyChanged();
    void launchAtLoginChanged();
    void autoSaveChanged();
    void autoPopupChanged();
    void nativeLanguageChanged();
    void accessibilityEnabledChanged();
    void desktopIntegrationChanged();
    void automaticallyChecksForUpdatesChanged();
    void canCheckForUpdatesChanged();
    void ankiChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setRecording(bool recording);
    void setAccessibilityEnabled(bool enabled);

    QPointer<SettingsStore> m_settings;
    QPointer<HotkeyService> m_hotkeys;
    LaunchAtLogin *m_launchAtLoginService;
    QPointer<UpdateChecker> m_updater;
    QPointer<FirestoreService> m_vault;
    QPointer<AuthService> m_auth;
    QPointer<AccessibilityState> m_accessibility;
    QPointer<DesktopIntegration> m_integration;
    QPointer<AnkiSender> m_anki;

    bool m_recording = false;
    bool m_launchAtLogin = false;
    bool m_autoSave = true;
    bool m_autoPopup = true;
    QString m_nativeLanguage;
    bool m_accessibilityEnabled = false;
    bool m_automaticallyChecks = true;
};

} // namespace quorvi
