/*
 * Turns a selection or pointer position, a content size and a list of screens into window frames,
 * keeping no state between calls. Opening and resizing a panel propose a frame and pass it to
 * keepPanelOnScreen, which finds the screen and does the moving and cutting; the lookup button
 * does its own clamping, and the toast is placed from the pointer alone. With y pointing up,
 * subtracting a height puts a window under a line, and QRectF's topLeft() yields the bottom-left
 * corner.
 */
#include "placement.h"

#include <algorithm>
#include <cmath>

namespace quorvi::placement {

namespace {

// A rectangle's edges with y up: QRectF's y() is the bottom edge here.
double minX(const QRectF &r)
{
    return r.x();
}
double maxX(const QRectF &r)
{
    return r.x() + r.width();
}
double minY(const QRectF &r)
{
    return r.y();
}
double maxY(const QRectF &r)
{
    return r.y() + r.height();
}

// Windows sit on whole pixels: a frame is placed on them here, so that the
// window system puts a window exactly where placement says.
QRectF onWholePixels(const QRectF &frame)
{
    // Sizes round up so that content loses no fraction of a pixel: x 10.4 and width 96.2 become 10
    // and 97.
    return QRectF(std::round(frame.x()), std::round(frame.y()), std::ceil(frame.width()), std::ceil(frame.height()));
}

// QRectF::contains also accepts the far edges, which would let two adjacent screens both claim a
// point on their border.
bool holds(const QRectF &frame, QPointF point)
{
    return point.x() >= minX(frame) && point.x() < maxX(frame) && point.y() >= minY(frame) && point.y() < maxY(frame);
}

// Returns null where screenFor falls back to the first screen, so that screenForPanel can try its
// next choice. The pointer leads into the caller's list.
const ScreenArea *screenHolding(const QList<ScreenArea> &screens, QPointF point)
{
    for (const ScreenArea &screen : screens) {
        if (holds(screen.frame, point))
            return &screen;
    }
    return nullptr;
}

// A panel that has grown past its screen's bottom edge has its origin on no
// screen: it still belongs to the screen the user was reading on, not to
// the primary one across the desk.
std::optional<ScreenArea> screenForPanel(const QList<ScreenArea> &screens, const QRectF &frame,
                                         const std::optional<QRectF> &selection)
{
    if (const ScreenArea *screen = screenHolding(screens, frame.topLeft()))
        return *screen;
    if (selection) {
        if (const ScreenArea *screen = screenHolding(screens, selection->topLeft()))
            return *screen;
    }
    const ScreenArea *widest = nullptr;
    // Starting at zero with a strict comparison leaves out screens that share nothing with the
    // frame, and lets the earlier screen win a tie.
    double widestArea = 0;
    for (const ScreenArea &screen : screens) {
        const QRectF shared = screen.frame.intersected(frame);
        const double area = shared.width() * shared.height();
        if (area > widestArea) {
            widest = &screen;
            widestArea = area;
        }
    }
    if (widest)
        return *widest;
    return screenFor(screens, frame.topLeft());
}

} // namespace

std::optional<ScreenArea> screenFor(const QList<ScreenArea> &screens, QPointF point)
{
    for (const ScreenArea &screen : screens) {
        if (holds(screen.frame, point))
            return screen;
    }
    if (screens.isEmpty())
        return std::nullopt;
    return screens.first();
}

double panelHeight(double fittingHeight)
{
    return std::min(std::ceil(fittingHeight), kMaxPanelHeight);
}

QRectF panelFrame(double height, const std::optional<QRectF> &selection, QPointF pointer,
                  const QList<ScreenArea> &screens)
{
    double x = 0;
    double y = 0;
    if (!selection) {
        x = pointer.x() + kPointerOffset;
        y = pointer.y() - height - kPointerOffset;
    } else {
        x = selection->x();
        y = selection->y() - height - kSelectionGap;
        if (const auto screen = screenFor(screens, selection->topLeft())) {
            const QRectF &visible = screen->visibleFrame;
            // The room is measured without gap or margin, so a panel that just fits here may still
            // be moved by keepPanelOnScreen. With a visible area from 0 to 1040, a selection at y
            // 300 of height 20 and a panel of 400, there is 300 below and 720 above, so the panel
            // opens at y 324.
            const double below = minY(*selection) - minY(visible);
            const double above = maxY(visible) - maxY(*selection);
            if (!(below >= height || below >= above))
                y = maxY(*selection) + kSelectionGap;
        }
    }
    return keepPanelOnScreen(QRectF(x, y, kPanelWidth, height), selection, screens);
}

QRectF keepPanelOnScreen(const QRectF &frame, const std::optional<QRectF> &selection, const QList<ScreenArea> &screens)
{
    const auto screen = screenForPanel(screens, frame, selection);
    if (!screen)
        return frame;
    const QRectF &visible = screen->visibleFrame;
    const double width = frame.width();
    double height = frame.height();

    double x = frame.x();
    // The left edge is tested last and so wins when the area is too narrow for both margins.
    if (maxX(frame) > maxX(visible) - kScreenMargin)
        x = maxX(visible) - width - kScreenMargin;
    if (x < minX(visible) + kScreenMargin)
        x = minX(visible) + kScreenMargin;

    double y = frame.y();
    if (y < minY(visible) + kScreenMargin) {
        if (selection)
            y = maxY(*selection) + kSelectionGap;
        if (y < minY(visible) + kScreenMargin)
            y = minY(visible) + kScreenMargin;
    }
    // Tests the y left by the step before, so a panel just flipped over the selection can be sent
    // back under it.
    if (y + height > maxY(visible) - kScreenMargin) {
        if (selection)
            y = minY(*selection) - height - kSelectionGap;
        if (y + height > maxY(visible) - kScreenMargin)
            y = maxY(visible) - height - kScreenMargin;
    }

    // The flips can leave a panel that fits neither over nor under the
    // selection hanging off the bottom edge: it covers the selection rather
    // than be cut off by the screen.
    if (y < minY(visible) + kScreenMargin)
        y = minY(visible) + kScreenMargin;
    // Only the height is left to give once y rests on the bottom margin: in an area 500 high, a
    // panel of 600 ends at 500 - 8 - 8 = 484.
    if (y + height > maxY(visible) - kScreenMargin)
        height = std::max(0.0, maxY(visible) - kScreenMargin - y);
    return onWholePixels(QRectF(x, y, width, height));
}

QRectF resizedPanelFrame(const QRectF &current, double fittingHeight, const std::optional<QRectF> &selection,
                         const QList<ScreenArea> &screens)
{
    const double height = panelHeight(fittingHeight);
    // Keeps y + height constant: at y 500, growing from 200 to 260 gives y 440, with the top still
    // at 700.
    const double y = current.y() - (height - current.height());
    return keepPanelOnScreen(QRectF(current.x(), y, kPanelWidth, height), selection, screens);
}

QRectF lookupButtonFrame(const std::optional<QRectF> &selection, QPointF pointer, const QList<ScreenArea> &screens)
{
    const QPointF anchor = selection ? QPointF(selection->x() + selection->width() / 2, maxY(*selection)) : pointer;
    const QRectF frame = onWholePixels(QRectF(anchor.x() - kLookupButtonWidth / 2, anchor.y() + kLookupButtonLift,
                                              kLookupButtonWidth, kLookupButtonHeight));
    const auto screen = screenFor(screens, frame.topLeft());
    if (!screen)
        return frame;
    const QRectF &visible = screen->visibleFrame;
    double x = frame.x();
    double y = frame.y();
    // The tests use the bare edge but the correction adds the margin: with the right edge at 1920,
    // a button at x 1830 would reach 1926 and goes to 1816, while one ending at 1920 stays.
    if (maxX(frame) > maxX(visible))
        x = maxX(visible) - frame.width() - kScreenMargin;
    if (x < minX(visible))
        x = minX(visible) + kScreenMargin;
    if (maxY(frame) > maxY(visible))
        y = maxY(visible) - frame.height() - kScreenMargin;
    if (y < minY(visible))
        y = minY(visible) + kScreenMargin;
    return onWholePixels(QRectF(x, y, frame.width(), frame.height()));
}

QRectF toastFrame(double textWidth, QPointF pointer)
{
    const double width = std::ceil(textWidth) + 2 * kToastSidePadding;
    return onWholePixels(QRectF(pointer.x() - width / 2, pointer.y() + kToastLift, width, kToastHeight));
}

} // namespace quorvi::placement
