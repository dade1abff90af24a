#include "screens.h"

#include "coordinates.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace quorvi {

namespace {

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
    // Qt asks the X server, in the same logical pixels as window geometry.
    return fromTopLeft(QPointF(QCursor::pos()));
}

} // namespace quorvi
