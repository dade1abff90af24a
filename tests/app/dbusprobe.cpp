// A stand-in for the tray application's start: claims the single instance
// with the real D-Bus entry and prints what happens, one line each, to
// standard output and to the file named by --log (for a start by D-Bus
// activation, whose output nobody reads).
#include "dbusservice.h"
#include "singleinstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype logAt = args.indexOf(QStringLiteral("--log"));
    QFile log(logAt > 0 ? args.value(logAt + 1) : QString());
    if (logAt > 0)
        log.open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered);
    const auto say = [&](const QString &line) {
        QTextStream(stdout) << line << Qt::endl;
        if (log.isOpen())
            log.write(line.toUtf8() + '\n');
    };

    quorvi::QuorviDBusService service;
    const quorvi::SingleInstance::Result result = quorvi::SingleInstance::claim(&service);
    switch (result.role) {
    case quorvi::SingleInstance::Role::Primary:
        say(QStringLiteral("primary %1").arg(QCoreApplication::applicationPid()));
        break;
    case quorvi::SingleInstance::Role::Secondary:
        say(QStringLiteral("secondary %1 %2").arg(result.exitCode).arg(result.message));
        return result.exitCode;
    case quorvi::SingleInstance::Role::NoBus:
        say(QStringLiteral("nobus ") + result.message);
        return 3;
    }
    QObject::connect(&service, &quorvi::QuorviDBusService::defineRequested,
                     [&](const QString &text) { say(QStringLiteral("define ") + text); });
    QObject::connect(&service, &quorvi::QuorviDBusService::lookUpSelectionRequested,
                     [&] { say(QStringLiteral("selection")); });
    QObject::connect(&service, &quorvi::QuorviDBusService::activateRequested, [&] { say(QStringLiteral("activate")); });
    return app.exec();
}
