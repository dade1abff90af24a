#pragma once

#include <QPointF>
#include <QtGlobal>

namespace quorvi {

// The window system reports presses without a click count: a press continues a series when
// it comes within the double-click interval of the previous one and close to
// it.
class ClickCounter
{
public:
    static constexpr double kMaxDistance = 5.0;

    explicit ClickCounter(int intervalMs = 400)
        : m_intervalMs(intervalMs)
    {}
    void setInterval(int intervalMs) { m_intervalMs = intervalMs; }
    int interval() const { return m_intervalMs; }

    // A left press at a position and server time (milliseconds); returns
    // its click count, 1 for a press that starts a new series.
    int press(const QPointF &position, quint64 timeMs);
    void reset() { m_count = 0; }

private:
    int m_intervalMs;
    int m_count = 0;
    QPointF m_lastPosition;
    quint64 m_lastTime = 0;
};

} // namespace quorvi
