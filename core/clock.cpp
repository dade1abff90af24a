/*
 * Supplies the one shared wall clock, built on first use and kept until exit.
 */
#include "clock.h"

namespace quorvi {

namespace {

class SystemClock final : public Clock
{
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

} // namespace

const Clock &Clock::system()
{
    static const SystemClock clock;
    return clock;
}

} // namespace quorvi
