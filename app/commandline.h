#pragma once

#include <QStringList>

#include <optional>

namespace quorvi {

// Runs `quorvi ARGS...` when ARGS name a command-line action (--help,
// --version, or a terminal command); gives the exit status, or nothing when
// the desktop application should start.
std::optional<int> runCommandLine(const QStringList &arguments);

} // namespace quorvi
