#pragma once

#include "clientservices.h"
#include "hostingconfig.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

class QQuickView;
class QSystemTrayIcon;

namespace quorvi {

class AccessibilityState;
class Appearance;
class AudioService;
class DefinitionPanelController;
class GlobalInputMonitor;
class HotkeyService;
class LocalServices;
class LookupButtonController;
class MouseWatcher;
class PopoverController;
class PopoverState;
class PracticeState;
class PracticeReminder;
class QuorviDBusService;
class SelectionMonitorService;
class SelectionReader;
class Autostart;
class LaunchAtLogin;
class SettingsState;
class UpdateChecker;
class Platform;
class ViewEngine;

// The tray application: owns every long-lived service for the whole life of
// the process, runs the start-up sequence, and turns the shortcut, mouse
// selections, the Look up button, the tray and the D-Bus entry into lookups.
class AppController : public QObject
{
    Q_OBJECT
public:
    struct Options {
        HostingConfig config;
        // settings.json; empty keeps the settings in memory.
        QString settingsPath;
        // Keep the sign-in in the desktop's Secret Service.
        bool useSecretStore = true;
        // Start quorvi-server as a child when the local services do not
        // answer (only without a hosting file).
        bool startLocalServer = true;
        QString version;
        QString build;
    };

    // `platform` is the session's, made once at start; `dbus` is the D-Bus
    // entry, already on the bus (it may have calls waiting). Neither is
    // owned; both outlive this object.
    AppController(Options options, Platform &platform, QuorviDBusService *dbus, QObject *parent = nullptr);
    ~AppController() override;

    // The start-up sequence; `started` follows.
    QCoro::Task<> start();
    bool isStarted() const { return m_started; }

    // The tray icon's action: opens or closes the popover.
    void togglePopover();
    void showPopover();
    void openSettingsWindow();
    // The D-Bus entry's DefineInQuorvi: the panel for `text` by the pointer,
    // with no sign-in check and no length limit.
    void defineInQuorvi(const QString &text);
    // The shortcut handler: reads the selection and looks it up.
    QCoro::Task<> handleHotkey();
    // A mouse selection noticed by the selection monitor.
    void handleSelectionDetected(const QString &text, std::optional<QRectF> bounds);
    // A click on the Look up button.
    void handleLookupButton(const QString &text, std::optional<QRectF> bounds);
    // The alert that offers to switch the desktop's accessibility on.
    void showAccessibilityAlert();
    // Hides every window at once, lets the local server finish, then ends
    // the event loop.
    QCoro::Task<> quit();

    // For tests and benchmarks.
    ClientServices &services() { return *m_services; }
    SettingsStore &settings() { return m_services->settings(); }
    AuthService &auth() { return m_services->auth(); }
    DefinitionPanelController *panelController() const { return m_panelController.get(); }
    LookupButtonController *lookupButton() const { return m_lookupButton.get(); }
    PopoverController *popover() const { return m_popover.get(); }
    QSystemTrayIcon *trayIcon() const { return m_tray.get(); }
    QMenu *trayMenu() const { return m_trayMenu.get(); }
    HotkeyService *hotkeyService() const { return m_hotkeyService.get(); }
    SelectionMonitorService *selectionMonitor() const { return m_selectionMonitor.get(); }
    QQuickView *settingsWindow() const { return m_settingsWindow.get(); }
    PopoverState *popoverState() const { return m_popoverState.get(); }
    PracticeState *practiceState() const { return m_practiceState.get(); }
    PracticeReminder *practiceReminder() const { return m_practiceReminder.get(); }
    // The popover on its Practice tab.
    void openPractice();
    QMessageBox *accessibilityAlert() const { return m_accessibilityAlert; }
    // The first start's offer of what the desktop lacks, while it shows.
    QMessageBox *desktopAlert() const { return m_desktopAlert; }
    LocalServices *localServices() const { return m_localServices.get(); }
    AccessibilityState *accessibility() const;
    // Replaces the accessibility check (tests of the untrusted paths).
    void setTrustCheck(std::function<bool()> check) { m_trustCheck = std::move(check); }

signals:
    void started();
    void accessibilityAlertShown();
    void desktopIntegrationOffered();
    // The shortcut handler finished with this outcome: "toast", "panel",
    // "popover", "alert", or "superseded" when a newer press took over (for
    // tests and benchmarks).
    void hotkeyHandled(const QString &outcome);

private:
    void applyFirstRunLanguage();
    void createTray();
    void createPopover();
    void createPractice();
    // The tray's "Practice (N due)", its tooltip and the D-Bus count.
    void showDueCount();
    void createPanelController();
    void wireTriggers();
    void configureLaunchAtLogin();
    void connectDBusEntry();
    void promptForAccessibilityOnce();
    void offerDesktopIntegrationOnce();
    void showUpdateNotice(const QString &version, const QUrl &page);
    bool isTrusted() const;
    std::optional<QRectF> trayIconGeometry() const;

    Options m_options;
    QPointer<QuorviDBusService> m_dbus;
    bool m_started = false;
    // D-Bus requests that arrived before the panel existed.
    QStringList m_pendingDefines;
    bool m_pendingActivate = false;
    bool m_pendingSelectionLookup = false;
    std::function<bool()> m_trustCheck;
    // Each shortcut press supersedes the ones before: their reads, still
    // under way, then open nothing.
    quint64 m_hotkeyGeneration = 0;
    bool m_quitting = false;

    Platform &m_platform;

    // In construction order.
    std::unique_ptr<PopoverController> m_popover;
    std::unique_ptr<ClientServices> m_services;
    std::unique_ptr<AudioService> m_audio;
    std::unique_ptr<HotkeyService> m_hotkeyService;
    std::unique_ptr<SelectionMonitorService> m_selectionMonitor;
    std::unique_ptr<ViewEngine> m_views;
    std::unique_ptr<Appearance> m_appearance;
    std::unique_ptr<LookupButtonController> m_lookupButton;
    std::unique_ptr<DefinitionPanelController> m_panelController;
    std::unique_ptr<UpdateChecker> m_updater;

    std::unique_ptr<LocalServices> m_localServices;
    std::unique_ptr<GlobalInputMonitor> m_popoverInput;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<Autostart> m_autostart;
    std::unique_ptr<LaunchAtLogin> m_launchAtLogin;
    std::unique_ptr<PopoverState> m_popoverState;
    std::unique_ptr<PracticeState> m_practiceState;
    std::unique_ptr<PracticeReminder> m_practiceReminder;
    QPointer<QAction> m_practiceAction;
    std::unique_ptr<SettingsState> m_settingsState;
    std::unique_ptr<SettingsState> m_windowSettingsState;
    std::unique_ptr<QQuickView> m_settingsWindow;
    QPointer<QMessageBox> m_accessibilityAlert;
    QPointer<QMessageBox> m_desktopAlert;
};

} // namespace quorvi
