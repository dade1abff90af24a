#include "popoverplacement.h"

namespace quorvi {

QRectF popoverFrame(const std::optional<QRectF> &icon, const std::optional<QPointF> &pointer,
                    const QList<ScreenArea> &screens, const QSizeF &size, double gap)
{
    QPointF corner;
    if (!screens.isEmpty()) {
        const ScreenArea &first = screens.first();
        const QRectF area = first.visibleFrame.isEmpty() ? first.frame : first.visibleFrame;
        corner = QPointF(area.right(), area.bottom()); // y grows upward: the top edge
    }
    const QRectF anchor = icon && !icon->isEmpty() ? *icon : QRectF(pointer.value_or(corner), QSizeF(0, 0));
    const QPointF centre = anchor.center();

    const ScreenArea *screen = nullptr;
    for (const ScreenArea &candidate : screens) {
        if (candidate.frame.contains(centre)) {
            screen = &candidate;
            break;
        }
    }
    if (!screen && !screens.isEmpty())
        screen = &screens.first();

    double x = centre.x() - size.width() / 2;
    double y = anchor.top() - gap - size.height(); // under the anchor (y grows upward)
    if (screen && centre.y() < screen->frame.center().y())
        y = anchor.bottom() + gap; // a panel at the bottom: open upward
    if (!screen)
        return {x, y, size.width(), size.height()};

    const QRectF area = screen->visibleFrame.isEmpty() ? screen->frame : screen->visibleFrame;
    // Taller than the area (a short screen at a large scale): cut to it, so
    // that the tabs and the search field stay on the screen; the content
    // scrolls.
    const double height = std::min(size.height(), area.height());
    if (y < anchor.top()) // under the anchor: hangs from it
        y = anchor.top() - gap - height;
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() - size.width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - height));
    return {x, y, size.width(), height};
}

} // namespace quorvi
