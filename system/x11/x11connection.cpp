/*
 * Answers questions about the X session: the root and active windows, a window's class and process
 * id, and the pointer. Each query gives an empty value or 0 when the display did not open.
 * Requests on other clients' windows run inside trapErrors(), because such a window can be
 * destroyed at any moment and Xlib's default handler ends the process on a protocol error. The
 * trap keeps its state in file-wide variables, so traps cannot be nested.
 */
#include "x11connection.h"

#include <QList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvi {

namespace {

// Xlib's error handler is process-wide; the trap is only ever active on the
// main thread between a call and its XSync.
int g_trappedError = 0;
XErrorHandler g_previousHandler = nullptr;

int recordError(Display *, XErrorEvent *event)
{
    if (g_trappedError == 0)
        g_trappedError = event->error_code;
    return 0;
}

// Reads a single 32-bit item. The atom is looked up without being created: a name that was never
// interned cannot be on any window, so the answer is empty without a second request.
std::optional<unsigned long> cardinalProperty(Display *display, Window window, const char *name, Atom type)
{
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return std::nullopt;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    const int status =
        XGetWindowProperty(display, window, atom, 0, 1, False, type, &actualType, &format, &count, &after, &data);
    std::optional<unsigned long> result;
    // Xlib delivers format 32 data as unsigned long, 8 bytes each on 64-bit Linux, hence the cast.
    // A missing property or one of another type also reports Success, but with a count of 0.
    if (status == Success && data && count == 1 && format == 32)
        result = *reinterpret_cast<unsigned long *>(data);
    if (data)
        XFree(data);
    return result;
}

} // namespace

X11Connection::X11Connection()
    : m_display(XOpenDisplay(nullptr))
{}

X11Connection::~X11Connection()
{
    if (m_display)
        XCloseDisplay(m_display);
}

quint64 X11Connection::rootWindow() const
{
    return m_display ? DefaultRootWindow(m_display) : 0;
}

std::optional<quint64> X11Connection::activeWindow() const
{
    if (!m_display)
        return std::nullopt;
    const auto window = cardinalProperty(m_display, DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!window || *window == None)
        return std::nullopt;
    return *window;
}

QString X11Connection::windowClass(quint64 window) const
{
    if (!m_display || window == 0)
        return {};
    XClassHint hint{};
    QString result;
    auto *self = const_cast<X11Connection *>(this);
    self->trapErrors([&] {
        if (XGetClassHint(m_display, window, &hint)) {
            result = QString::fromLocal8Bit(hint.res_name ? hint.res_name : "") + QLatin1Char(' ') +
                     QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
        }
    });
    // Xlib allocates the two strings separately. The hint starts zeroed, so after a failed call
    // there is nothing to free.
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    // With one of the names missing, the joining space would be left at an end.
    return result.trimmed();
}

std::optional<qint64> X11Connection::windowPid(quint64 window) const
{
    if (!m_display || window == 0)
        return std::nullopt;
    std::optional<unsigned long> pid;
    auto *self = const_cast<X11Connection *>(this);
    self->trapErrors([&] { pid = cardinalProperty(m_display, window, "_NET_WM_PID", XA_CARDINAL); });
    if (!pid || *pid == 0)
        return std::nullopt;
    return static_cast<qint64>(*pid);
}

std::optional<QPoint> X11Connection::pointer(QList<quint64> *windowsUnderPointer) const
{
    if (!m_display)
        return std::nullopt;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    Window current = DefaultRootWindow(m_display);
    if (!XQueryPointer(m_display, current, &root, &child, &rootX, &rootY, &winX, &winY, &mask))
        return std::nullopt;
    const QPoint position(rootX, rootY);
    if (windowsUnderPointer) {
        // Descend through the window manager's frame to the client and its
        // children; a window that vanishes meanwhile ends the walk.
        auto *self = const_cast<X11Connection *>(this);
        // The position was saved above, so the walk may overwrite rootX and rootY.
        self->trapErrors([&] {
            for (int depth = 0; child != None && depth < 16; ++depth) {
                windowsUnderPointer->append(child);
                current = child;
                child = None;
                if (!XQueryPointer(m_display, current, &root, &child, &rootX, &rootY, &winX, &winY, &mask))
                    break;
            }
        });
    }
    return position;
}

// Needs an open display. The sync lets errors of earlier requests reach the previous handler, so
// that they are not counted here.
void X11Connection::beginTrap()
{
    XSync(m_display, False);
    g_trappedError = 0;
    g_previousHandler = XSetErrorHandler(recordError);
}

int X11Connection::endTrap()
{
    // Requests such as XGrabKey have no reply; their errors arrive only with this round trip,
    // which must come before the handler is put back.
    XSync(m_display, False);
    XSetErrorHandler(g_previousHandler);
    const int error = g_trappedError;
    g_trappedError = 0;
    return error;
}

} // namespace quorvi
