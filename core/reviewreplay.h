#pragma once

#include "fsrs.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

namespace quorvi {

// What replaying a review history gives: one compact JSON object a row, or,
// when the input is refused, the reason and no lines at all.
struct ReplayOutcome {
    QList<QByteArray> lines;
    QString error; // empty on success; names the line where there is one
};

// The largest history replayed; a bigger file is refused before it is parsed.
inline constexpr qint64 kMaxReplayBytes = 64 * 1024 * 1024;
// The longest row; a real one is a few dozen bytes.
inline constexpr qint64 kMaxReplayLineBytes = 64 * 1024;

// Replays a CSV of reviews with the header `card,time,rating`: time in ISO 8601
// UTC ("2024-01-02T03:04:05Z", fractional seconds and "+00:00" accepted), rating
// 1–4, rows in time order for each card, cards interleaved as they come. The
// card may be quoted as RFC 4180 allows. Each row gives
//   {"card":…,"time":…,"rating":…,"state":…,"stability":…,"difficulty":…,
//    "due":…,"scheduledDays":…}
// with the card as it is after that review. Fuzz is always off, so the same
// file always gives the same lines.
ReplayOutcome replayReviews(QIODevice &csv, const FsrsParameters &parameters = {});

} // namespace quorvi
