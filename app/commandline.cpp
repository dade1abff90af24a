/*
 * Decides from the first argument whether the process acts on the terminal or goes on to start the
 * desktop application. Help and version are answered here, a terminal command gets the whole
 * argument list and supplies the exit status, and any other argument is refused with status 2.
 */
#include "commandline.h"

#include "terminalcommands.h"
#include "version.h"

#include <QTextStream>

namespace quorvi {

namespace {

const char *const kUsage = "Usage: quorvi [OPTION]\n"
                           "       quorvi COMMAND [ARGUMENT...]\n"
                           "Tray dictionary and translator: select a word anywhere and press Alt+D.\n"
                           "Without a command Quorvi starts in the system tray.\n"
                           "\n"
                           "Options:\n"
                           "  -h, --help     show this help and exit\n"
                           "  -v, --version  show the version and exit\n"
                           "\n";

} // namespace

std::optional<int> runCommandLine(const QStringList &arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The first element is the program name, so a size of 1 means no argument; at(1) below relies
    // on this test.
    if (arguments.size() <= 1)
        return std::nullopt;
    const QString &first = arguments.at(1);
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        out << kUsage << kTerminalCommandsHelp;
        return 0;
    }
    if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
        out << "quorvi " << QUORVI_VERSION << '\n';
        return 0;
    }
    if (isTerminalCommand(first))
        return runTerminalCommand(arguments);
    err << "quorvi: unknown argument '" << first << "'\n" << kUsage << kTerminalCommandsHelp;
    return 2;
}

} // namespace quorvi
