#pragma once

#include <QDateTime>

namespace quorvi {

// The time as practice sees it; tests hand in one they move by hand.
class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01T00:00:00Z.
    virtual qint64 nowMs() const = 0;

    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }

    // The wall clock.
    static const Clock &system();
};

} // namespace quorvi
