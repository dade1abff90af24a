#pragma once

#include "floatingwindow.h"

#include <QPoint>
#include <QRect>

#include <memory>
#include <optional>

class QWindow;

namespace quorvi {

// How the session's window system shows Quorvi's floating windows and where
// the pointer is: the functions of floatingwindow.h and pointerLocation()
// speak to the one installed here. Geometry is the window system's (top-left
// origin, logical pixels).
class WindowSystem
{
public:
    virtual ~WindowSystem() = default;
    virtual void prepareFloatingWindow(QWindow *window, FloatingWindowKind kind) = 0;
    virtual void placeFloatingWindow(QWindow *window, FloatingWindowKind kind, const QRect &geometry) = 0;
    virtual bool compositingManagerRunning() = 0;
    virtual bool windowOpacitySupported() { return true; }
    virtual QRect windowGeometry(const QWindow *window);
    virtual void flush() = 0;
    virtual std::optional<QPoint> pointer() = 0;
};

// The session platform installs its window system for its lifetime, and
// takes it away (nullptr) before it goes. Without one, the X11 window system
// answers: it does nothing harmful where Qt draws on something else.
void installWindowSystem(WindowSystem *system);
WindowSystem &windowSystem();

std::unique_ptr<WindowSystem> createX11WindowSystem();

} // namespace quorvi
