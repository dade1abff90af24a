#include "commandline.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const auto status = quorvi::runCommandLine(arguments))
        return *status;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvi"));
    QApplication::setQuitOnLastWindowClosed(false);
    return 0;
}
