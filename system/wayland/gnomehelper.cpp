/*
 * Talks over D-Bus to Quorvi's GNOME Shell extension to take the shortcut, place windows and ask
 * for the focused window, the pointer and the primary selection. start() watches the extension's
 * bus name, and follow() runs on every change of its owner: it checks the owner, greets the
 * extension and sends the remembered shortcut and window places again. m_shellOwner, the unique
 * name of the connection spoken to, is empty while there is no usable extension; calls are
 * addressed to it and replies are checked against it. Requests that run as coroutines are awaited,
 * while those through callExtension() block.
 */
#include "gnomehelper.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QWindow>

#include <qcoro/qcorosignal.h>

namespace quorvi {

namespace {

Q_LOGGING_CATEGORY(lcGnome, "quorvi.gnome", QtInfoMsg)

const QString shellService = QStringLiteral("org.gnome.Shell");
constexpr int answerTimeoutMs = 1000;
constexpr int coordinateLimit = 100000;
// The extension refuses more; a larger answer is not its.
constexpr qsizetype maxSelectionChars = 1024 * 1024;

// Both ends belong to the range.
bool inRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

} // namespace

GnomeHelper::GnomeHelper(QDBusConnection bus, QObject *parent)
    : CompositorHelper(parent)
    , m_bus(std::move(bus))
{}

GnomeHelper::~GnomeHelper()
{
    // The matches are removed under the name they were made with, so m_shellOwner must still hold
    // it.
    if (!m_shellOwner.isEmpty())
        disconnectSignals();
}

// Accepts a reply only when it is no error, comes from the given connection and has exactly the
// expected signature. Callers rely on this when they index into the arguments without checking
// their number or types. A timeout arrives as an error message and fails the first test.
bool GnomeHelper::isAnswer(const QDBusMessage &reply, const QString &shellOwner, const char *signature)
{
    return reply.type() == QDBusMessage::ReplyMessage && !shellOwner.isEmpty() && reply.service() == shellOwner &&
           reply.signature() == QLatin1String(signature);
}

QDBusMessage GnomeHelper::callExtension(const QString &method, const QVariantList &arguments, int timeoutMs) const
{
    // Addressed to the Shell's unique name, not the extension's: only the
    // Shell's connection can answer.
    QDBusMessage message =
        QDBusMessage::createMethodCall(m_shellOwner, QLatin1String(objectPath), QLatin1String(interfaceName), method);
    message.setArguments(arguments);
    // Blocks the calling thread until the reply, an error or the timeout; its event loop does not
    // run meanwhile.
    return m_bus.call(message, QDBus::Block, timeoutMs);
}

bool GnomeHelper::hello()
{
    // Needs m_shellOwner set beforehand: the call is addressed to it and the reply compared with
    // it.
    const QDBusMessage reply = callExtension(QStringLiteral("Hello"));
    if (!isAnswer(reply, m_shellOwner, "u")) {
        qCInfo(lcGnome) << "the Shell extension does not answer:" << reply.errorMessage();
        return false;
    }
    const uint version = reply.arguments().constFirst().toUInt();
    // The versions must be equal; a newer extension is turned away just like an older one.
    if (version != protocolVersion) {
        qCWarning(lcGnome) << "the Shell extension speaks version" << version << "not" << protocolVersion
                           << "- install the extension of this Quorvi and log in again";
        return false;
    }
    return true;
}

void GnomeHelper::connectSignals()
{
    for (const char *signal : {"ShortcutPressed", "PrimarySelectionChanged", "FocusChanged"})
        m_bus.connect(m_shellOwner, QLatin1String(objectPath), QLatin1String(interfaceName), QLatin1String(signal),
                      this, SLOT(onExtensionSignal(QDBusMessage)));
}

void GnomeHelper::disconnectSignals()
{
    for (const char *signal : {"ShortcutPressed", "PrimarySelectionChanged", "FocusChanged"})
        m_bus.disconnect(m_shellOwner, QLatin1String(objectPath), QLatin1String(interfaceName), QLatin1String(signal),
                         this, SLOT(onExtensionSignal(QDBusMessage)));
}

bool GnomeHelper::start()
{
    if (m_started)
        return true;
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    // Without a session bus or a running Shell, m_started stays false and start() may be tried
    // again.
    const QString shell = m_bus.interface()->serviceOwner(shellService).value();
    if (shell.isEmpty())
        return false;
    // From here on start() succeeds even when the extension is missing, because the watcher picks
    // it up later.
    m_started = true;
    // The extension may come later (enabled from Quorvi's settings), go
    // while the screen is locked, or come back after the Shell restarted:
    // each time it knows nothing of Quorvi's windows or shortcut.
    auto *watcher =
        new QDBusServiceWatcher(QLatin1String(serviceName), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) { follow(owner); });
    // Asked after the watcher is in place, so that an extension appearing in between is not
    // missed.
    const QString extensionOwner = m_bus.interface()->serviceOwner(QLatin1String(serviceName)).value();
    if (extensionOwner.isEmpty())
        explainMissingExtension();
    follow(extensionOwner);
    return true;
}

// Handles an extension that comes, goes or changes its connection; an empty owner means it has
// gone.
void GnomeHelper::follow(const QString &extensionOwner)
{
    const bool wasConnected = isConnected();
    // Must come before the name is cleared, since disconnecting needs the old name to find the
    // matches.
    if (!m_shellOwner.isEmpty())
        disconnectSignals();
    m_shellOwner.clear();
    const QString shell = m_bus.interface()->serviceOwner(shellService).value();
    // The extension runs inside the Shell, so its name must belong to the Shell's own connection.
    // If the Shell is ":1.20" and the name is owned by ":1.31", that owner is not spoken to.
    if (!extensionOwner.isEmpty() && extensionOwner != shell)
        qCWarning(lcGnome) << serviceName << "is owned by" << extensionOwner << "not by the Shell";
    else if (!extensionOwner.isEmpty()) {
        // Set before hello(), which uses it, and cleared again below if the greeting fails.
        m_shellOwner = extensionOwner;
        if (hello()) {
            connectSignals();
            // Restores what was asked for while the extension was away, or what a restarted one no
            // longer knows.
            if (!m_accelerator.isEmpty())
                callExtension(QStringLiteral("SetShortcut"), {QStringList{m_accelerator}});
            for (auto it = m_places.cbegin(); it != m_places.cend(); ++it)
                callExtension(QStringLiteral("PlaceWindow"), {it.key(), it->x(), it->y(), it->width(), it->height()});
        } else {
            m_shellOwner.clear();
        }
    }
    // Emitted only when the state differs from the one on entry, not at each change of owner.
    if (isConnected() != wasConnected) {
        qCInfo(lcGnome) << (isConnected() ? "the Shell extension is running" : "the Shell extension has gone");
        emit connectedChanged(isConnected());
    }
}

bool GnomeHelper::isExtensionInstalled()
{
    // These locations cover the user's own data directory and the system-wide ones, so either kind
    // of installation is found.
    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString &dir : dirs) {
        if (QFile::exists(dir + QStringLiteral("/gnome-shell/extensions/") + QLatin1String(extensionUuid) +
                          QStringLiteral("/metadata.json")))
            return true;
    }
    return false;
}

void GnomeHelper::explainMissingExtension()
{
    static bool explained = false;
    // Said once per process. While the extension is not installed the flag stays unset, so a later
    // call can still explain.
    if (explained || !isExtensionInstalled())
        return;
    explained = true;
    qCWarning(lcGnome).noquote()
        << QStringLiteral("Quorvi's GNOME Shell extension is installed but not running, so Quorvi can neither take "
                          "its shortcut nor place its card beside the word. Enable it with `gnome-extensions enable "
                          "%1`; right after a first install GNOME Shell knows it only from the next login.")
               .arg(QLatin1String(extensionUuid));
}

void GnomeHelper::onExtensionSignal(const QDBusMessage &message)
{
    // Matched on the sender already; checked again, as the match follows
    // the name and this is a promise about the connection.
    if (message.service() != m_shellOwner || !message.arguments().isEmpty())
        return;
    const QString member = message.member();
    if (member == QLatin1String("ShortcutPressed")) {
        // A key press already on its way when unbindShortcut() ran is dropped here, since the
        // accelerator is then empty.
        if (!m_accelerator.isEmpty())
            emit shortcutActivated();
    } else if (member == QLatin1String("PrimarySelectionChanged")) {
        emit primarySelectionChanged();
    } else if (member == QLatin1String("FocusChanged")) {
        emit focusChanged();
    }
}

QCoro::Task<std::optional<FocusedWindow>> GnomeHelper::focusedWindow()
{
    if (!m_started || m_shellOwner.isEmpty())
        co_return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(
        m_shellOwner, QLatin1String(objectPath), QLatin1String(interfaceName), QStringLiteral("GetFocusedWindow"));
    // follow() may change m_shellOwner during the wait; the reply has to come from the connection
    // that was asked.
    const QString owner = m_shellOwner;
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(message, answerTimeoutMs));
    // A call that failed at once is already finished, and there is nothing left to wait for.
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (!isAnswer(reply, owner, "bxiiii")) {
        qCInfo(lcGnome) << "no focused window from the Shell:" << reply.errorMessage();
        co_return std::nullopt;
    }
    const QVariantList a = reply.arguments();
    // The signature fixes the order: a flag whether there is a window, its process, then x, y,
    // width and height.
    if (!a.at(0).toBool())
        co_return std::nullopt;
    const qint64 pid = a.at(1).toLongLong();
    const int x = a.at(2).toInt();
    const int y = a.at(3).toInt();
    const int w = a.at(4).toInt();
    const int h = a.at(5).toInt();
    // Positions may run from -100000 to 100000 and sizes from 0 to 100000, so x = -1920 passes and
    // a width of -1 is refused. A process number must fit 32 bits; 0 or less passes and becomes
    // -1, meaning unknown.
    if (!inRange(x, -coordinateLimit, coordinateLimit) || !inRange(y, -coordinateLimit, coordinateLimit) ||
        !inRange(w, 0, coordinateLimit) || !inRange(h, 0, coordinateLimit) ||
        pid > std::numeric_limits<qint32>::max()) {
        qCWarning(lcGnome) << "refused a focused window out of range from the Shell";
        co_return std::nullopt;
    }
    co_return FocusedWindow{pid > 0 ? pid : -1, QRect(x, y, w, h)};
}

// Blocks for up to answerTimeoutMs, 1000 ms, as it returns its value directly instead of being
// awaited.
std::optional<QPoint> GnomeHelper::pointer() const
{
    if (!m_started || m_shellOwner.isEmpty())
        return std::nullopt;
    // Asked when needed rather than followed: the Shell answers in well
    // under a millisecond, and following the pointer would wake Quorvi on
    // every motion.
    const QDBusMessage reply = callExtension(QStringLiteral("GetPointer"), {}, answerTimeoutMs);
    if (!isAnswer(reply, m_shellOwner, "ii"))
        return std::nullopt;
    const int x = reply.arguments().at(0).toInt();
    const int y = reply.arguments().at(1).toInt();
    if (!inRange(x, -coordinateLimit, coordinateLimit) || !inRange(y, -coordinateLimit, coordinateLimit))
        return std::nullopt;
    return QPoint(x, y);
}

QCoro::Task<std::optional<QString>> GnomeHelper::primarySelection()
{
    if (!m_started || m_shellOwner.isEmpty())
        co_return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(
        m_shellOwner, QLatin1String(objectPath), QLatin1String(interfaceName), QStringLiteral("GetPrimarySelection"));
    // Kept for the comparison after the wait, as in focusedWindow().
    const QString owner = m_shellOwner;
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(message, answerTimeoutMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (!isAnswer(reply, owner, "bs"))
        co_return std::nullopt;
    const QString text = reply.arguments().at(1).toString();
    // A text longer than 1048576 UTF-16 units is dropped whole, not cut.
    if (!reply.arguments().at(0).toBool() || text.isEmpty() || text.size() > maxSelectionChars)
        co_return std::nullopt;
    co_return text;
}

void GnomeHelper::placeWindow(QWindow *window, const QRect &geometry, FloatingWindowKind /*kind*/)
{
    if (!m_started || !window || geometry.isEmpty())
        return;
    // The extension knows the window by Quorvi's process and its title,
    // which the Wayland platform makes unique.
    const QString title = window->title();
    // Connected on the first placement only; later moves of the same window would otherwise add
    // further handlers.
    if (!m_titles.contains(window)) {
        connect(window, &QObject::destroyed, this, [this, window] {
            // By now the window is being destroyed, so its pointer serves as a key alone and the
            // title comes from m_titles.
            const QString gone = m_titles.take(window);
            m_places.remove(gone);
            if (m_started && !m_shellOwner.isEmpty())
                m_bus.asyncCall(QDBusMessage::createMethodCall(m_shellOwner, QLatin1String(objectPath),
                                                               QLatin1String(interfaceName),
                                                               QStringLiteral("ForgetWindow"))
                                << gone);
        });
    }
    m_titles.insert(window, title);
    // Remembered even while the extension is away; follow() sends it once the extension answers.
    m_places.insert(title, geometry);
    if (m_shellOwner.isEmpty())
        return;
    // Not waited for: the extension places the window once it is shown.
    QDBusMessage message = QDBusMessage::createMethodCall(m_shellOwner, QLatin1String(objectPath),
                                                          QLatin1String(interfaceName), QStringLiteral("PlaceWindow"));
    message << title << geometry.x() << geometry.y() << geometry.width() << geometry.height();
    m_bus.asyncCall(message, answerTimeoutMs);
}

// Translates Qt's portable text into GNOME's accelerator form: "Ctrl+Alt+D" becomes
// "<Control><Alt>d". The last part is the key and those before it must be modifiers.
std::optional<QString> GnomeHelper::acceleratorFor(const QString &sequence)
{
    const QStringList parts = sequence.split(QLatin1Char('+'), Qt::SkipEmptyParts);
    // A comma separates the steps of a multi-step sequence such as "Ctrl+K, Ctrl+C", which is
    // refused.
    if (parts.isEmpty() || sequence.contains(QLatin1Char(',')))
        return std::nullopt;
    QString accelerator;
    for (qsizetype i = 0; i < parts.size() - 1; ++i) {
        static const QHash<QString, QString> kModifiers{{QStringLiteral("Ctrl"), QStringLiteral("<Control>")},
                                                        {QStringLiteral("Alt"), QStringLiteral("<Alt>")},
                                                        {QStringLiteral("Shift"), QStringLiteral("<Shift>")},
                                                        {QStringLiteral("Meta"), QStringLiteral("<Super>")},
                                                        {QStringLiteral("Super"), QStringLiteral("<Super>")}};
        const QString modifier = kModifiers.value(parts.at(i));
        // An unknown modifier looks up as empty. A repeated one is refused too, even under two
        // names: "Meta+Super+D" would give <Super> twice.
        if (modifier.isEmpty() || accelerator.contains(modifier))
            return std::nullopt;
        accelerator += modifier;
    }
    // Keysym names: letters in lower case, the few others Qt names
    // differently.
    static const QHash<QString, QString> kRenamed{{QStringLiteral("Space"), QStringLiteral("space")},
                                                  {QStringLiteral("Esc"), QStringLiteral("Escape")},
                                                  {QStringLiteral("Return"), QStringLiteral("Return")},
                                                  {QStringLiteral("Tab"), QStringLiteral("Tab")}};
    QString key = parts.last();
    // "D" becomes "d" and "Space" becomes "space"; a name missing from the table, such as "F5",
    // stays as it is.
    key = key.size() == 1 ? key.toLower() : kRenamed.value(key, key);
    for (const QChar c : std::as_const(key)) {
        // Only ASCII letters, digits and the underscore may form the key, so "Alt+/" is refused,
        // as is a key that could be read as more accelerator syntax.
        if (c.unicode() > 127 || (!c.isLetterOrNumber() && c != QLatin1Char('_')))
            return std::nullopt;
    }
    return accelerator + key;
}

bool GnomeHelper::bindShortcut(const QString &sequence)
{
    if (!m_started)
        return false;
    const auto accelerator = acceleratorFor(sequence);
    if (!accelerator) {
        qCInfo(lcGnome) << "not a key combination GNOME binds:" << sequence;
        return false;
    }
    if (m_shellOwner.isEmpty()) {
        // Bound when the extension comes.
        m_accelerator = *accelerator;
        // False means not bound yet, although the accelerator is kept for follow() to send.
        return false;
    }
    const QDBusMessage reply = callExtension(QStringLiteral("SetShortcut"), {QStringList{*accelerator}});
    // Success is a reply with no arguments, hence the empty signature. After a refusal
    // m_accelerator keeps its former value.
    if (!isAnswer(reply, m_shellOwner, "")) {
        qCInfo(lcGnome) << "the Shell did not take" << sequence << reply.errorMessage();
        return false;
    }
    m_accelerator = *accelerator;
    return true;
}

void GnomeHelper::unbindShortcut()
{
    if (!m_started || m_accelerator.isEmpty())
        return;
    // Cleared even while the extension is away, so that follow() does not bind the shortcut again.
    m_accelerator.clear();
    // An empty list stands for no shortcut.
    if (!m_shellOwner.isEmpty())
        callExtension(QStringLiteral("SetShortcut"), {QStringList{}});
}

} // namespace quorvi
