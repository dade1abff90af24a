#pragma once

#include "floatingwindow.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWindow;

namespace quorvi {

// The window that has the keyboard focus, as the compositor knows it.
struct FocusedWindow {
    // Its process, or -1 when the compositor does not tell.
    qint64 pid = -1;
    // The client area (the surface's buffer, without title bar or shadow) in
    // the compositor's logical pixels, origin at the top-left of the
    // layout. Accessibility rectangles on Wayland are relative to its
    // top-left corner.
    QRect buffer;
};

// What a Wayland session's compositor does for Quorvi through its own
// supported extension point: on Wayland an application can neither take a
// key for the whole desktop, nor learn where windows or the pointer are,
// nor place its own windows. One implementation per compositor family; the
// Wayland platform speaks to whichever the session has. Coordinates here
// are the compositor's (top-left origin, logical pixels); the platform
// converts them.
class CompositorHelper : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The compositor family, for logs ("sway", "kwin").
    virtual QString name() const = 0;

    // Connects to the compositor; false when its extension point cannot be
    // reached, and then nothing else is asked of this helper.
    virtual bool start() = 0;

    // The window with the keyboard focus, asked now; nothing when there is
    // none or the compositor did not answer in time.
    virtual QCoro::Task<std::optional<FocusedWindow>> focusedWindow() = 0;

    // Where the pointer is, when the compositor tells (top-left, logical).
    virtual std::optional<QPoint> pointer() const { return std::nullopt; }

    // Puts one of Quorvi's floating windows at that geometry, above other
    // windows, out of the task bar and window switcher, without taking the
    // keyboard from the window that has it. Called before the window is
    // shown and whenever it moves or changes size while shown.
    virtual void placeWindow(QWindow *window, const QRect &geometry, FloatingWindowKind kind) = 0;

    // Takes the key combination for the whole desktop, in Qt's portable
    // text ("Alt+D"); false when the compositor refused it. One at a time:
    // binding another replaces it.
    virtual bool bindShortcut(const QString &sequence) = 0;
    virtual void unbindShortcut() = 0;

    // Whether the compositor hands out the primary selection itself (GNOME
    // offers no data-control protocol, so wl-paste cannot read it there).
    virtual bool offersPrimarySelection() const { return false; }
    // The primary selection's text, read now; nothing when empty, too large
    // or not offered.
    virtual QCoro::Task<std::optional<QString>> primarySelection() { co_return std::nullopt; }

signals:
    void shortcutActivated();
    // Another window took the keyboard focus (a click elsewhere, a switch).
    void focusChanged();
    // The primary selection has a new owner (offersPrimarySelection() only).
    void primarySelectionChanged();
};

} // namespace quorvi
