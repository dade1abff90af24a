#include "appcontroller.h"

#include "accessibility.h"
#include "appearance.h"
#include "audioservice.h"
#include "autostart.h"
#include "clock.h"
#include "coordinates.h"
#include "dbusservice.h"
#include "definitionpanelcontroller.h"
#include "globalinputmonitor.h"
#include "hotkeyservice.h"
#include "languages.h"
#include "launchatlogin.h"
#include "localservices.h"
#include "lookupbuttoncontroller.h"
#include "lookuptext.h"
#include "platform.h"
#include "popovercontroller.h"
#include "popoverstate.h"
#include "practicereminder.h"
#include "practicestate.h"
#include "selectionmonitorservice.h"
#include "selectionreader.h"
#include "settingsstate.h"
#include "stdoutlog.h"
#include "updatechecker.h"
#include "viewengine.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QQuickView>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

namespace quorvi {

namespace {

const char *const kAlertTitle = "Accessibility Permission Required";
// The desktop's offer (an extension to turn on, a shortcut to add) was made
// at a first start; the settings keep it.
const QString kDesktopPromptShown = QStringLiteral("desktopIntegrationPromptShown");
const char *const kAlertText = "Quorvi needs Accessibility access to read selected text from other apps.\n\n"
                               "Click \"Open Settings\" to turn on the desktop's accessibility support, found in:\n"
                               "Settings > Accessibility\n\n"
                               "Applications that were already running may need a restart before Quorvi can read them.";

// The desktop's accessibility settings, where one is installed.
const QList<QStringList> kAccessibilitySettings = {
    {QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")},
    {QStringLiteral("systemsettings"), QStringLiteral("kcm_access")},
    {QStringLiteral("systemsettings5"), QStringLiteral("kcm_access")},
    {QStringLiteral("cinnamon-settings"), QStringLiteral("universal-access")},
    {QStringLiteral("mate-at-properties")},
    {QStringLiteral("xfce4-accessibility-settings")},
};

// Runs `work` on the main thread's next turn, as long as `context` lives.
template<typename F> void schedule(QObject *context, F &&work)
{
    QTimer::singleShot(0, context, std::forward<F>(work));
}

} // namespace

AppController::AppController(Options options, Platform &platform, QuorviDBusService *dbus, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_dbus(dbus)
    , m_platform(platform)
{
    // Requests may already be waiting on the bus: keep them until the panel
    // exists (start-up step 10 replays them).
    connectDBusEntry();

    // What the views are drawn with: the one QML engine and the desktop's
    // light or dark preference.
    m_views = std::make_unique<ViewEngine>();
    m_appearance = std::make_unique<Appearance>();
    m_popoverInput = m_platform.createInputMonitor();
    m_popover = std::make_unique<PopoverController>(m_views.get(), m_popoverInput.get());
    m_services = std::make_unique<ClientServices>(m_options.config, m_options.settingsPath, m_options.useSecretStore);
    applyFirstRunLanguage();
    m_audio = std::make_unique<AudioService>();
    m_hotkeyService = std::make_unique<HotkeyService>(&settings(), &m_platform.hotkeyBackend());
    m_selectionMonitor = std::make_unique<SelectionMonitorService>(&settings(), &m_platform.selectionReader(),
                                                                   &m_platform.selectionGestures());
    // Asked on every mouse release: answers that are followed, never waited
    // for.
    m_selectionMonitor->setTrustCheck([this] { return isTrusted(); });
    m_selectionMonitor->setFrontmostWindowClass([this] { return m_platform.frontmostWindowClass(); });
    m_lookupButton =
        std::make_unique<LookupButtonController>(m_views.get(), m_appearance.get(), m_platform.createInputMonitor());
    m_updater = std::make_unique<UpdateChecker>(QUrl(m_options.config.updateFeedUrl), m_options.version, &settings(),
                                                m_services->transport());
}

AppController::~AppController()
{
    // The windows go before the state objects their views draw.
    m_settingsWindow.reset();
    m_popover.reset();
    if (m_selectionMonitor)
        m_selectionMonitor->stopMonitoring();
    if (m_lookupButton)
        m_lookupButton->dismiss();
    if (m_panelController)
        m_panelController->dismiss();
}

bool AppController::isTrusted() const
{
    return m_trustCheck ? m_trustCheck() : m_platform.accessibility().trusted();
}

AccessibilityState *AppController::accessibility() const
{
    return &m_platform.accessibility();
}

void AppController::applyFirstRunLanguage()
{
    // A German desktop gets German translations from its first lookup; the
    // built-in default stands for everyone else (English included).
    if (settings().contains(QString::fromLatin1(SettingsStore::kNativeLanguage)))
        return;
    if (const auto language = desktopTranslationLanguage())
        settings().setNativeLanguage(*language);
}

QCoro::Task<> AppController::start()
{
    QPointer<AppController> self(this);

    // 1. The hosted services: the local stand-in unless a hosting file says
    //    otherwise; started as our child when nothing answers.
    if (!m_options.config.fromFile && m_options.startLocalServer) {
        m_localServices =
            std::make_unique<LocalServices>(LocalServices::forConfig(m_options.config), m_services->transport());
        const bool running = co_await m_localServices->ensureRunningAsChild();
        if (!self)
            co_return;
        if (!running)
            qWarning("quorvi: %s", qPrintable(m_localServices->error()));
    }
    // 2. The account listener.
    auth().startListening();
    // 3. The vault store already has its database (the configured one).
    // 4. One background update check per launch.
    m_updater->checkInBackground();
    connect(m_updater.get(), &UpdateChecker::updateFound, this, &AppController::showUpdateNotice);
    // 5. The tray icon.
    createTray();
    // 6. The popover and its content.
    createPopover();
    // 7. The definition panel.
    createPanelController();
    // 8. The shortcut, the Look up button, the selection monitor.
    wireTriggers();
    // 9. Launch at login, once per installation.
    configureLaunchAtLogin();
    // 10. The D-Bus entry takes requests now.
    m_started = true;
    if (m_pendingActivate)
        schedule(this, [this] { showPopover(); });
    for (const QString &text : std::exchange(m_pendingDefines, {}))
        defineInQuorvi(text);
    if (std::exchange(m_pendingSelectionLookup, false))
        handleHotkey();
    // 11. The accessibility prompt, once; the desktop's offer, once.
    promptForAccessibilityOnce();
    offerDesktopIntegrationOnce();
    emit started();
}

void AppController::connectDBusEntry()
{
    if (!m_dbus)
        return;
    connect(m_dbus, &QuorviDBusService::defineRequested, this, [this](const QString &text) {
        if (!m_started)
            m_pendingDefines << text;
        else
            defineInQuorvi(text);
    });
    connect(m_dbus, &QuorviDBusService::activateRequested, this, [this] {
        if (!m_started)
            m_pendingActivate = true;
        else
            showPopover();
    });
    connect(m_dbus, &QuorviDBusService::lookUpSelectionRequested, this, [this] {
        if (!m_started)
            m_pendingSelectionLookup = true;
        else
            handleHotkey();
    });
    connect(m_dbus, &QuorviDBusService::openSettingsRequested, this, [this] {
        if (m_started)
            openSettingsWindow();
    });
    connect(m_dbus, &QuorviDBusService::quitRequested, this, [this] { quit(); });
    connect(m_dbus, &QuorviDBusService::openPracticeRequested, this, [this] {
        if (m_started)
            openPractice();
    });
}

void AppController::createTray()
{
    m_tray = std::make_unique<QSystemTrayIcon>();
    // Quorvi's own symbolic icon; a theme's dictionary icon should it be
    // missing from the build.
    const QString ours = QStringLiteral(":/quorvi/tray.svg");
    m_tray->setIcon(QFile::exists(ours) ? QIcon(ours) : QIcon::fromTheme(QStringLiteral("accessories-dictionary")));
    m_tray->setToolTip(QStringLiteral("Quorvi"));

    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->addAction(QStringLiteral("Open Quorvi"), this, [this] { showPopover(); });
    m_trayMenu->addAction(QStringLiteral("Look Up Selection"), this, [this] { handleHotkey(); });
    m_practiceAction = m_trayMenu->addAction(QStringLiteral("Practice"), this, [this] { openPractice(); });
    m_trayMenu->addAction(QStringLiteral("Settings…"), this, [this] { openSettingsWindow(); });
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(QStringLiteral("Quit"), this, [this] { quit(); });
    m_tray->setContextMenu(m_trayMenu.get());
    // The popover goes before the menu comes: closing it later, when the
    // menu's grab takes its focus, would take the menu down with it.
    connect(m_trayMenu.get(), &QMenu::aboutToShow, this, [this] {
        if (m_popover)
            m_popover->close();
    });
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A second click soon after the first arrives as a double click: it
        // is still a click on a toggle.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            togglePopover();
        else if (reason == QSystemTrayIcon::MiddleClick)
            handleHotkey();
    });
    m_tray->show();
}

std::optional<QRectF> AppController::trayIconGeometry() const
{
    if (!m_tray)
        return std::nullopt;
    const QRect geometry = m_tray->geometry();
    // A StatusNotifierItem host does not tell where the icon is.
    if (geometry.isEmpty())
        return std::nullopt;
    return fromTopLeft(QRectF(geometry));
}

void AppController::togglePopover()
{
    m_popover->toggle();
}

void AppController::showPopover()
{
    m_popover->show();
}

void AppController::createPopover()
{
    m_autostart = std::make_unique<Autostart>();
    m_launchAtLogin = std::make_unique<LaunchAtLoginOf<Autostart>>(*m_autostart);
    m_popoverState = std::make_unique<PopoverState>(&m_services->lookupFlow(), &settings(), m_audio.get(),
                                                    QUrl(m_options.config.homePage));
    m_settingsState = std::make_unique<SettingsState>(&settings(), m_hotkeyService.get(), m_launchAtLogin.get(),
                                                      m_updater.get(), &m_services->vault(), &auth());
    createPractice();
    m_settingsState->setAccessibility(&m_platform.accessibility());
    m_settingsState->setDesktopIntegration(m_platform.desktopIntegration());
    m_settingsState->setAnki(&m_services->anki());
    connect(m_popoverState.get(), &PopoverState::quitRequested, this, &AppController::quit);
    connect(m_popoverState.get(), &PopoverState::closeRequested, m_popover.get(), &PopoverController::close);
    m_popover->setIconGeometry([this] { return trayIconGeometry(); });
    m_popover->setHoldOpen([this] { return auth().isSavingSignIn(); });
    const bool mounted =
        m_popover->mount(QStringLiteral("PopoverView.qml"),
                         {{QStringLiteral("appearance"), QVariant::fromValue(m_appearance.get())},
                          {QStringLiteral("popoverState"), QVariant::fromValue(m_popoverState.get())},
                          {QStringLiteral("settingsState"), QVariant::fromValue(m_settingsState.get())},
                          {QStringLiteral("practiceState"), QVariant::fromValue(m_practiceState.get())},
                          {QStringLiteral("version"), m_options.version},
                          {QStringLiteral("build"), m_options.build}});
    if (!mounted)
        qWarning("quorvi: the popover's view did not load");
    // Each opening reads the streak and makes sure the vault is listened to.
    connect(m_popover.get(), &PopoverController::appeared, m_popoverState.get(), &PopoverState::appeared);
}

void AppController::createPractice()
{
    m_practiceState = std::make_unique<PracticeState>(m_popoverState->vaultWords(), &m_services->practice(), &auth(),
                                                      &settings(), m_audio.get(), Clock::system());
    connect(m_practiceState.get(), &PracticeState::dueCountChanged, this, &AppController::showDueCount);
    connect(&auth(), &AuthService::isSignedInChanged, this, &AppController::showDueCount);
    // A review is the day's activity: the streak beside the flame may move.
    connect(&m_services->practice(), &PracticeService::reviewWritten, m_popoverState.get(),
            [this] { m_popoverState->refreshStats(); });
    m_practiceReminder = std::make_unique<PracticeReminder>(&settings(), Clock::system());
    m_practiceReminder->setDueCount(m_practiceState->dueCount());
    connect(m_practiceReminder.get(), &PracticeReminder::openPracticeRequested, this, &AppController::openPractice);
    // The words are known once the vault has been listened to, which the
    // popover starts; a signed-in user's reminder needs them without it.
    m_popoverState->startVaultListener();
    showDueCount();
}

void AppController::showDueCount()
{
    const int due = m_practiceState ? m_practiceState->dueCount() : 0;
    const bool signedIn = auth().isSignedIn();
    if (m_practiceAction)
        m_practiceAction->setText(signedIn && due > 0 ? QStringLiteral("Practice (%1 due)").arg(due)
                                                      : QStringLiteral("Practice"));
    if (m_tray)
        m_tray->setToolTip(!signedIn  ? QStringLiteral("Quorvi")
                           : due == 0 ? QStringLiteral("Quorvi — no words due")
                           : due == 1 ? QStringLiteral("Quorvi — 1 word due")
                                      : QStringLiteral("Quorvi — %1 words due").arg(due));
    if (m_dbus)
        m_dbus->setPracticeDueCount(signedIn ? due : 0);
    if (m_practiceReminder)
        m_practiceReminder->setDueCount(signedIn ? due : 0);
}

void AppController::openPractice()
{
    if (m_popoverState)
        m_popoverState->setActiveTab(PopoverState::Tab::Practice);
    showPopover();
}

void AppController::openSettingsWindow()
{
    if (!m_settingsWindow) {
        // The settings window changes the language locally only: no vault
        // store, no account service, no update section.
        m_windowSettingsState =
            std::make_unique<SettingsState>(&settings(), m_hotkeyService.get(), m_launchAtLogin.get());
        m_windowSettingsState->setAccessibility(&m_platform.accessibility());
        m_windowSettingsState->setDesktopIntegration(m_platform.desktopIntegration());
        m_settingsWindow =
            m_views->createView(QStringLiteral("SettingsView.qml"),
                                {{QStringLiteral("appearance"), QVariant::fromValue(m_appearance.get())},
                                 {QStringLiteral("settingsState"), QVariant::fromValue(m_windowSettingsState.get())}});
        if (!m_settingsWindow)
            return;
        m_settingsWindow->setTitle(QStringLiteral("Quorvi Settings"));
        m_settingsWindow->setMinimumSize(QSize(340, 400));
        m_settingsWindow->setMaximumSize(QSize(340, 400));
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->requestActivate();
}

void AppController::createPanelController()
{
    m_panelController =
        std::make_unique<DefinitionPanelController>(&m_services->lookupFlow(), m_audio.get(), &settings(),
                                                    m_views.get(), m_appearance.get(), m_platform.createInputMonitor());
}

void AppController::wireTriggers()
{
    connect(m_hotkeyService.get(), &HotkeyService::hotkeyPressed, this, [this] { handleHotkey(); });
    m_hotkeyService->registerHotkey();
    // A desktop shortcut bound in place of Quorvi's own follows it.
    if (DesktopIntegration *integration = m_platform.desktopIntegration()) {
        integration->setShortcut(m_hotkeyService->displayString());
        connect(m_hotkeyService.get(), &HotkeyService::displayStringChanged, integration,
                [this, integration] { integration->setShortcut(m_hotkeyService->displayString()); });
    }
    connect(m_lookupButton.get(), &LookupButtonController::lookupRequested, this, &AppController::handleLookupButton);
    connect(m_selectionMonitor.get(), &SelectionMonitorService::selectionDetected, this,
            &AppController::handleSelectionDetected);
    // Whatever "autoPopup" says: the monitor reads it on every release.
    m_selectionMonitor->startMonitoring();
}

QCoro::Task<> AppController::handleHotkey()
{
    QPointer<AppController> self(this);
    const quint64 generation = ++m_hotkeyGeneration;
    m_lookupButton->dismiss();
    if (!m_panelController)
        co_return;
    // Where the platform reads the selection without the accessibility bus
    // (the primary selection, a copy), the bus only adds the selection's
    // rectangle: the alert is for a desktop where nothing could be read.
    if (!isTrusted() && !m_platform.readsSelectionWithoutAccessibility()) {
        schedule(this, [this] { showAccessibilityAlert(); });
        emit hotkeyHandled(QStringLiteral("alert"));
        co_return;
    }

    // A newer press while a read is under way wins: what this one reads
    // then is for a selection the user has moved on from.
    const auto superseded = [&] { return !self || generation != m_hotkeyGeneration; };
    std::optional<SelectionResult> selection = co_await m_platform.selectionReader().readSelectionAsync();
    if (superseded()) {
        if (self)
            emit hotkeyHandled(QStringLiteral("superseded"));
        co_return;
    }
    if (!selection) {
        if (const std::optional<QString> copied = co_await m_platform.selectionReader().copySelectionAsync())
            selection = SelectionResult{*copied, std::nullopt};
        if (superseded()) {
            if (self)
                emit hotkeyHandled(QStringLiteral("superseded"));
            co_return;
        }
    }
    const std::optional<QString> text = textForLookup(selection ? selection->text : QString());
    if (!text) {
        schedule(this, [this] {
            if (m_panelController)
                m_panelController->showToast(QStringLiteral("No text selected"));
        });
        emit hotkeyHandled(QStringLiteral("toast"));
        co_return;
    }
    if (auth().isSignedIn()) {
        const std::optional<QRectF> bounds = selection ? selection->bounds : std::nullopt;
        schedule(this, [this, word = *text, bounds] {
            if (m_panelController)
                m_panelController->show(word, bounds);
        });
        emit hotkeyHandled(QStringLiteral("panel"));
    } else {
        // The popover's sign-in form is where a signed-out user goes.
        schedule(this, [this] { togglePopover(); });
        emit hotkeyHandled(QStringLiteral("popover"));
    }
}

void AppController::handleSelectionDetected(const QString &text, std::optional<QRectF> bounds)
{
    if (!auth().isSignedIn())
        return;
    // A selection that settles while its card is open (the shortcut came
    // first) needs no button over it.
    if (m_panelController && m_panelController->isShown())
        return;
    schedule(this, [this, text, bounds] { m_lookupButton->show(text, bounds); });
}

void AppController::handleLookupButton(const QString &text, std::optional<QRectF> bounds)
{
    if (!auth().isSignedIn())
        return;
    // The button was offered for the selection as made, commas and quotes
    // included; the lookup is for the word.
    const std::optional<QString> word = textForLookup(text);
    if (!word)
        return;
    schedule(this, [this, word = *word, bounds] {
        if (m_panelController)
            m_panelController->show(word, bounds);
    });
}

void AppController::defineInQuorvi(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    schedule(this, [this, trimmed] {
        if (m_panelController)
            m_panelController->show(trimmed, std::nullopt);
    });
}

void AppController::configureLaunchAtLogin()
{
    if (settings().launchAtLoginConfigured())
        return;
    // Set first: a failed registration is not tried again at later launches.
    settings().setLaunchAtLoginConfigured(true);
    Autostart autostart;
    if (!autostart.enable())
        qWarning("quorvi: launch at login: %s", qPrintable(autostart.errorString()));
}

void AppController::promptForAccessibilityOnce()
{
    if (isTrusted() || settings().accessibilityPromptShown())
        return;
    settings().setAccessibilityPromptShown(true);
    showAccessibilityAlert();
}

void AppController::offerDesktopIntegrationOnce()
{
    DesktopIntegration *integration = m_platform.desktopIntegration();
    if (!integration || integration->actionLabel().isEmpty() ||
        settings().boolValue(kDesktopPromptShown).value_or(false))
        return;
    // Behind the accessibility prompt when that one shows: one question at
    // a time.
    if (m_accessibilityAlert)
        return;
    settings().setValue(kDesktopPromptShown, true);
    auto *alert = new QMessageBox(QMessageBox::Information, QStringLiteral("Quorvi"),
                                  QStringLiteral("Quorvi needs a hand from the desktop"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setInformativeText(integration->caption() +
                              QStringLiteral("\n\nYou can do this later in Quorvi's settings as well."));
    QPushButton *act = alert->addButton(integration->actionLabel(), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    alert->setDefaultButton(act);
    const QIcon logo(QStringLiteral(":/Quorvi/Views/logo.svg"));
    if (!logo.isNull())
        alert->setIconPixmap(logo.pixmap(64, 64));
    connect(alert, &QMessageBox::buttonClicked, this, [act, integration = QPointer(integration)](QAbstractButton *b) {
        if (b == static_cast<QAbstractButton *>(act) && integration)
            integration->act();
    });
    m_desktopAlert = alert;
    alert->show();
    emit desktopIntegrationOffered();
}

void AppController::showAccessibilityAlert()
{
    if (m_accessibilityAlert) {
        m_accessibilityAlert->raise();
        m_accessibilityAlert->activateWindow();
        return;
    }
    auto *alert =
        new QMessageBox(QMessageBox::Information, QString::fromLatin1(kAlertTitle), QString::fromLatin1(kAlertTitle));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setInformativeText(QString::fromUtf8(kAlertText));
    QPushButton *open = alert->addButton(QStringLiteral("Open Settings"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    alert->setDefaultButton(open);
    const QIcon logo(QStringLiteral(":/Quorvi/Views/logo.svg"));
    if (!logo.isNull())
        alert->setIconPixmap(logo.pixmap(64, 64));
    connect(alert, &QMessageBox::buttonClicked, this, [open](QAbstractButton *clicked) {
        if (clicked != static_cast<QAbstractButton *>(open))
            return;
        requestAccessibilityTrust();
        // GNOME's own switch, so that GNOME's applications expose their text
        // at their next start as well.
        if (!QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            QProcess::startDetached(QStringLiteral("gsettings"),
                                    {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                                     QStringLiteral("toolkit-accessibility"), QStringLiteral("true")});
        for (const QStringList &command : kAccessibilitySettings) {
            if (QStandardPaths::findExecutable(command.first()).isEmpty())
                continue;
            QProcess::startDetached(command.first(), command.mid(1));
            break;
        }
    });
    m_accessibilityAlert = alert;
    alert->show();
    emit accessibilityAlertShown();
}

void AppController::showUpdateNotice(const QString &version, const QUrl &page)
{
    if (!m_tray)
        return;
    m_tray->showMessage(QStringLiteral("Quorvi %1 is available").arg(version),
                        QStringLiteral("Click to open its download page."), QSystemTrayIcon::Information, 15000);
    connect(
        m_tray.get(), &QSystemTrayIcon::messageClicked, this, [page] { QDesktopServices::openUrl(page); },
        Qt::SingleShotConnection);
}

QCoro::Task<> AppController::quit()
{
    if (std::exchange(m_quitting, true))
        co_return;
    QPointer<AppController> self(this);
    // Gone for the user at once, whatever the server takes to stop.
    if (m_tray)
        m_tray->hide();
    if (m_popover)
        m_popover->close();
    if (m_settingsWindow)
        m_settingsWindow->hide();
    if (m_lookupButton)
        m_lookupButton->dismiss();
    if (m_panelController)
        m_panelController->dismiss();
    if (m_localServices)
        co_await m_localServices->stopChildAsync();
    QCoreApplication::quit();
}

} // namespace quorvi
