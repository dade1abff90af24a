#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>

namespace quorvi {

// Inside Quorvi every point and rectangle on screen has its origin at the
// bottom-left corner of the primary screen with y growing upward; window
// systems, Qt's window geometry and AT-SPI put it at the top-left with y
// growing downward. The flip is its own
// inverse, so this one function converts in both directions. Without a
// screen height (no screens) the rectangle comes back unchanged.
QRectF flipScreenY(const QRectF &rect, std::optional<double> primaryScreenHeight);

// The height of the primary (first) screen, if there is one.
std::optional<double> primaryScreenHeight();

// The conversions used at the window-system boundary, against the current
// primary screen: from and to the top-left space.
QRectF fromTopLeft(const QRectF &rect);
QPointF fromTopLeft(const QPointF &point);
QRectF toTopLeft(const QRectF &rect);
QPointF toTopLeft(const QPointF &point);

} // namespace quorvi
