/*
 * Stands between the settings views and the services behind them. Some values are kept as copies
 * (automatic saving, the popup, the language, launch at login, accessibility, update checks):
 * appeared() refreshes them, and their setters return early when nothing changes. Others, such as
 * the Anki switches and the shortcut's text, are read from their service on each call, and that
 * service's signal is forwarded as this object's own. Recording a shortcut puts an event filter on
 * the whole application, which setRecording() installs and removes.
 */
#include "settingsstate.h"

#include "accessibility.h"
#include "authservice.h"
#include "firestoreservice.h"
#include "hotkeyservice.h"
#include "languages.h"
#include "launchatlogin.h"
#include "settingsstore.h"
#include "updatechecker.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

namespace quorvi {

SettingsState::SettingsState(SettingsStore *settings, HotkeyService *hotkeys, LaunchAtLogin *launchAtLogin,
                             UpdateChecker *updater, FirestoreService *vault, AuthService *auth, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_hotkeys(hotkeys)
    , m_launchAtLoginService(launchAtLogin)
    , m_updater(updater)
    , m_vault(vault)
    , m_auth(auth)
    , m_nativeLanguage(QString::fromLatin1(SettingsStore::kDefaultNativeLanguage))
{
    if (m_hotkeys)
        connect(m_hotkeys, &HotkeyService::displayStringChanged, this, &SettingsState::hotkeyDisplayChanged);
    if (m_updater) {
        connect(m_updater, &UpdateChecker::canCheckForUpdatesChanged, this, &SettingsState::canCheckForUpdatesChanged);
    }
    if (m_settings) {
        connect(m_settings, &SettingsStore::ankiSendSavedWordsChanged, this, &SettingsState::ankiChanged);
        connect(m_settings, &SettingsStore::ankiRecallCardsChanged, this, &SettingsState::ankiChanged);
        m_autoSave = m_settings->autoSave();
        m_autoPopup = m_settings->autoPopup();
        m_nativeLanguage = m_settings->nativeLanguage();
    }
    // The launch service is held by a plain pointer, unlike the others, so it must live at least
    // as long as this object. Having none counts as off.
    m_launchAtLogin = m_launchAtLoginService && m_launchAtLoginService->isEnabled();
}

SettingsState::~SettingsState()
{
    // Takes the application-wide filter out if a recording is still running.
    setRecording(false);
}

void SettingsState::setAccessibility(AccessibilityState *state)
{
    if (m_accessibility)
        disconnect(m_accessibility, nullptr, this, nullptr);
    m_accessibility = state;
    // With no state the switch keeps its last value until appeared() asks the desktop.
    if (!state)
        return;
    connect(state, &AccessibilityState::trustedChanged, this, &SettingsState::setAccessibilityEnabled);
    // The signal tells of later changes, so the present value is fetched once here.
    setAccessibilityEnabled(state->trusted());
}

void SettingsState::setDesktopIntegration(DesktopIntegration *integration)
{
    if (m_integration)
        disconnect(m_integration, nullptr, this, nullptr);
    m_integration = integration;
    if (integration)
        connect(integration, &DesktopIntegration::changed, this, &SettingsState::desktopIntegrationChanged);
    // Caption, label and busy flag are read through the pointer, so swapping or clearing it can
    // change all three.
    emit desktopIntegrationChanged();
}

QString SettingsState::desktopCaption() const
{
    return m_integration ? m_integration->caption() : QString();
}

QString SettingsState::desktopActionLabel() const
{
    return m_integration ? m_integration->actionLabel() : QString();
}

bool SettingsState::desktopActionBusy() const
{
    return m_integration && m_integration->busy();
}

void SettingsState::runDesktopAction()
{
    if (m_integration)
        m_integration->act();
}

QString SettingsState::hotkeyDisplay() const
{
    return m_hotkeys ? m_hotkeys->displayString() : QString();
}

void SettingsState::appeared()
{
    setRecording(false);
    // The copies are assigned directly, not through the setters: those would write the value just
    // read back to the store, and setNativeLanguage() would send it to the user's document as
    // well.
    if (m_settings) {
        const bool autoSave = m_settings->autoSave();
        if (autoSave != m_autoSave) {
            m_autoSave = autoSave;
            emit autoSaveChanged();
        }
        const bool autoPopup = m_settings->autoPopup();
        if (autoPopup != m_autoPopup) {
            m_autoPopup = autoPopup;
            emit autoPopupChanged();
        }
        const QString language = m_settings->nativeLanguage();
        if (language != m_nativeLanguage) {
            m_nativeLanguage = language;
            emit nativeLanguageChanged();
        }
    }
    const bool launches = m_launchAtLoginService && m_launchAtLoginService->isEnabled();
    if (launches != m_launchAtLogin) {
        m_launchAtLogin = launches;
        emit launchAtLoginChanged();
    }
    // With a state object its signal keeps the switch current; without one the desktop is asked
    // here.
    if (!m_accessibility)
        setAccessibilityEnabled(isAccessibilityTrusted());
    if (m_updater) {
        // The copy starts as true and the constructor does not read it, so the updater's own
        // choice is first known here.
        const bool automatic = m_updater->automaticallyChecksForUpdates();
        if (automatic != m_automaticallyChecks) {
            m_automaticallyChecks = automatic;
            emit automaticallyChecksForUpdatesChanged();
        }
    }
}

void SettingsState::disappeared()
{
    setRecording(false);
}

void SettingsState::setLaunchAtLogin(bool on)
{
    if (on == m_launchAtLogin) {
        return;
    }
    // Without a service `done` is false, so the switch stays where it was.
    const bool done =
        m_launchAtLoginService && (on ? m_launchAtLoginService->enable() : m_launchAtLoginService->disable());
    if (done)
        m_launchAtLogin = on;
    // Announced either way: a switch the user flipped goes back when the
    // entry could not be changed.
    emit launchAtLoginChanged();
}

QObject *SettingsState::store() const
{
    return m_settings;
}

void SettingsState::setAutoSave(bool on)
{
    if (on == m_autoSave)
        return;
    m_autoSave = on;
    if (m_settings)
        m_settings->setAutoSave(on);
    emit autoSaveChanged();
}

void SettingsState::setAutoPopup(bool on)
{
    if (on == m_autoPopup)
        return;
    m_autoPopup = on;
    if (m_settings)
        m_settings->setAutoPopup(on);
    emit autoPopupChanged();
}

void SettingsState::setNativeLanguage(const QString &language)
{
    // An unchanged language ends here, so it causes no write to the user's document either.
    if (language == m_nativeLanguage)
        return;
    m_nativeLanguage = language;
    if (m_settings)
        m_settings->setNativeLanguage(language);
    emit nativeLanguageChanged();
    // By now the change is stored locally and announced; without a vault, an account service or a
    // signed-in user it stays local.
    if (m_vault && m_auth && m_auth->user()) {
        // Fire and forget: the vault store logs its own failure.
        m_vault->updateUserSetting(m_auth->user()->uid, QString::fromLatin1(SettingsStore::kNativeLanguage), language);
    }
}

QStringList SettingsState::languages() const
{
    return translationLanguages();
}

QString SettingsState::accessibilityCaption() const
{
    return m_accessibilityEnabled ? accessibilityOnCaption() : accessibilityOffCaption();
}

void SettingsState::setAccessibilityEnabled(bool enabled)
{
    if (enabled == m_accessibilityEnabled)
        return;
    m_accessibilityEnabled = enabled;
    emit accessibilityEnabledChanged();
}

void SettingsState::grantAccessibility()
{
    if (m_accessibility) {
        m_accessibility->request(); // the switch moves when the bus says so
        return;
    }
    requestAccessibilityTrust();
    // No signal reports the outcome on this path, so the answer is read back at once. If access
    // comes later, the next appeared() picks it up.
    setAccessibilityEnabled(isAccessibilityTrusted());
}

void SettingsState::setAutomaticallyChecksForUpdates(bool on)
{
    if (on == m_automaticallyChecks)
        return;
    m_automaticallyChecks = on;
    if (m_updater)
        m_updater->setAutomaticallyChecksForUpdates(on);
    emit automaticallyChecksForUpdatesChanged();
}

bool SettingsState::canCheckForUpdates() const
{
    return m_updater && m_updater->canCheckForUpdates();
}

void SettingsState::checkForUpdates()
{
    if (m_updater && m_updater->canCheckForUpdates())
        m_updater->checkForUpdates();
}

void SettingsState::startRecordingHotkey()
{
    setRecording(true);
}

void SettingsState::setRecording(bool recording)
{
    // Lets appeared(), disappeared() and the destructor end a recording without knowing whether
    // one runs, and keeps a second start from installing the filter or announcing the change
    // again.
    if (recording == m_recording)
        return;
    m_recording = recording;
    // The recorder sees every key press of the application while it records,
    // before any window or field does; otherwise it is not there at all.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (recording)
            app->installEventFilter(this);
        else
            app->removeEventFilter(this);
    }
    emit isRecordingHotkeyChanged();
}

bool SettingsState::eventFilter(QObject *watched, QEvent *event)
{
    // A key press reaches its window first and then the window's items; it
    // is judged once, at the window.
    if (!m_recording || event->type() != QEvent::KeyPress || !qobject_cast<QWindow *>(watched) || !m_hotkeys)
        return false;
    // An accepted or cancelling key ends the recording and is swallowed by the returned true, so
    // it does not also act in the window. A key passed on goes its normal way and the recording
    // continues.
    switch (m_hotkeys->recordKeyEvent(*static_cast<QKeyEvent *>(event))) {
    case HotkeyService::RecordResult::Accepted:
    case HotkeyService::RecordResult::Cancelled:
        setRecording(false);
        return true;
    case HotkeyService::RecordResult::PassedOn:
        break;
    }
    return false;
}

void SettingsState::setAnki(AnkiSender *sender)
{
    if (m_anki)
        disconnect(m_anki, nullptr, this, nullptr);
    m_anki = sender;
    if (m_anki)
        connect(m_anki, &AnkiSender::statusChanged, this, &SettingsState::ankiChanged);
    // hasAnki and ankiStatus depend on the sender, so views must read them again, also when it
    // becomes null.
    emit ankiChanged();
}

void SettingsState::setAnkiSendSavedWords(bool on)
{
    if (!m_settings || on == ankiSendSavedWords())
        return;
    // No signal is emitted here: the store's change signal reaches ankiChanged through the
    // constructor's connection. The setting is stored before the queue is sent; turning it off
    // leaves the queue alone.
    m_settings->setAnkiSendSavedWords(on);
    if (on && m_anki && m_anki->waiting() > 0)
        m_anki->sendQueue();
}

void SettingsState::setAnkiRecallCards(bool on)
{
    if (m_settings && on != ankiRecallCards())
        m_settings->setAnkiRecallCards(on);
}

QString SettingsState::ankiStatus() const
{
    if (!m_anki)
        return {};
    // The sender's own message comes first; the general text, chosen by the switch, shows while
    // there is none.
    if (!m_anki->status().isEmpty())
        return m_anki->status();
    return ankiSendSavedWords() ? QStringLiteral("Each word you save goes to Anki (with AnkiConnect) too.")
                                : QStringLiteral("Adds your saved words to Anki through the AnkiConnect add-on.");
}

} // namespace quorvi
