/*
 * Reports left button presses and releases across the session, with their position and, on
 * release, the click count. start() selects raw XInput2 events and a socket notifier wakes
 * readEvents(). Each press decides for its release: whether it is ignored and which click count it
 * carries are stored on the press and read when the button goes up.
 */
#include "x11mousewatcher.h"

#include "coordinates.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStyleHints>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace quorvi {

namespace {
constexpr int kLeftButton = 1;
}

X11MouseWatcher::X11MouseWatcher(QObject *parent)
    : MouseWatcher(parent)
{}

X11MouseWatcher::~X11MouseWatcher()
{
    stop();
}

bool X11MouseWatcher::start()
{
    // Unlike a start that keeps a running watcher, this one begins anew, with a new notifier and
    // the current double-click interval.
    stop();
    Display *display = m_x11.display();
    if (!display)
        return false;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(display, "XInputExtension", &m_xiOpcode, &event, &error))
        return false;
    // Raw events reach clients that do not grab only from version 2.1 on.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1))
        return false;

    // X delivers raw events through root windows only, so they are selected there.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    if (XISelectEvents(display, DefaultRootWindow(display), &mask, 1) != Success)
        return false;
    XFlush(display);

    if (auto *hints = QGuiApplication::styleHints())
        m_clicks.setInterval(hints->mouseDoubleClickInterval());
    m_clicks.reset();
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11MouseWatcher::readEvents);
    return true;
}

void X11MouseWatcher::stop()
{
    // A notifier exists only after a successful start, so the display below is open.
    if (!m_notifier)
        return;
    m_notifier.reset();
    Display *display = m_x11.display();
    // An all-clear mask ends the selection.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XFlush(display);
}

bool X11MouseWatcher::pointerOverOwnWindow(const QList<quint64> &windows) const
{
    const auto own = QGuiApplication::allWindows();
    for (const QWindow *window : own) {
        // The list runs from the top-level window down, so a window of ours is found inside a
        // window manager's frame too. handle() is tested first because winId() would create a
        // native window where there is none yet.
        if (window->handle() && windows.contains(static_cast<quint64>(window->winId())))
            return true;
    }
    return false;
}

void X11MouseWatcher::readEvents()
{
    Display *display = m_x11.display();
    while (m_notifier && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie *cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_xiOpcode || !XGetEventData(display, cookie))
            continue;
        const int type = cookie->evtype;
        const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
        const bool left = raw->detail == kLeftButton;
        // The server's time stamp in milliseconds, so a delay in reading does not stretch the gap
        // between two clicks.
        const quint64 time = raw->time;
        XFreeEventData(display, cookie);
        if (!left || (type != XI_RawButtonPress && type != XI_RawButtonRelease))
            continue;

        // Raw events carry no screen position, so the pointer is asked for now and may have moved
        // a little since. Listing the windows costs a round trip per level and is needed for
        // presses only.
        QList<quint64> under;
        const auto pointer = m_x11.pointer(type == XI_RawButtonPress ? &under : nullptr);
        if (!pointer)
            continue;
        const QPointF position = fromTopLeft(QPointF(*pointer));
        if (type == XI_RawButtonPress) {
            // Clicks in our own windows (popover, panel, button) are ours
            // to handle, not selections in another application.
            m_pressIgnored = pointerOverOwnWindow(under);
            if (m_pressIgnored)
                continue;
            m_pressClickCount = m_clicks.press(position, time);
            emit leftButtonPressed(position);
        } else {
            // Decided at the press: a drag begun in one of our windows stays ignored even if it
            // ends over another application.
            if (m_pressIgnored)
                continue;
            emit leftButtonReleased(position, m_pressClickCount);
        }
    }
}

} // namespace quorvi
