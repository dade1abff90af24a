#pragma once

#include <QString>
#include <QStringList>

namespace quorvi {

// The commands a terminal user or a script runs instead of the tray:
// signin, signout, define and vault. They need no display and share the
// tray's configuration, settings and Secret Service item. lookup hands text
// to the running tray over the session bus.
bool isTerminalCommand(const QString &name);

// `arguments` as in main(): the program, the command, then its arguments.
// Gives the exit status: 0 done, 1 failed (the reason is on standard
// error), 2 misused.
int runTerminalCommand(const QStringList &arguments);

// The help text of the commands, for `quorvi --help`.
extern const char *const kTerminalCommandsHelp;

} // namespace quorvi
