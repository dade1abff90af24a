#pragma once

#include <QStringList>

namespace quorvi {

// `quorvi lookup [TEXT...]`: hands TEXT (the words joined by spaces) to the
// running Quorvi's DefineInQuorvi, or without TEXT calls LookUpSelection,
// so that any desktop can bind a shortcut to it. D-Bus starts Quorvi
// through its service file when none runs. `arguments` as in main(). Gives
// the exit status: 0 delivered, 1 failed (the reason is on standard error),
// 2 misused.
int runLookupCommand(const QStringList &arguments);

} // namespace quorvi
