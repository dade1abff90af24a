#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>

namespace quorvi {

// Inside Quorvi every point and rectangle on screen has its origin at the
// bottom-left corner of the primary screen with y growing upward; X11 (and
// AT-SPI) put it at the top-left with y growing downward. The flip is its own
// inverse, so this one function converts in both directions. Without a
// screen height (no screens) the rectangle comes back unchanged.
QRectF flipScreenY(const QRectF &rect, std::optional<double> primaryScreenHeight);

// The height of the primary (first) screen, if there is one.
std::optional<double> primaryScreenHeight();

// The conversions used at the window-system boundary, against the current
// primary screen.
QRectF fromX11(const QRectF &rect);
QPointF fromX11(const QPointF &point);
QRectF toX11(const QRectF &rect);
QPointF toX11(const QPointF &point);

} // namespace quorvi
