#include "windowsystem.h"

#include <QCursor>

#include <QByteArray>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QVariant>
#include <QWindow>

#include <xcb/xcb.h>

#include <X11/Xlib.h>
// Xlib names event types as plain macros; Qt's event types use the same.
#undef Expose

#include <array>
#include <cstdlib>
#include <memory>

namespace quorvi {

namespace {

constexpr quint32 kAllDesktops = 0xFFFFFFFF;
constexpr quint32 kStateAdd = 1;

QNativeInterface::QX11Application *x11Application()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

xcb_connection_t *qtConnection()
{
    auto *x11 = x11Application();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // Atoms live as long as the server: ask once per name.
    static QHash<QByteArray, xcb_atom_t> known;
    const QByteArray key(name);
    if (const auto found = known.constFind(key); found != known.constEnd())
        return *found;
    const auto cookie = xcb_intern_atom(connection, false, key.size(), key.constData());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    if (result != XCB_ATOM_NONE)
        known.insert(key, result);
    return result;
}

QList<const char *> windowTypes(FloatingWindowKind kind)
{
    // In order of preference; a window manager takes the first it knows.
    switch (kind) {
    case FloatingWindowKind::DefinitionPanel:
        return {"_NET_WM_WINDOW_TYPE_UTILITY"};
    case FloatingWindowKind::LookupButton:
        return {"_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_UTILITY"};
    case FloatingWindowKind::Toast:
        return {"_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_UTILITY"};
    }
    return {};
}

const std::array<const char *, 3> kStates{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                          "_NET_WM_STATE_SKIP_PAGER"};

xcb_window_t rootOf(xcb_connection_t *connection)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    auto *x11 = x11Application();
    int screenNumber = x11 && x11->display() ? DefaultScreen(x11->display()) : 0;
    for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it), --screenNumber) {
        if (screenNumber == 0)
            return it.data->root;
    }
    return XCB_WINDOW_NONE;
}

// The properties a window manager reads when it takes a window on.
void writeProperties(xcb_connection_t *connection, xcb_window_t window, FloatingWindowKind kind)
{
    QList<xcb_atom_t> types;
    for (const char *name : windowTypes(kind))
        types.append(atom(connection, name));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, types.size(), types.constData());

    // Qt merges its own states into what it finds here when it maps.
    QList<xcb_atom_t> states;
    for (const char *name : kStates)
        states.append(atom(connection, name));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        states.size(), states.constData());

    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
}

void sendToWindowManager(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t type,
                         const std::array<quint32, 5> &data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(connection, false, rootOf(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

// A hide just before a show can be seen by the window manager after the new
// properties were written, and make it wipe them. Messages sent once the
// window is mapped and managed come after all that, whatever happened before.
void assertOnMappedWindow(QWindow *window)
{
    xcb_connection_t *connection = qtConnection();
    if (!connection || !window->handle())
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    sendToWindowManager(connection, id, state,
                        {kStateAdd, atom(connection, kStates[0]), atom(connection, kStates[1]), 1, 0});
    sendToWindowManager(connection, id, state, {kStateAdd, atom(connection, kStates[2]), 0, 1, 0});
    sendToWindowManager(connection, id, atom(connection, "_NET_WM_DESKTOP"), {kAllDesktops, 1, 0, 0, 0});
    xcb_flush(connection);
}

// Qt tells of a show before it maps; the first exposure after a show comes
// after the window manager has mapped the window.
class MappedWatcher : public QObject
{
public:
    // Found by name: without a meta-object of its own, a cast would take
    // any child (the view's root item) for one.
    static constexpr const char *kName = "quorvi-mapped-watcher";

    explicit MappedWatcher(QWindow *window)
        : QObject(window)
        , m_window(window)
    {
        setObjectName(QLatin1String(kName));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window) {
            if (event->type() == QEvent::Show) {
                m_pending = true;
            } else if (event->type() == QEvent::Expose && m_pending && m_window->isExposed()) {
                m_pending = false;
                assertOnMappedWindow(m_window);
            }
        }
        return false;
    }

private:
    QWindow *m_window;
    bool m_pending = false;
};

void prepareFloating(QWindow *window, FloatingWindowKind kind)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (kind != FloatingWindowKind::DefinitionPanel)
        flags |= Qt::WindowDoesNotAcceptFocus;
    // The window manager's frame around a managed window would still catch
    // the clicks the toast lets through: it is not managed at all.
    if (kind == FloatingWindowKind::Toast)
        flags |= Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint;
    window->setFlags(flags);
    // Qt then maps with _NET_WM_USER_TIME 0: the window manager leaves the
    // focus where it is, and a click still activates a window that accepts
    // focus.
    window->setProperty("_q_showWithoutActivating", true);

    xcb_connection_t *connection = qtConnection();
    if (!connection)
        return;
    window->create();
    if (!window->isVisible())
        writeProperties(connection, static_cast<xcb_window_t>(window->winId()), kind);

    if (!window->findChild<QObject *>(QLatin1String(MappedWatcher::kName), Qt::FindDirectChildrenOnly))
        new MappedWatcher(window);
}

bool compositorOwnsSelection()
{
    auto *x11 = x11Application();
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    // A compositor announces itself by owning this selection; the root
    // window's properties do not show it.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return selection != None && XGetSelectionOwner(display, selection) != None;
}

void flushConnection()
{
    if (xcb_connection_t *connection = qtConnection())
        xcb_flush(connection);
}

class X11WindowSystem : public WindowSystem
{
public:
    void prepareFloatingWindow(QWindow *window, FloatingWindowKind kind) override { prepareFloating(window, kind); }
    void placeFloatingWindow(QWindow *window, FloatingWindowKind, const QRect &geometry) override
    {
        window->setGeometry(geometry);
    }
    bool compositingManagerRunning() override { return compositorOwnsSelection(); }
    void flush() override { flushConnection(); }
    std::optional<QPoint> pointer() override
    {
        // Qt asks the X server, in the same logical pixels as window
        // geometry.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return std::nullopt;
        return QCursor::pos();
    }
};

} // namespace

std::unique_ptr<WindowSystem> createX11WindowSystem()
{
    return std::make_unique<X11WindowSystem>();
}

} // namespace quorvi
