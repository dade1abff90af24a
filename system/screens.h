#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace quorvi {

// A screen as placement sees it, in Quorvi coordinates (bottom-left origin
// of the primary screen, y up): its whole frame, and the part that panels
// and docks leave free (the work area).
struct ScreenArea {
    QRectF frame;
    QRectF visibleFrame;

    bool operator==(const ScreenArea &) const = default;
};

// Every screen, the primary one first; empty without a GUI application or
// without screens.
QList<ScreenArea> currentScreens();

// Where the mouse pointer is; nothing without a GUI application or screens.
std::optional<QPointF> pointerLocation();

} // namespace quorvi
