/*
 * Starts the program in stages, each of which can end it: a command-line request, a hosting file
 * that fails to load, then another instance that already holds the claim. Only after these does it
 * install the signal handlers, build the options, platform and controller, and enter the event
 * loop. TERM and INT reach that loop as a byte through a socket pair, so quitting happens in
 * ordinary code, not inside a signal handler.
 */
#include "appcontroller.h"
#include "commandline.h"
#include "dbusservice.h"
#include "hostingconfig.h"
#include "platform.h"
#include "settingsstore.h"
#include "singleinstance.h"
#include "version.h"
#include "viewengine.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QStringList>
#include <QTextStream>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Quorvi_ViewsPlugin)

namespace {

// The handler writes to end 1 and the event loop watches end 0. It is global because a signal
// handler gets no context argument.
int signalPipe[2] = {-1, -1};

// Only write() is called here: it is async-signal-safe, while Qt's own functions are not.
void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// TERM and INT end the event loop, so that Quorvi stops what it started
// (its local server) on the way out.
void quitOnTerminate(QCoreApplication &app)
{
    // Without the pair the handlers are not installed, so both signals keep their previous action
    // and can still end the process.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {
    };
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // A returned status, even 0, ends the process here, before any configuration is read or
    // QApplication exists. An empty result means the application should start.
    if (const auto status = quorvi::runCommandLine(arguments))
        return *status;

    // A broken hosting file stops the start before anything else happens,
    // so Quorvi never runs on half a configuration.
    QTextStream err(stderr);
    const auto loaded = quorvi::HostingConfig::load(quorvi::HostingConfig::defaultPath());
    if (!loaded.config) {
        err << "quorvi: " << loaded.error << '\n';
        return 1;
    }

    quorvi::ViewEngine::chooseRenderer();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvi"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvi"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVI_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quorvi.Quorvi"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Quorvi/Views/logo.svg")));

    quorvi::QuorviDBusService dbus;
    const quorvi::SingleInstance::Result instance = quorvi::SingleInstance::claim(&dbus);
    if (!instance.message.isEmpty())
        err << "quorvi: " << instance.message << '\n';
    if (instance.role == quorvi::SingleInstance::Role::Secondary)
        return instance.exitCode;
    err.flush();

    quitOnTerminate(app);
    quorvi::AppController::Options options;
    options.config = *loaded.config;
    options.settingsPath = quorvi::SettingsStore::defaultPath();
    options.version = QStringLiteral(QUORVI_VERSION);
    options.build = QStringLiteral(QUORVI_BUILD);
    // The desktop session's platform, chosen once, for the whole run.
    const std::unique_ptr<quorvi::Platform> platform = quorvi::createSessionPlatform();
    // Declared after dbus and platform, the controller is destroyed before them, so both are still
    // there while it shuts down. Any role other than Primary that gets this far runs without the
    // D-Bus service.
    quorvi::AppController controller(options, *platform,
                                     instance.role == quorvi::SingleInstance::Role::Primary ? &dbus : nullptr);
    controller.start();
    return app.exec();
}
