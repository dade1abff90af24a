#pragma once

// What the X server and the window manager say about windows, for desktop
// tests. Include after every Qt header: Xlib defines plain names as macros.

#include "desktopsession.h"

#include <X11/Xlib.h>

namespace quorvi::test {

// Returns once the window manager has handled every request sent before the
// call: it answers a frame-extents request for a window of our own in order
// with everything else.
inline bool syncWithWindowManager(X11Connection &x11)
{
    Display *display = x11.display();
    const Window root = DefaultRootWindow(display);
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = probe;
    event.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    event.xclient.format = 32;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    QElapsedTimer timer;
    timer.start();
    bool answered = false;
    while (!answered && timer.elapsed() < 5000) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, probe, extents, 0, 4, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success)
            answered = type != None;
        if (data)
            XFree(data);
        if (!answered)
            QTest::qWait(5);
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    return answered;
}

// Whether the keyboard focus is in the window or one of its children.
inline bool focusIsIn(X11Connection &x11, quint64 window)
{
    Display *display = x11.display();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    for (int depth = 0; focus != None && focus != PointerRoot && depth < 32; ++depth) {
        if (focus == window)
            return true;
        Window root = None;
        Window parent = None;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        if (parent == root)
            return false;
        focus = parent;
    }
    return false;
}

// A property as xprop prints it, e.g. "_NET_WM_DESKTOP(CARDINAL) = 4294967295".
inline QString xprop(quint64 window, const QString &property)
{
    return QString::fromUtf8(run(QStringLiteral("xprop"), {"-id", QString::number(window), property})).trimmed();
}

} // namespace quorvi::test
