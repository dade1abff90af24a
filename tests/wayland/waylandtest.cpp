// libatspi pulls in GLib, whose headers use "signals" as a plain name: it
// has to come before any Qt header.
#include <atspi/atspi.h>

#include "waylandtest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDebug>

namespace quorvi::test {

namespace {

// Depth-first search that returns the first focused node with a reference the caller must drop, or
// null. The walk stops below depth 40 and looks at no more than 500 children per node, so a huge
// or cyclic tree still ends.
AtspiAccessible *focusedIn(AtspiAccessible *node, int depth)
{
    if (!node || depth > 40)
        return nullptr;
    AtspiStateSet *states = atspi_accessible_get_state_set(node);
    const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    if (states)
        g_object_unref(states);
    if (focused) {
        // The caller drops its own reference to each child after the recursion, so the returned
        // node needs one of its own.
        g_object_ref(node);
        return node;
    }
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count && i < 500; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
        AtspiAccessible *found = focusedIn(child, depth + 1);
        // Safe even when found is this same child, since the match carries its own reference.
        if (child)
            g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

// The focused text of the process, with a reference the caller drops.
AtspiText *focusedTextOf(qint64 pid)
{
    if (!AtspiWorker::instance().ensureAtspi())
        return nullptr;
    AtspiAccessible *desktop = atspi_get_desktop(0);
    AtspiText *text = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !text; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (qint64(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            // libatspi caches states and children on the client side; without this the walk could
            // see a focus that has since moved.
            atspi_accessible_clear_cache(app);
            if (AtspiAccessible *focused = focusedIn(app, 0)) {
                // Gives a separate reference, or null when the focused node has no text interface;
                // in that case the loop goes on to later applications.
                text = atspi_accessible_get_text_iface(focused);
                g_object_unref(focused);
            }
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return text;
}

} // namespace

bool selectText(qint64 pid, int start, int end)
{
    // The AT-SPI calls run in the submitted job, and result() hands its value back to the caller.
    return AtspiWorker::instance()
        .submit<bool>([pid, start, end] {
            AtspiText *text = focusedTextOf(pid);
            if (!text)
                return false;
            bool done = false;
            // With 3, 3 the caret goes to offset 3; with 2, 5 the characters at 2, 3 and 4 are
            // selected. The removal's result is ignored, because there may be no selection to
            // remove.
            if (start == end) {
                atspi_text_remove_selection(text, 0, nullptr);
                done = atspi_text_set_caret_offset(text, start, nullptr);
            } else {
                // Selection 0 can be changed only if it exists; otherwise a new one is added.
                done = atspi_text_get_n_selections(text, nullptr) > 0
                           ? atspi_text_set_selection(text, 0, start, end, nullptr)
                           : atspi_text_add_selection(text, start, end, nullptr);
            }
            g_object_unref(text);
            return done;
        })
        .result();
}

std::optional<QString> focusedText(qint64 pid)
{
    return AtspiWorker::instance()
        .submit<std::optional<QString>>([pid]() -> std::optional<QString> {
            AtspiText *text = focusedTextOf(pid);
            if (!text)
                return std::nullopt;
            // Counted in characters, not bytes, which is also the unit of the offsets get_text
            // takes. Empty text gives an empty string, while nullopt means no text could be read.
            const int length = atspi_text_get_character_count(text, nullptr);
            gchar *content = atspi_text_get_text(text, 0, length, nullptr);
            g_object_unref(text);
            if (!content)
                return std::nullopt;
            QString result = QString::fromUtf8(content);
            g_free(content);
            return result;
        })
        .result();
}

// Creates the session and starts it. If either step fails, m_session stays empty, which makes
// isValid() false and turns the later calls into no-ops.
MutterKeyboard::MutterKeyboard()
{
    const QDBusMessage created = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
        QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession")));
    if (created.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "no remote-desktop session:" << created.errorMessage();
        return;
    }
    m_session = qvariant_cast<QDBusObjectPath>(created.arguments().constFirst()).path();
    // Clearing the path also keeps the destructor from sending Stop to a session that did not
    // start.
    if (!call(QStringLiteral("Start"), {}))
        m_session.clear();
}

MutterKeyboard::~MutterKeyboard()
{
    if (!m_session.isEmpty())
        call(QStringLiteral("Stop"), {});
}

bool MutterKeyboard::key(uint code, bool pressed)
{
    // The variant types set the D-Bus signature, here "ub", so code has to stay unsigned.
    return !m_session.isEmpty() && call(QStringLiteral("NotifyKeyboardKeycode"), {code, pressed});
}

bool MutterKeyboard::movePointer(double dx, double dy)
{
    return !m_session.isEmpty() && call(QStringLiteral("NotifyPointerMotionRelative"), {dx, dy});
}

void MutterKeyboard::reachFocusedWindow()
{
    constexpr uint leftShift = 42;
    key(leftShift, true);
    // The release follows at once so that Shift does not modify the keys sent next.
    key(leftShift, false);
}

bool MutterKeyboard::call(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), m_session,
                                       QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), method);
    message.setArguments(arguments);
    // Blocks for up to 5 seconds; an error reply or a timeout both come back as false.
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

} // namespace quorvi::test
