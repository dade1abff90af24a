#include "kwinhelper.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QWindow>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <cmath>

namespace quorvi {

namespace {

Q_LOGGING_CATEGORY(lcKWin, "quorvi.kwin", QtInfoMsg)

const QString kwinService = QStringLiteral("org.kde.KWin");
const QString scriptingPath = QStringLiteral("/Scripting");
const QString scriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString scriptResource = QStringLiteral(":/quorvi/kwin/quorvi-helper/contents/code/main.js");

// The global shortcut: KWin 5.27 hosts KDE's global shortcut service
// (kglobalaccel) in the compositor, which sees every key on Wayland. It is
// what KDE's own applications use, it works in a headless KWin, it takes a
// new key combination at any time (the user's recorder in Settings) and
// frees the old one at once, and it says when the combination belongs to
// another component, so a refused binding is known. The GlobalShortcuts
// portal of Plasma 5.27 takes shortcuts only when its session is created
// and cannot change them afterwards; a KWin script's registerShortcut()
// cannot be taken back short of reloading the script, and a reloaded
// action gets the key stored in the user's configuration, not the new one.
const QString accelService = QStringLiteral("org.kde.kglobalaccel");
const QString accelPath = QStringLiteral("/kglobalaccel");
const QString accelInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString accelComponent = QStringLiteral("quorvi");
const QString accelAction = QStringLiteral("lookup");
const QStringList accelActionId{accelComponent, accelAction, QStringLiteral("Quorvi"),
                                QStringLiteral("Look up the selection")};
// KGlobalAccel's SetShortcutFlag: SetPresent | NoAutoloading, so the keys
// given are the keys taken, whatever an earlier session left configured.
constexpr uint accelSetFlags = 2 | 4;

constexpr int maxStateLength = 64 * 1024;
constexpr int maxIdLength = 256;
constexpr double maxCoordinate = 1000000;
// A long poll is answered before D-Bus's default timeout (25 s) would end
// the script's call, and with it the script's loop.
constexpr int pollAnswerMs = 15000;
constexpr int reportTimeoutMs = 1000;
// The script polls again at least every pollAnswerMs.
constexpr int scriptSilentMs = 3 * pollAnswerMs;
constexpr int callTimeoutMs = 3000;

bool readNumber(const QJsonObject &object, const QString &key, double low, double high, double *out, QString *error)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) {
        *error = QStringLiteral("%1 is not a number").arg(key);
        return false;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < low || number > high) {
        *error = QStringLiteral("%1 is out of range").arg(key);
        return false;
    }
    *out = number;
    return true;
}

bool readRect(const QJsonObject &parent, const QString &key, QRect *out, QString *error)
{
    const QJsonValue value = parent.value(key);
    if (!value.isObject()) {
        *error = QStringLiteral("%1 is not an object").arg(key);
        return false;
    }
    const QJsonObject rect = value.toObject();
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    if (!readNumber(rect, QStringLiteral("x"), -maxCoordinate, maxCoordinate, &x, error) ||
        !readNumber(rect, QStringLiteral("y"), -maxCoordinate, maxCoordinate, &y, error) ||
        !readNumber(rect, QStringLiteral("w"), 0, maxCoordinate, &w, error) ||
        !readNumber(rect, QStringLiteral("h"), 0, maxCoordinate, &h, error))
        return false;
    *out = QRect(qRound(x), qRound(y), qRound(w), qRound(h));
    return true;
}

QString defaultTitle(FloatingWindowKind kind)
{
    switch (kind) {
    case FloatingWindowKind::DefinitionPanel:
        return QStringLiteral("Quorvi definition");
    case FloatingWindowKind::LookupButton:
        return QStringLiteral("Quorvi look-up button");
    case FloatingWindowKind::Toast:
        return QStringLiteral("Quorvi notice");
    }
    return QStringLiteral("Quorvi");
}

} // namespace

std::optional<KWinScriptState> parseKWinScriptState(const QString &text, QString *error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (text.size() > maxStateLength) {
        *error = QStringLiteral("a state of %1 characters").arg(text.size());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    KWinScriptState state;
    double serial = 0;
    if (!readNumber(object, QStringLiteral("serial"), 0, 9007199254740991.0, &serial, error))
        return std::nullopt;
    state.serial = quint64(serial);

    const QJsonValue cursor = object.value(QStringLiteral("cursor"));
    if (!cursor.isNull() && !cursor.isUndefined()) {
        if (!cursor.isObject()) {
            *error = QStringLiteral("cursor is not an object");
            return std::nullopt;
        }
        double x = 0;
        double y = 0;
        if (!readNumber(cursor.toObject(), QStringLiteral("x"), -maxCoordinate, maxCoordinate, &x, error) ||
            !readNumber(cursor.toObject(), QStringLiteral("y"), -maxCoordinate, maxCoordinate, &y, error))
            return std::nullopt;
        state.cursor = QPoint(qRound(x), qRound(y));
    }

    const QJsonValue activeValue = object.value(QStringLiteral("active"));
    if (activeValue.isNull() || activeValue.isUndefined())
        return state;
    if (!activeValue.isObject()) {
        *error = QStringLiteral("active is not an object");
        return std::nullopt;
    }
    const QJsonObject active = activeValue.toObject();
    const QJsonValue id = active.value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty() || id.toString().size() > maxIdLength) {
        *error = QStringLiteral("id is not a short string");
        return std::nullopt;
    }
    double pid = 0;
    if (!readNumber(active, QStringLiteral("pid"), -1, std::numeric_limits<qint32>::max(), &pid, error))
        return std::nullopt;
    if (pid != std::floor(pid)) {
        *error = QStringLiteral("pid is not a whole number");
        return std::nullopt;
    }
    const QJsonValue ours = active.value(QStringLiteral("ours"));
    if (!ours.isBool()) {
        *error = QStringLiteral("ours is not a boolean");
        return std::nullopt;
    }
    if (!readRect(active, QStringLiteral("buffer"), &state.active.buffer, error))
        return std::nullopt;
    state.activeId = id.toString();
    state.active.pid = pid > 0 ? qint64(pid) : -1;
    state.activeIsOurs = ours.toBool();
    return state;
}

// The object the script calls. Quorvi takes only calls from KWin's own
// connection: any client of the session bus can reach this path.
class KWinScriptEndpoint : public QDBusVirtualObject
{
public:
    explicit KWinScriptEndpoint(KWinHelper *helper)
        : m_helper(helper)
    {}

    QString introspect(const QString & /*path*/) const override
    {
        return QStringLiteral(R"(<interface name="%1">
  <method name="Poll"><arg name="state" type="s" direction="in"/><arg name="commands" type="s" direction="out"/></method>
  <method name="Update"><arg name="state" type="s" direction="in"/></method>
</interface>
)")
            .arg(QLatin1String(KWinHelper::interfaceName));
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection & /*connection*/) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        if (message.service().isEmpty() || message.service() != m_helper->m_kwinOwner) {
            m_helper->refuse(message, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                             QStringLiteral("a call from %1, not from KWin").arg(message.service()));
            return true;
        }
        m_helper->handleScriptCall(message);
        return true;
    }

private:
    KWinHelper *m_helper;
};

KWinHelper::KWinHelper(QDBusConnection bus, QObject *parent)
    : CompositorHelper(parent)
    , m_bus(std::move(bus))
    , m_endpoint(std::make_unique<KWinScriptEndpoint>(this))
{
    m_pollTimer.setSingleShot(true);
    m_pollTimer.setInterval(pollAnswerMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &KWinHelper::answerPoll);
    m_watchdog.setInterval(pollAnswerMs);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        if (m_kwinOwner.isEmpty() || m_sinceScriptCall.elapsed() < scriptSilentMs)
            return;
        qCInfo(lcKWin) << "the KWin script went silent; loading it again";
        reloadScript();
    });
}

KWinHelper::~KWinHelper()
{
    if (!m_started)
        return;
    KWinHelper::unbindShortcut();
    unloadScript();
    m_bus.unregisterObject(QLatin1String(objectPath));
    if (!m_scriptPath.isEmpty())
        QFile::remove(m_scriptPath);
}

bool KWinHelper::start()
{
    if (m_started)
        return true;
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    m_kwinOwner = m_bus.interface()->serviceOwner(kwinService).value();
    if (m_kwinOwner.isEmpty()) {
        qCInfo(lcKWin) << "KWin is not on the session bus";
        return false;
    }
    if (!m_bus.registerVirtualObject(QLatin1String(objectPath), m_endpoint.get(), QDBusConnection::SingleNode)) {
        qCWarning(lcKWin) << "cannot export" << objectPath << m_bus.lastError().message();
        return false;
    }
    if (!loadScript()) {
        m_bus.unregisterObject(QLatin1String(objectPath));
        return false;
    }
    m_started = true;
    m_sinceScriptCall.start();
    m_watchdog.start();

    // KWin restarted (a crash, or `kwin_wayland --replace`): its scripts
    // and the shortcut service started afresh, without ours.
    auto *watcher = new QDBusServiceWatcher(kwinService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) {
                m_kwinOwner = owner;
                m_poll.reset();
                m_pollTimer.stop();
                if (owner.isEmpty())
                    return;
                reloadScript();
                if (const int key = m_shortcutKey) {
                    m_shortcutKey = 0;
                    bindShortcut(QKeySequence(key).toString(QKeySequence::PortableText));
                }
            });
    m_bus.connect(accelService, QLatin1String("/component/") + accelComponent,
                  QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("globalShortcutPressed"), this,
                  SLOT(onShortcutPressed(QString, QString, qlonglong)));
    return true;
}

// Quorvi may own no well-known name (a second instance, the tests), so the
// script is told Quorvi's unique name on the bus: it is written into a copy
// of the script under $XDG_RUNTIME_DIR/quorvi, and KWin loads that copy. The
// script travels inside the binary, so it always speaks this binary's
// protocol. One plugin name for every Quorvi: the one that starts last
// replaces whatever an earlier (perhaps crashed) one left in KWin.
bool KWinHelper::loadScript()
{
    const QString unique = m_bus.baseService();
    static const QRegularExpression uniqueName(QStringLiteral("^:[0-9A-Za-z_.-]+$"));
    if (!uniqueName.match(unique).hasMatch()) {
        qCWarning(lcKWin) << "unexpected unique bus name" << unique;
        return false;
    }
    QFile source(scriptResource);
    if (!source.open(QIODevice::ReadOnly)) {
        qCWarning(lcKWin) << "the KWin script is missing from the build";
        return false;
    }
    QByteArray script = source.readAll();
    script.replace("@QUORVI_SERVICE@", unique.toUtf8());

    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString dir = runtime + QStringLiteral("/quorvi");
    if (runtime.isEmpty() || !QDir().mkpath(dir)) {
        qCWarning(lcKWin) << "no runtime directory for the KWin script";
        return false;
    }
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_scriptPath = dir + QStringLiteral("/kwin-helper.js");
    QSaveFile file(m_scriptPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size() || !file.commit()) {
        qCWarning(lcKWin) << "cannot write" << m_scriptPath;
        return false;
    }

    auto call = [this](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(kwinService, scriptingPath, scriptingInterface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, callTimeoutMs);
    };
    unloadScript();
    // KWin refuses the name (-1) for a moment after unloading it.
    int id = -1;
    for (int attempt = 0; attempt < 50 && id < 0; ++attempt) {
        const QDBusMessage reply = call(QStringLiteral("loadScript"), {m_scriptPath, QLatin1String(pluginName)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("i")) {
            qCInfo(lcKWin) << "KWin's scripting service does not answer:" << reply.errorMessage();
            return false;
        }
        id = reply.arguments().constFirst().toInt();
        if (id < 0)
            QThread::msleep(20);
    }
    if (id < 0) {
        qCWarning(lcKWin) << "KWin does not load the script";
        return false;
    }
    // start(), not /<id>.run(): KWin reuses script ids, so an id may name
    // another script by now.
    const QDBusMessage started = call(QStringLiteral("start"), {});
    if (started.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcKWin) << "KWin does not start the script:" << started.errorMessage();
        return false;
    }
    return true;
}

void KWinHelper::reloadScript()
{
    m_poll.reset();
    m_pollTimer.stop();
    m_sinceScriptCall.start();
    if (!loadScript())
        return;
    for (const QJsonObject &place : std::as_const(m_places))
        send(place);
}

void KWinHelper::unloadScript()
{
    QDBusMessage loaded = QDBusMessage::createMethodCall(kwinService, scriptingPath, scriptingInterface,
                                                         QStringLiteral("isScriptLoaded"));
    loaded.setArguments({QLatin1String(pluginName)});
    const QDBusMessage reply = m_bus.call(loaded, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("b") ||
        !reply.arguments().constFirst().toBool())
        return;
    QDBusMessage unload =
        QDBusMessage::createMethodCall(kwinService, scriptingPath, scriptingInterface, QStringLiteral("unloadScript"));
    unload.setArguments({QLatin1String(pluginName)});
    m_bus.call(unload, QDBus::Block, callTimeoutMs);
}

void KWinHelper::refuse(const QDBusMessage &message, const QString &errorName, const QString &reason)
{
    qCWarning(lcKWin).noquote() << "refused" << message.member() << "from the script:" << reason;
    m_bus.send(message.createErrorReply(errorName, reason));
}

void KWinHelper::handleScriptCall(const QDBusMessage &message)
{
    const QString member = message.member();
    const bool poll = member == QLatin1String("Poll");
    if ((!poll && member != QLatin1String("Update")) ||
        (!message.interface().isEmpty() && message.interface() != QLatin1String(interfaceName))) {
        refuse(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
               QStringLiteral("no method %1.%2").arg(message.interface(), member));
        return;
    }
    if (message.signature() != QLatin1String("s")) {
        refuse(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
               QStringLiteral("arguments of signature \"%1\", not one string").arg(message.signature().left(64)));
        return;
    }
    QString error;
    const auto state = parseKWinScriptState(message.arguments().constFirst().toString(), &error);
    if (!state) {
        refuse(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), error);
        return;
    }
    m_sinceScriptCall.start();
    acceptState(*state);
    if (!poll) {
        m_bus.send(message.createReply());
        return;
    }
    // One poll at a time; an older one is from a script since replaced.
    if (m_poll)
        m_bus.send(m_poll->createReply(QStringLiteral("[]")));
    m_poll = message;
    if (m_commands.isEmpty())
        m_pollTimer.start();
    else
        answerPoll();
}

void KWinHelper::acceptState(const KWinScriptState &state)
{
    m_state = state;
    m_haveState = true;
    if (!state.activeId.isEmpty() && !state.activeIsOurs && state.activeId != m_lastForeignActive) {
        const bool changed = !m_lastForeignActive.isEmpty();
        m_lastForeignActive = state.activeId;
        if (changed)
            emit focusChanged();
    }
    emit stateReceived(state.serial);
}

void KWinHelper::send(const QJsonObject &command)
{
    if (!m_started)
        return;
    // Only the last command about a window matters, and the last report
    // asked answers every earlier one: the queue stays short while the
    // script is away.
    auto subject = [](const QJsonObject &c) {
        return c.value(QLatin1String("op")).toString() == QLatin1String("report") ? QJsonValue()
                                                                                  : c.value(QLatin1String("title"));
    };
    const QJsonValue about = subject(command);
    m_commands.removeIf([&](const QJsonObject &queued) { return subject(queued) == about; });
    m_commands.append(command);
    if (m_poll)
        answerPoll();
}

void KWinHelper::answerPoll()
{
    m_pollTimer.stop();
    if (!m_poll)
        return;
    QJsonArray commands;
    for (const QJsonObject &command : std::as_const(m_commands))
        commands.append(command);
    m_commands.clear();
    m_bus.send(m_poll->createReply(QString::fromUtf8(QJsonDocument(commands).toJson(QJsonDocument::Compact))));
    m_poll.reset();
}

QCoro::Task<std::optional<FocusedWindow>> KWinHelper::focusedWindow()
{
    if (!m_started || m_kwinOwner.isEmpty())
        co_return std::nullopt;
    const quint64 serial = ++m_nextSerial;
    send(QJsonObject{{QStringLiteral("op"), QStringLiteral("report")}, {QStringLiteral("serial"), double(serial)}});
    const QDeadlineTimer deadline(reportTimeoutMs);
    QPointer<KWinHelper> self(this);
    while (!m_haveState || m_state.serial < serial) {
        // A short sleep rather than an awaited signal with a time-out: that
        // awaiter's timer was seen to outlive it under a nested event loop
        // (a synchronous read). The script answers in about a millisecond.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (!self)
            co_return std::nullopt;
        if (deadline.hasExpired() && (!m_haveState || m_state.serial < serial)) {
            // Unloaded behind Quorvi's back, or its poll lost: the next
            // question finds a fresh one.
            qCInfo(lcKWin) << "the KWin script did not report in time; loading it again";
            reloadScript();
            co_return std::nullopt;
        }
    }
    if (m_state.activeId.isEmpty())
        co_return std::nullopt;
    // A copy: QCoro moves from an lvalue given to co_return, which would
    // empty the window the next question is answered from.
    co_return std::optional<FocusedWindow>(m_state.active);
}

std::optional<QPoint> KWinHelper::pointer() const
{
    return m_haveState ? m_state.cursor : std::nullopt;
}

QString KWinHelper::markerFor(QWindow *window, FloatingWindowKind kind)
{
    // The script knows a window by its process and title: each of Quorvi's
    // floating windows gets a title of its own.
    const QString base = window->title().isEmpty() ? defaultTitle(kind) : window->title();
    QString title = base;
    auto taken = [&](const QString &candidate) {
        for (auto it = m_markers.cbegin(); it != m_markers.cend(); ++it) {
            if (it.key() != window && it.value() == candidate)
                return true;
        }
        return false;
    };
    for (int n = 2; taken(title); ++n)
        title = QStringLiteral("%1 (%2)").arg(base).arg(n);
    if (window->title() != title)
        window->setTitle(title);

    const auto known = m_markers.constFind(window);
    if (known == m_markers.cend()) {
        connect(window, &QObject::destroyed, this, [this, window] {
            const QString gone = m_markers.take(window);
            m_places.remove(gone);
            send(QJsonObject{{QStringLiteral("op"), QStringLiteral("forget")},
                             {QStringLiteral("pid"), double(QCoreApplication::applicationPid())},
                             {QStringLiteral("title"), gone}});
        });
    } else if (*known != title) {
        m_places.remove(*known);
        send(QJsonObject{{QStringLiteral("op"), QStringLiteral("forget")},
                         {QStringLiteral("pid"), double(QCoreApplication::applicationPid())},
                         {QStringLiteral("title"), *known}});
    }
    m_markers.insert(window, title);
    return title;
}

void KWinHelper::placeWindow(QWindow *window, const QRect &geometry, FloatingWindowKind kind)
{
    if (!m_started || !window || geometry.isEmpty())
        return;
    const QString title = markerFor(window, kind);
    const QJsonObject place{{QStringLiteral("op"), QStringLiteral("place")},
                            {QStringLiteral("pid"), double(QCoreApplication::applicationPid())},
                            {QStringLiteral("title"), title},
                            {QStringLiteral("x"), geometry.x()},
                            {QStringLiteral("y"), geometry.y()},
                            {QStringLiteral("w"), geometry.width()},
                            {QStringLiteral("h"), geometry.height()}};
    m_places.insert(title, place);
    send(place);
}

bool KWinHelper::bindShortcut(const QString &sequence)
{
    if (!m_started)
        return false;
    const QKeySequence keys = QKeySequence::fromString(sequence, QKeySequence::PortableText);
    if (keys.count() != 1 || keys[0].key() == Qt::Key_unknown || keys[0].key() == 0) {
        qCInfo(lcKWin) << "not a single key combination:" << sequence;
        return false;
    }
    const int key = keys[0].toCombined();
    auto call = [this](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(accelService, accelPath, accelInterface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, callTimeoutMs);
    };
    // Taken by another component: the binding stays as it was.
    const QDBusMessage available = call(QStringLiteral("isGlobalShortcutAvailable"), {key, accelComponent});
    if (available.type() != QDBusMessage::ReplyMessage || available.signature() != QLatin1String("b") ||
        !available.arguments().constFirst().toBool()) {
        qCInfo(lcKWin) << sequence << "is not available:" << available.errorMessage();
        return false;
    }
    if (m_shortcutKey == 0)
        call(QStringLiteral("doRegister"), {accelActionId});
    const QDBusMessage reply =
        call(QStringLiteral("setShortcut"), {accelActionId, QVariant::fromValue(QList<int>{key}), accelSetFlags});
    const QList<int> taken = reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("ai")
                                 ? qdbus_cast<QList<int>>(reply.arguments().constFirst())
                                 : QList<int>();
    if (!taken.contains(key)) {
        qCInfo(lcKWin) << "KWin did not take" << sequence << reply.errorMessage();
        if (m_shortcutKey != 0)
            call(QStringLiteral("setShortcut"),
                 {accelActionId, QVariant::fromValue(QList<int>{m_shortcutKey}), accelSetFlags});
        return false;
    }
    m_shortcutKey = key;
    return true;
}

void KWinHelper::unbindShortcut()
{
    if (!m_started || m_shortcutKey == 0)
        return;
    m_shortcutKey = 0;
    // Forgotten altogether rather than left inactive: an inactive action
    // still holds its keys in KDE's shortcut settings.
    QDBusMessage message =
        QDBusMessage::createMethodCall(accelService, accelPath, accelInterface, QStringLiteral("unRegister"));
    message.setArguments({accelActionId});
    m_bus.call(message, QDBus::Block, callTimeoutMs);
}

void KWinHelper::onShortcutPressed(const QString &component, const QString &action, qlonglong /*timestamp*/)
{
    if (m_shortcutKey != 0 && component == accelComponent && action == accelAction)
        emit shortcutActivated();
}

} // namespace quorvi
