// Any bytes as a review history: the replay must either refuse it with a line
// to blame and give out nothing, or give one JSON object for every review.
#include "reviewreplay.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const quorvi::ReplayOutcome outcome = quorvi::replayReviews(buffer);
    if (!outcome.error.isEmpty()) {
        if (!outcome.lines.isEmpty())
            std::abort();
        return 0;
    }
    if (outcome.lines.isEmpty())
        std::abort();
    for (const QByteArray &line : outcome.lines) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject() ||
            document.object().value(QLatin1String("card")).toString().isEmpty())
            std::abort();
        const int rating = document.object().value(QLatin1String("rating")).toInt();
        if (rating < 1 || rating > 4)
            std::abort();
    }
    return 0;
}
