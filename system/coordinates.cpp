/*
 * Converts between top-left and bottom-left screen origins; all four conversions end in
 * flipScreenY(), with the screen height read anew at each call.
 */
#include "coordinates.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace quorvi {

QRectF flipScreenY(const QRectF &rect, std::optional<double> primaryScreenHeight)
{
    if (!primaryScreenHeight)
        return rect;
    const double height = std::abs(rect.height());
    // The far edge becomes the origin: on a screen 1080 high, y 100 with height 50 gives 930, and
    // 930 gives 100 again.
    return QRectF(rect.x(), *primaryScreenHeight - rect.y() - height, rect.width(), rect.height());
}

std::optional<double> primaryScreenHeight()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return std::nullopt;
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return std::nullopt;
    return screens.first()->geometry().height();
}

QRectF fromTopLeft(const QRectF &rect)
{
    return flipScreenY(rect, primaryScreenHeight());
}

QPointF fromTopLeft(const QPointF &point)
{
    // With a zero-height rectangle the flip is plainly screen height minus y.
    return flipScreenY(QRectF(point, QSizeF(0, 0)), primaryScreenHeight()).topLeft();
}

QRectF toTopLeft(const QRectF &rect)
{
    return flipScreenY(rect, primaryScreenHeight());
}

QPointF toTopLeft(const QPointF &point)
{
    return fromTopLeft(point);
}

} // namespace quorvi
