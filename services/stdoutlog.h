#pragma once

#include <QString>

namespace quorvi {

// Writes one line to standard output and flushes it at once: the account and
// vault services promise these lines word for word, and scripts read them.
void writeStdoutLine(const QString &line);

} // namespace quorvi
