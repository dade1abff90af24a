#include "commandline.h"
#include "hostingconfig.h"
#include "localservices.h"

#include <QApplication>
#include <QStringList>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvi"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (!loaded.config->fromFile) {
        quorvi::LocalServices services(quorvi::LocalServices::forConfig(*loaded.config));
        if (!services.ensureRunning()) {
            err << "quorvi: " << services.error() << '\n';
            return 1;
        }
    }
    return 0;
}
