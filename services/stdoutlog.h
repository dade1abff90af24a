#pragma once

#include <QString>

#include <cstdio>

namespace quorvi {

// Writes one line to standard output and flushes it at once: the account and
// vault services promise these lines word for word, and scripts read them.
void writeStdoutLine(const QString &line);

// The terminal commands own standard output (a script parses it), so they
// send these lines to standard error instead.
void setServiceLogStream(std::FILE *stream);

} // namespace quorvi
