/*
 * Turns single presses into click counts by comparing each with the press before it.
 */
#include "clickcounter.h"

#include <QLineF>

namespace quorvi {

int ClickCounter::press(const QPointF &position, quint64 timeMs)
{
    // Checking the order first keeps the unsigned subtraction from wrapping.
    const bool continues = m_count > 0 && timeMs >= m_lastTime &&
                           timeMs - m_lastTime <= static_cast<quint64>(m_intervalMs) &&
                           QLineF(m_lastPosition, position).length() <= kMaxDistance;
    m_count = continues ? m_count + 1 : 1;
    m_lastPosition = position;
    m_lastTime = timeMs;
    return m_count;
}

} // namespace quorvi
