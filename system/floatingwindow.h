#pragma once

#include <QRect>
#include <QRectF>

class QWindow;

namespace quorvi {

// The small windows that float over other applications.
enum class FloatingWindowKind {
    // The definition panel: may take the keyboard when clicked, never when
    // shown.
    DefinitionPanel,
    // The Look up button: never takes the keyboard; clicks still reach it.
    LookupButton,
    // The toast: never takes the keyboard and lets every click through. The
    // window manager does not manage it (override-redirect): it shows on
    // every workspace and in no task list by nature.
    Toast,
};

// Makes a window frameless, above other windows, on every workspace, out of
// the task bar and pager, of a fitting window type, and shown without taking
// the keyboard from the application in front. Call it before every show():
// the window manager forgets a window's state whenever it is hidden. The
// state is asserted once more each time the window is shown, should a hide
// just before have raced with it.
void prepareFloatingWindow(QWindow *window, FloatingWindowKind kind);

// Puts a floating window at its frame (Quorvi coordinates), shown or about
// to be shown. Where clients place their own windows this is the window's
// geometry; on Wayland the session's compositor places it.
void placeFloatingWindow(QWindow *window, FloatingWindowKind kind, const QRectF &frame);

// Whether a compositing manager runs on the default screen (some client owns
// _NET_WM_CM_S<screen>): only then are translucent pixels see-through.
bool compositingManagerRunning();

// Where one of our windows is on screen, in the window system's pixels
// (top-left origin). On Wayland a client never learns where its windows
// are: a floating window is where it was placed, any other is nowhere known
// (an empty rectangle).
QRect windowGeometryOnScreen(const QWindow *window);

// Whether a window's own opacity shows (X11 with a compositing manager
// does; Wayland has no such thing, and its clients fade their content).
bool windowOpacitySupported();

// Sends every request Qt has queued to the X server. Qt's GLib event loop
// does not flush after timer, D-Bus or socket callbacks, so window changes
// made there (opacity, mask, geometry) would wait for the next X event.
void flushWindowSystem();

} // namespace quorvi
