/*
 * Talks to sway over two connections to its IPC socket: one carries requests and their answers in
 * strict turn, the other receives events after a subscription. Requests block the caller up to a
 * timeout, while events come in through the Qt event loop, are cut into messages and end as
 * signals or window moves. Placements are remembered by window title, so a position given before
 * sway has announced the window is applied once its container id is known. Until start() has
 * opened the request connection, requests fail at once.
 */
#include "swayhelper.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QWindow>

#include <cstring>

#include <unistd.h>

namespace quorvi {

namespace {

Q_LOGGING_CATEGORY(lcSway, "quorvi.sway")

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// The magic is a list of characters without a closing zero, so the header is 6 + 4 + 4 = 14 bytes.
constexpr qsizetype kHeaderBytes = sizeof(kMagic) + 2 * sizeof(quint32);

constexpr quint32 kRunCommand = 0;
constexpr quint32 kSubscribe = 2;
constexpr quint32 kGetTree = 4;
// The top bit separates events from answers, which repeat the type of their request: window event
// 3 arrives as 0x80000003.
constexpr quint32 kEventBit = 0x80000000u;
constexpr quint32 kWindowEvent = kEventBit | 3;
constexpr quint32 kBindingEvent = kEventBit | 5;

// Deeper than any real layout; a tree nested further is not walked.
constexpr int kMaxTreeDepth = 64;

// Length and type go out in the machine's own byte order, as the protocol wants. The length counts
// the payload alone: the 20 bytes of ["window","binding"] make a message of 34.
QByteArray frame(quint32 type, const QByteArray &payload)
{
    QByteArray message(kMagic, sizeof(kMagic));
    const auto length = static_cast<quint32>(payload.size());
    message.append(reinterpret_cast<const char *>(&length), sizeof(length));
    message.append(reinterpret_cast<const char *>(&type), sizeof(type));
    message.append(payload);
    return message;
}

// One whole message from the front of the buffer: its type and payload, and
// the buffer keeps the rest. Nothing while incomplete; a buffer that does not
// start with a message is broken for good (broken is set).
std::optional<std::pair<quint32, QByteArray>> takeMessage(QByteArray &buffer, bool &broken)
{
    if (buffer.size() < kHeaderBytes)
        return std::nullopt;
    if (std::memcmp(buffer.constData(), kMagic, sizeof(kMagic)) != 0) {
        broken = true;
        return std::nullopt;
    }
    quint32 length = 0;
    quint32 type = 0;
    std::memcpy(&length, buffer.constData() + sizeof(kMagic), sizeof(length));
    std::memcpy(&type, buffer.constData() + sizeof(kMagic) + sizeof(length), sizeof(type));
    // Checked before waiting for the payload; otherwise a corrupt length would let the buffer grow
    // towards 4 GiB.
    if (length > SwayHelper::kMaxMessageBytes) {
        broken = true;
        return std::nullopt;
    }
    if (buffer.size() < kHeaderBytes + qsizetype(length))
        return std::nullopt;
    QByteArray payload = buffer.mid(kHeaderBytes, length);
    buffer.remove(0, kHeaderBytes + length);
    return std::make_pair(type, std::move(payload));
}

// Refuses the whole rectangle when a member is missing, not a number or out of range. A size of
// zero passes here; focusedIn() turns an empty client area away itself.
std::optional<QRect> rectOf(const QJsonValue &value)
{
    const QJsonObject rect = value.toObject();
    const QJsonValue x = rect.value(QLatin1String("x"));
    const QJsonValue y = rect.value(QLatin1String("y"));
    const QJsonValue width = rect.value(QLatin1String("width"));
    const QJsonValue height = rect.value(QLatin1String("height"));
    if (!x.isDouble() || !y.isDouble() || !width.isDouble() || !height.isDouble())
        return std::nullopt;
    // The limit of 1048576 keeps the later sum of two rectangles' positions well inside an int.
    // The test below is written as a negation so that a NaN would fail it too.
    constexpr double kLimit = 1 << 20;
    for (double v : {x.toDouble(), y.toDouble(), width.toDouble(), height.toDouble()}) {
        if (!(v > -kLimit && v < kLimit))
            return std::nullopt;
    }
    if (width.toDouble() < 0 || height.toDouble() < 0)
        return std::nullopt;
    return QRect(x.toInt(), y.toInt(), width.toInt(), height.toInt());
}

// Depth first, the node itself before its children and tiled children before floating ones. The
// root counts as depth 0, so nodes down to depth 64 are looked at.
std::optional<QJsonObject> findFocused(const QJsonObject &node, int depth)
{
    if (depth > kMaxTreeDepth)
        return std::nullopt;
    if (node.value(QLatin1String("focused")).toBool())
        return node;
    for (const char *children : {"nodes", "floating_nodes"}) {
        const QJsonArray list = node.value(QLatin1String(children)).toArray();
        for (const QJsonValue &child : list) {
            if (auto found = findFocused(child.toObject(), depth + 1))
                return found;
        }
    }
    return std::nullopt;
}

// The process id keeps the bindings of two running instances apart: process 1234 gets
// "quorvi-lookup-1234" and ignores events that carry another number.
QString markerFor()
{
    return QStringLiteral("quorvi-lookup-%1").arg(::getpid());
}

} // namespace

SwayHelper::SwayHelper(QString socketPath, QObject *parent)
    : CompositorHelper(parent)
    , m_socketPath(std::move(socketPath))
    , m_marker(markerFor())
{}

SwayHelper::~SwayHelper()
{
    // A binding left behind would run a "nop" for nobody, and keep the key
    // from every other application.
    if (!m_binding.isEmpty() && m_commands)
        unbindShortcut();
}

bool SwayHelper::start()
{
    if (m_socketPath.isEmpty())
        return false;
    m_commands = std::make_unique<QLocalSocket>();
    m_commands->connectToServer(m_socketPath);
    if (!m_commands->waitForConnected(kAnswerTimeoutMs)) {
        qCWarning(lcSway) << "cannot reach sway at" << m_socketPath << ":" << m_commands->errorString();
        m_commands.reset();
        return false;
    }
    // Events need a connection of their own, because ask() takes a message of any other type for a
    // broken answer.
    m_events = std::make_unique<QLocalSocket>();
    m_events->connectToServer(m_socketPath);
    if (!m_events->waitForConnected(kAnswerTimeoutMs)) {
        m_events.reset();
        return false;
    }
    // The answer to this request also lands in readEvents(), where handleEvent() drops it because
    // its type is neither of the two events.
    m_events->write(frame(kSubscribe, QByteArrayLiteral(R"(["window","binding"])")));
    m_events->flush();
    connect(m_events.get(), &QLocalSocket::readyRead, this, &SwayHelper::readEvents);

    // Quorvi's floating windows never take the keyboard when they appear.
    // By process and title, so that Settings and other ordinary windows stay
    // ordinary. (The rest is said to each window as it comes: a window rule
    // added at run time is tried at once, on no window, and refused.)
    if (!run(QStringLiteral("no_focus [pid=%1 title=\"^quorvi-floating-\"]").arg(::getpid())))
        qCWarning(lcSway) << "sway refused the rule that keeps the keyboard away from Quorvi's floating windows";
    return true;
}

// Sends one request and blocks until its answer is whole. Returns nothing when not connected, on a
// timeout or on a wrong answer; the request is not sent again.
std::optional<QByteArray> SwayHelper::ask(quint32 type, const QByteArray &payload)
{
    if (!m_commands || m_commands->state() != QLocalSocket::ConnectedState)
        return std::nullopt;
    m_commands->write(frame(type, payload));
    m_commands->flush();
    QByteArray buffer;
    // One deadline covers the whole answer, so an answer that trickles in piece by piece cannot
    // extend the wait.
    const QDeadlineTimer deadline(kAnswerTimeoutMs);
    while (true) {
        buffer += m_commands->readAll();
        bool broken = false;
        if (auto message = takeMessage(buffer, broken)) {
            // With one request under way at a time, bytes left after the answer mean that the two
            // sides are out of step.
            if (message->first == type && buffer.isEmpty())
                return message->second;
            broken = true;
        }
        if (broken || deadline.hasExpired() || !m_commands->waitForReadyRead(int(deadline.remainingTime()))) {
            // An answer that came late or wrong would be taken for the next
            // one's: start over on a new connection.
            qCWarning(lcSway) << "sway did not answer in time or answered nonsense; reconnecting";
            m_commands->abort();
            m_commands->connectToServer(m_socketPath);
            m_commands->waitForConnected(kAnswerTimeoutMs);
            return std::nullopt;
        }
    }
}

// Sway answers with one result for each command in the list. A single refusal makes the whole call
// fail, though commands before it may already have taken effect.
bool SwayHelper::run(const QString &commands)
{
    const auto answer = ask(kRunCommand, commands.toUtf8());
    if (!answer)
        return false;
    const QJsonArray results = QJsonDocument::fromJson(*answer).array();
    if (results.isEmpty())
        return false;
    for (const QJsonValue &result : results) {
        if (!result.toObject().value(QLatin1String("success")).toBool()) {
            qCWarning(lcSway) << "sway refused" << commands << ":"
                              << result.toObject().value(QLatin1String("error")).toString().left(200);
            return false;
        }
    }
    return true;
}

std::optional<FocusedWindow> SwayHelper::focusedIn(const QJsonObject &tree)
{
    const std::optional<QJsonObject> node = findFocused(tree, 0);
    if (!node)
        return std::nullopt;
    const auto rect = rectOf(node->value(QLatin1String("rect")));
    const auto window = rectOf(node->value(QLatin1String("window_rect")));
    // A workspace or an output can hold the focus: it has no client area.
    if (!rect || !window || window->isEmpty())
        return std::nullopt;
    FocusedWindow focused;
    const QJsonValue pid = node->value(QLatin1String("pid"));
    // The range is tested before the conversion, since converting a double that does not fit is
    // undefined. A missing or odd pid becomes -1.
    focused.pid = pid.isDouble() && pid.toDouble() > 0 && pid.toDouble() < 1e9 ? qint64(pid.toDouble()) : -1;
    // window_rect is relative to the container's rectangle.
    focused.buffer = window->translated(rect->topLeft());
    return focused;
}

// Nothing is awaited here: the caller's thread waits inside ask(). An answer that is not JSON
// becomes an empty object, in which no node has the focus.
QCoro::Task<std::optional<FocusedWindow>> SwayHelper::focusedWindow()
{
    // The tree of a busy desktop comes back in well under a millisecond.
    const auto answer = ask(kGetTree, {});
    if (!answer)
        co_return std::nullopt;
    co_return focusedIn(QJsonDocument::fromJson(*answer).object());
}

// Only the top left corner is used. The title is the key that handleEvent() looks up, so it must
// be set before this call. A first placement is just recorded, and the move follows when sway
// reports the container; later calls move the window at once if the position changed.
void SwayHelper::placeWindow(QWindow *window, const QRect &geometry, FloatingWindowKind)
{
    if (!window)
        return;
    Placed &placed = m_placed[window->title()];
    const bool moved = placed.window == window && placed.position != geometry.topLeft();
    placed.window = window;
    placed.position = geometry.topLeft();
    if (moved && placed.container >= 0)
        moveContainer(placed.container, placed.position);
}

// The commas keep the con_id criteria in force for the whole list; after a semicolon they would no
// longer apply.
void SwayHelper::moveContainer(qint64 container, QPoint position)
{
    // Floating first: a rule that has not applied yet leaves a new window
    // tiled, and a tiled window has no absolute position.
    run(QStringLiteral("[con_id=%1] floating enable, border none, sticky enable, move absolute position %2 %3")
            .arg(container)
            .arg(position.x())
            .arg(position.y()));
}

// One signal can bring several messages or part of one. Whole ones are handled in order, and an
// unfinished rest stays in m_eventBuffer for the next call.
void SwayHelper::readEvents()
{
    m_eventBuffer += m_events->readAll();
    while (true) {
        bool broken = false;
        auto message = takeMessage(m_eventBuffer, broken);
        if (broken) {
            qCWarning(lcSway) << "sway's event stream broke; events are no longer heard";
            m_events->abort();
            m_eventBuffer.clear();
            return;
        }
        if (!message)
            return;
        // The message has already left the buffer, so the handler may send requests of its own.
        handleEvent(message->first, message->second);
    }
}

void SwayHelper::handleEvent(quint32 type, const QByteArray &payload)
{
    const QJsonObject event = QJsonDocument::fromJson(payload).object();
    const QString change = event.value(QLatin1String("change")).toString();
    if (type == kBindingEvent) {
        const QString command =
            event.value(QLatin1String("binding")).toObject().value(QLatin1String("command")).toString();
        // The "nop" does nothing in sway; its argument only marks the binding as this process's
        // own.
        if (change == QLatin1String("run") && command == QLatin1String("nop ") + m_marker)
            emit shortcutActivated();
        return;
    }
    if (type != kWindowEvent)
        return;
    const QJsonObject container = event.value(QLatin1String("container")).toObject();
    const qint64 id = qint64(container.value(QLatin1String("id")).toDouble(-1));
    const bool ours = qint64(container.value(QLatin1String("pid")).toDouble(-1)) == qint64(::getpid());
    // Focus that moves to a window of this process is not announced; such an event matches none of
    // the branches below.
    if (change == QLatin1String("focus") && !ours) {
        emit focusChanged();
        return;
    }
    if (!ours || id < 0)
        return;
    const QString title = container.value(QLatin1String("name")).toString();
    // A lookup that adds no entry, so that this process's ordinary windows stay unplaced.
    const auto placed = m_placed.find(title);
    if (placed == m_placed.end())
        return;
    if (change == QLatin1String("new") || change == QLatin1String("title")) {
        // A window can get its title after it appears, so both changes lead here, and the id check
        // keeps further title events from moving it again.
        if (placed->container != id) {
            placed->container = id;
            moveContainer(id, placed->position);
        }
    } else if (change == QLatin1String("close")) {
        // The position stays recorded: if container 7 closes and the same title returns as
        // container 12, that one is moved to the old place.
        placed->container = -1;
    }
}

// Translates Qt's spelling into sway's: "Ctrl+Alt+Space" becomes "Control+Mod1+space" and "Meta+K"
// becomes "Mod4+k". An empty result means that the sequence cannot be expressed.
QString SwayHelper::bindingFor(const QString &sequence)
{
    const QStringList parts = sequence.split(QLatin1Char('+'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    QStringList binding;
    for (qsizetype i = 0; i < parts.size() - 1; ++i) {
        const QString &modifier = parts.at(i);
        if (modifier == QLatin1String("Ctrl"))
            binding << QStringLiteral("Control");
        else if (modifier == QLatin1String("Alt"))
            binding << QStringLiteral("Mod1");
        else if (modifier == QLatin1String("Shift"))
            binding << QStringLiteral("Shift");
        else if (modifier == QLatin1String("Meta"))
            binding << QStringLiteral("Mod4");
        else
            return {};
    }
    // Keysym names: letters in lower case (the upper case one would need
    // Shift), the few others Qt names differently.
    QString key = parts.last();
    static const QHash<QString, QString> kRenamed{{QStringLiteral("Space"), QStringLiteral("space")},
                                                  {QStringLiteral("Esc"), QStringLiteral("Escape")},
                                                  {QStringLiteral("Return"), QStringLiteral("Return")},
                                                  {QStringLiteral("Tab"), QStringLiteral("Tab")}};
    if (key.size() == 1)
        key = key.toLower();
    else
        key = kRenamed.value(key, key);
    // The key becomes part of a command line, where a comma or semicolon would end the command.
    // Names missing from the table, such as F5, pass unchanged.
    for (const QChar c : std::as_const(key)) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('_'))
            return {};
    }
    binding << key;
    return binding.join(QLatin1Char('+'));
}

// A sequence that cannot be translated leaves the present binding alone; otherwise the old one is
// released before the new one is requested.
bool SwayHelper::bindShortcut(const QString &sequence)
{
    const QString binding = bindingFor(sequence);
    if (binding.isEmpty())
        return false;
    unbindShortcut();
    // Without --no-repeat, holding the key down would activate the shortcut again and again.
    if (!run(QStringLiteral("bindsym --no-repeat %1 nop %2").arg(binding, m_marker)))
        return false;
    // Kept only once sway has accepted it, in sway's spelling, which unbindShortcut() needs to
    // name the same binding.
    m_binding = binding;
    return true;
}

void SwayHelper::unbindShortcut()
{
    if (m_binding.isEmpty())
        return;
    run(QStringLiteral("unbindsym %1").arg(m_binding));
    m_binding.clear();
}

} // namespace quorvi
