/*
 * Reports the screens and the mouse pointer in Quorvi coordinates. Both functions first ask
 * haveScreens(), then turn top-left based positions round with fromTopLeft().
 */
#include "screens.h"

#include "coordinates.h"
#include "windowsystem.h"

#include <QGuiApplication>
#include <QScreen>

namespace quorvi {

namespace {

// The cast gives null without an application or with one that has no GUI, and the screens are then
// not asked for.
bool haveScreens()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && !QGuiApplication::screens().isEmpty();
}

} // namespace

QList<ScreenArea> currentScreens()
{
    QList<ScreenArea> result;
    if (!haveScreens())
        return result;
    QList<QScreen *> screens = QGuiApplication::screens();
    // Moves the primary screen to the front and keeps the order of the rest: A, P, B becomes P, A,
    // B.
    if (QScreen *primary = QGuiApplication::primaryScreen(); primary && screens.removeOne(primary))
        screens.prepend(primary);
    for (const QScreen *screen : std::as_const(screens)) {
        // availableGeometry follows the window manager's _NET_WORKAREA.
        result.append({fromTopLeft(QRectF(screen->geometry())), fromTopLeft(QRectF(screen->availableGeometry()))});
    }
    return result;
}

std::optional<QPointF> pointerLocation()
{
    if (!haveScreens())
        return std::nullopt;
    const std::optional<QPoint> pointer = windowSystem().pointer();
    if (!pointer)
        return std::nullopt;
    return fromTopLeft(QPointF(*pointer));
}

} // namespace quorvi
