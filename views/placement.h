#pragma once

#include "screens.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Where the floating windows go. Pure functions in Quorvi coordinates
// (origin at the bottom-left corner of the primary screen, y up; a rectangle's
// y is its bottom edge), with the screens given as data, the primary one
// first. Only the controllers convert to the window system's coordinates.
// Every frame comes out on whole pixels (edges rounded, sizes rounded up), as
// windows are placed.
namespace quorvi::placement {

// The definition panel: the 360-wide card in a transparent margin of 8 on
// every side.
inline constexpr double kCardWidth = 360;
inline constexpr double kShadowPadding = 16;
inline constexpr double kPanelWidth = kCardWidth + kShadowPadding;
inline constexpr double kMaxPanelHeight = 600;
// Distance kept from the edges of a screen's visible area.
inline constexpr double kScreenMargin = 8;
// Gap between the selection and the panel.
inline constexpr double kSelectionGap = 4;
// The pointer's offset to the panel's top-left corner when there is no
// selection rectangle.
inline constexpr double kPointerOffset = 10;

inline constexpr double kLookupButtonWidth = 96;
inline constexpr double kLookupButtonHeight = 30;
// Space between the selection's top edge and the button's bottom edge.
inline constexpr double kLookupButtonLift = 8;

inline constexpr double kToastHeight = 32;
// Space on either side of the toast's text.
inline constexpr double kToastSidePadding = 20;
// Space between the pointer and the toast's bottom edge.
inline constexpr double kToastLift = 10;

// The screen whose frame holds `point` (frames hold their left and bottom
// edges, not their right and top ones, so a point on the border of two
// screens side by side belongs to one of them); else the main screen, which
// is the primary one; nothing without screens.
std::optional<ScreenArea> screenFor(const QList<ScreenArea> &screens, QPointF point);

// A panel as high as its content (in whole pixels), but no higher than
// kMaxPanelHeight.
double panelHeight(double fittingHeight);

// Where a new panel of `height` opens: under the selection when it fits
// there or when there is at least as much room under it as over it, else
// over it, its left edge on the selection's; without a selection, hanging
// below and to the right of the pointer. Kept on screen.
QRectF panelFrame(double height, const std::optional<QRectF> &selection, QPointF pointer,
                  const QList<ScreenArea> &screens);

// Moves the panel into the visible area of its screen (the one its origin is
// on, else the selection's, else the one it overlaps most) with a margin: first
// sideways, then off the bottom edge (flipping over the selection when there
// is one), then off the top edge (flipping under it); a panel that fits
// neither way is then kept wholly inside the area, and one taller than the
// area is cut to its height (its content scrolls).
QRectF keepPanelOnScreen(const QRectF &frame, const std::optional<QRectF> &selection, const QList<ScreenArea> &screens);

// The panel after its content's height changed: its top edge stays, its
// height follows the content up to kMaxPanelHeight, and it is kept on screen.
QRectF resizedPanelFrame(const QRectF &current, double fittingHeight, const std::optional<QRectF> &selection,
                         const QList<ScreenArea> &screens);

// The Look up button: centred over the middle of the selection's top edge
// (or the pointer), kLookupButtonLift above it, moved inside the visible
// area of the screen its origin is on.
QRectF lookupButtonFrame(const std::optional<QRectF> &selection, QPointF pointer, const QList<ScreenArea> &screens);

// The toast for a text `textWidth` wide: centred on the pointer,
// kToastLift above it.
QRectF toastFrame(double textWidth, QPointF pointer);

} // namespace quorvi::placement
