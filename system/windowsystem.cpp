/*
 * Passes the free window functions on to a single WindowSystem, the installed one or else an X11
 * one created on first need.
 */
#include "windowsystem.h"

#include "coordinates.h"

#include <QGuiApplication>
#include <QWindow>

namespace quorvi {

namespace {

// Not owned: whoever installs a system must install null before destroying it, as
// WaylandPlatform's destructor does.
WindowSystem *g_installed = nullptr;

} // namespace

QRect WindowSystem::windowGeometry(const QWindow *window)
{
    return window->geometry();
}

void installWindowSystem(WindowSystem *system)
{
    g_installed = system;
}

WindowSystem &windowSystem()
{
    if (g_installed)
        return *g_installed;
    // Made once and kept, so uninstalling a system later comes back to this same instance.
    static const std::unique_ptr<WindowSystem> fallback = createX11WindowSystem();
    return *fallback;
}

void prepareFloatingWindow(QWindow *window, FloatingWindowKind kind)
{
    if (window)
        windowSystem().prepareFloatingWindow(window, kind);
}

void placeFloatingWindow(QWindow *window, FloatingWindowKind kind, const QRectF &frame)
{
    if (window)
        windowSystem().placeFloatingWindow(window, kind, toTopLeft(frame).toRect());
}

bool compositingManagerRunning()
{
    return windowSystem().compositingManagerRunning();
}

QRect windowGeometryOnScreen(const QWindow *window)
{
    // A null window gives an empty rectangle.
    return window ? windowSystem().windowGeometry(window) : QRect();
}

bool windowOpacitySupported()
{
    return windowSystem().windowOpacitySupported();
}

void flushWindowSystem()
{
    windowSystem().flush();
}

} // namespace quorvi
