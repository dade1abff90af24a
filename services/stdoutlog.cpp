/*
 * Writes UTF-8 lines to a process-wide stream that can be swapped at run time.
 */
#include "stdoutlog.h"

#include <atomic>
#include <cstdio>

namespace quorvi {

namespace {
std::atomic<std::FILE *> g_stream{nullptr};
}

void writeStdoutLine(const QString &line)
{
    std::FILE *stream = g_stream.load();
    if (!stream)
        stream = stdout;
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void setServiceLogStream(std::FILE *stream)
{
    // Passing null brings back standard output, since the writer falls back to it.
    g_stream.store(stream);
}

} // namespace quorvi
