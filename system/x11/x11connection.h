#pragma once

#include <QPoint>
#include <QString>

#include <optional>

struct _XDisplay;

namespace quorvi {

// One private Xlib connection to the display named by $DISPLAY, kept apart
// from Qt's own so that grabs, raw input selections and synthetic keys never
// disturb Qt's event handling. Window ids are plain integers here so that the
// X11 headers stay out of every header.
class X11Connection
{
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    bool isOpen() const { return m_display != nullptr; }
    _XDisplay *display() const { return m_display; }
    quint64 rootWindow() const;

    // The window the window manager reports as active (_NET_ACTIVE_WINDOW).
    std::optional<quint64> activeWindow() const;
    // WM_CLASS as "instance" and "class" joined; empty when unknown.
    QString windowClass(quint64 window) const;
    std::optional<qint64> windowPid(quint64 window) const;
    // The pointer in X11 coordinates, with every window under it from the
    // top-level down.
    std::optional<QPoint> pointer(QList<quint64> *windowsUnderPointer = nullptr) const;

    // Runs Xlib calls with errors caught instead of ending the process;
    // returns the first error code seen (0 for none) after a round trip.
    template<typename F> int trapErrors(F &&calls)
    {
        beginTrap();
        calls();
        return endTrap();
    }

private:
    void beginTrap();
    int endTrap();

    _XDisplay *m_display = nullptr;
};

} // namespace quorvi
