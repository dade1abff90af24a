#include "waylandplatform.h"

#include "atspievents.h"
#include "atspiselection.h"
#include "compositorhelper.h"
#include "coordinates.h"
#include "globalinputmonitor.h"
#include "gnomehelper.h"
#include "gnomeintegration.h"
#include "hotkeybackend.h"
#include "keycodetable.h"
#include "kwinhelper.h"
#include "mousewatcher.h"
#include "swayhelper.h"
#include "waylandselectionreader.h"
#include "windowsystem.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

namespace quorvi {

namespace {

Q_LOGGING_CATEGORY(lcWayland, "quorvi.wayland")

constexpr const char *kPlacedGeometry = "quorviPlacedGeometry";

// Selection events come with every step of a drag; this long without one
// stands for the release of the button.
constexpr int kSelectionSettleMs = 300;

class WaylandWindowSystem : public WindowSystem
{
public:
    explicit WaylandWindowSystem(CompositorHelper *helper)
        : m_helper(helper)
    {}

    void prepareFloatingWindow(QWindow *window, FloatingWindowKind kind) override
    {
        Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
        if (kind != FloatingWindowKind::DefinitionPanel)
            flags |= Qt::WindowDoesNotAcceptFocus;
        if (kind == FloatingWindowKind::Toast)
            flags |= Qt::WindowTransparentForInput;
        window->setFlags(flags);
        // Compositors see windows by title; each floating window keeps one
        // of its own for as long as it lives.
        if (!window->title().startsWith(QLatin1String("quorvi-floating-")))
            window->setTitle(QStringLiteral("quorvi-floating-%1").arg(++m_serial));
    }

    void placeFloatingWindow(QWindow *window, FloatingWindowKind kind, const QRect &geometry) override
    {
        window->setProperty(kPlacedGeometry, geometry);
        window->resize(geometry.size());
        if (m_helper)
            m_helper->placeWindow(window, geometry, kind);
    }

    // Every Wayland compositor composites.
    bool compositingManagerRunning() override { return true; }
    bool windowOpacitySupported() override { return false; }

    // Qt's geometry of a Wayland window has the window at the screen's
    // corner whatever the compositor did with it.
    QRect windowGeometry(const QWindow *window) override
    {
        const QVariant placed = window->property(kPlacedGeometry);
        if (!placed.isValid())
            return {};
        return QRect(placed.toRect().topLeft(), window->size());
    }
    void flush() override {}

    std::optional<QPoint> pointer() override
    {
        if (m_helper)
            return m_helper->pointer();
        return std::nullopt;
    }

private:
    CompositorHelper *m_helper;
    int m_serial = 0;
};

class WaylandHotkeyBackend : public HotkeyBackend
{
public:
    explicit WaylandHotkeyBackend(CompositorHelper *helper)
        : m_helper(helper)
    {
        if (m_helper)
            connect(m_helper, &CompositorHelper::shortcutActivated, this, &HotkeyBackend::activated);
    }

    bool grab(quint16 keyCode, quint64 modifierFlags) override
    {
        if (!m_helper)
            return false;
        const auto key = qtKeyForVirtualKey(keyCode);
        if (!key)
            return false;
        int combination = *key;
        if (modifierFlags & HotkeyFlags::kShift)
            combination |= Qt::ShiftModifier;
        if (modifierFlags & HotkeyFlags::kControl)
            combination |= Qt::ControlModifier;
        if (modifierFlags & HotkeyFlags::kOption)
            combination |= Qt::AltModifier;
        if (modifierFlags & HotkeyFlags::kCommand)
            combination |= Qt::MetaModifier;
        return m_helper->bindShortcut(QKeySequence(combination).toString(QKeySequence::PortableText));
    }

    void ungrab() override
    {
        if (m_helper)
            m_helper->unbindShortcut();
    }

private:
    QPointer<CompositorHelper> m_helper;
};

// No client sees the mouse on Wayland: a selection that stops changing
// stands for the gesture that made it.
class WaylandSelectionGestures : public MouseWatcher
{
public:
    WaylandSelectionGestures(AtspiDesktopEvents *events, CompositorHelper *helper)
        : m_events(events)
        , m_helper(helper)
    {
        m_settle.setSingleShot(true);
        m_settle.setInterval(kSelectionSettleMs);
        connect(&m_settle, &QTimer::timeout, this, &MouseWatcher::selectionSettled);
    }

    bool start() override
    {
        if (m_running)
            return true;
        m_running = true;
        m_events->followSelections();
        connect(m_events, &AtspiDesktopEvents::selectionChanged, this, [this](qint64 pid) {
            if (pid != qint64(::getpid()))
                m_settle.start();
        });
        // Only a helper that offers the primary selection tells of its
        // changes (GNOME's, once its extension runs).
        if (m_helper)
            connect(m_helper, &CompositorHelper::primarySelectionChanged, &m_settle, qOverload<>(&QTimer::start));
        if (!m_helper || !m_helper->offersPrimarySelection())
            startPrimaryWatch();
        return true;
    }

    void stop() override
    {
        m_running = false;
        disconnect(m_events, nullptr, this, nullptr);
        if (m_helper)
            disconnect(m_helper, nullptr, &m_settle, nullptr);
        m_settle.stop();
        if (m_watch) {
            m_watch->disconnect(this);
            m_watch->kill();
            m_watch->waitForFinished(200);
            m_watch.reset();
        }
    }

    ~WaylandSelectionGestures() override { stop(); }

private:
    // Terminals and other applications without an accessible text: the
    // primary selection's new owners, as the data-control protocol reports
    // them. wl-paste prints a line for each.
    void startPrimaryWatch()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty())
            return;
        m_watch = std::make_unique<QProcess>();
        m_watch->setProgram(QStringLiteral("wl-paste"));
        m_watch->setArguments({QStringLiteral("--primary"), QStringLiteral("--watch"), QStringLiteral("echo")});
        m_watch->setStandardInputFile(QProcess::nullDevice());
        m_watch->setStandardErrorFile(QProcess::nullDevice());
        connect(m_watch.get(), &QProcess::readyReadStandardOutput, this, [this] {
            // Only the news that it changed: what was selected is read
            // when the selection has settled.
            m_watch->readAllStandardOutput();
            m_settle.start();
        });
        m_watch->start(QIODevice::ReadOnly);
    }

    AtspiDesktopEvents *m_events;
    QPointer<CompositorHelper> m_helper;
    QTimer m_settle;
    std::unique_ptr<QProcess> m_watch;
    bool m_running = false;
};

class WaylandInputMonitor : public GlobalInputMonitor
{
public:
    WaylandInputMonitor(CompositorHelper *helper, AtspiDesktopEvents *events)
        : m_helper(helper)
        , m_events(events)
    {}

    ~WaylandInputMonitor() override { stop(); }

    bool start() override
    {
        if (m_running)
            return true;
        m_running = true;
        // Presses elsewhere are not seen on Wayland, only what they do:
        // another window takes the focus, or the caret moves in the one that
        // has it.
        if (m_helper)
            connect(m_helper, &CompositorHelper::focusChanged, this, &WaylandInputMonitor::pressedElsewhere);
        connect(m_events, &AtspiDesktopEvents::caretMoved, this, [this](qint64 pid) {
            if (pid != qint64(::getpid()))
                pressedElsewhere();
        });
        connect(m_events, &AtspiDesktopEvents::keyPressed, this,
                [this](int key) { emit keyPressed(static_cast<Qt::Key>(key)); });
        m_events->setWatchingKeys(true);
        return true;
    }

    void stop() override
    {
        if (!m_running)
            return;
        m_running = false;
        if (m_helper)
            disconnect(m_helper, nullptr, this, nullptr);
        disconnect(m_events, nullptr, this, nullptr);
        m_events->setWatchingKeys(false);
    }

    bool isRunning() const override { return m_running; }

private:
    void pressedElsewhere()
    {
        // What was seen happened outside Quorvi's windows (another window
        // took the focus, the caret moved in another application's text),
        // wherever the pointer rests: a point on no screen says so.
        emit buttonPressed(Qt::LeftButton, kNowhere);
    }

    static constexpr QPointF kNowhere{-1e7, -1e7};
    QPointer<CompositorHelper> m_helper;
    AtspiDesktopEvents *m_events;
    bool m_running = false;
};

} // namespace

WaylandPlatform::WaylandPlatform(std::unique_ptr<CompositorHelper> helper)
    : m_helper(std::move(helper))
    , m_events(std::make_unique<AtspiDesktopEvents>())
    , m_windowSystem(std::make_unique<WaylandWindowSystem>(m_helper.get()))
    , m_hotkeys(std::make_unique<WaylandHotkeyBackend>(m_helper.get()))
    , m_reader(std::make_unique<WaylandSelectionReader>(m_helper.get()))
    , m_gestures(std::make_unique<WaylandSelectionGestures>(m_events.get(), m_helper.get()))
{
    installWindowSystem(m_windowSystem.get());
    // The element in focus is known the moment a lookup asks, with no walk
    // of a long document's tree while the user waits.
    followFocusChanges();
    m_reader->setTrustCheck([this] { return m_accessibility.trusted(); });
    if (auto *gnome = qobject_cast<GnomeHelper *>(m_helper.get()))
        m_integration = std::make_unique<GnomeDesktopIntegration>(gnome, QDBusConnection::sessionBus());
    else if (!m_helper)
        m_integration.reset(DesktopIntegration::explainingOnly());
    if (!m_helper) {
        qCWarning(lcWayland).noquote()
            << "This Wayland desktop lets Quorvi neither take a shortcut nor place its card beside the word. Bind a "
               "desktop shortcut to the command `quorvi lookup`; the card then opens where the desktop puts new "
               "windows.";
    }
}

WaylandPlatform::~WaylandPlatform()
{
    installWindowSystem(nullptr);
}

QString WaylandPlatform::sessionName() const
{
    return m_helper ? QStringLiteral("wayland-") + m_helper->name() : QStringLiteral("wayland");
}

HotkeyBackend &WaylandPlatform::hotkeyBackend()
{
    return *m_hotkeys;
}

SelectionReader &WaylandPlatform::selectionReader()
{
    return *m_reader;
}

MouseWatcher &WaylandPlatform::selectionGestures()
{
    return *m_gestures;
}

std::unique_ptr<GlobalInputMonitor> WaylandPlatform::createInputMonitor()
{
    return std::make_unique<WaylandInputMonitor>(m_helper.get(), m_events.get());
}

bool WaylandPlatform::readsSelectionWithoutAccessibility() const
{
    // The helper's own primary selection, else the data-control protocol,
    // which the other compositors with a helper offer.
    return m_helper && (m_helper->offersPrimarySelection() ||
                        !QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty());
}

std::unique_ptr<CompositorHelper> createCompositorHelper()
{
    std::unique_ptr<CompositorHelper> helper;
    // By what the compositor offers, not by the desktop's name: a session
    // started by hand names none.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (const QString sway = qEnvironmentVariable("SWAYSOCK"); !sway.isEmpty())
        helper = std::make_unique<SwayHelper>(sway);
    else if (bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.KWin")))
        helper = std::make_unique<KWinHelper>(bus);
    // Inside GNOME Shell with or without Quorvi's extension: the helper
    // follows it as it is turned on and off.
    else if (bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Shell")))
        helper = std::make_unique<GnomeHelper>(bus);
    if (helper && !helper->start()) {
        qCWarning(lcWayland) << "the" << helper->name() << "helper cannot be reached";
        helper.reset();
    }
    return helper;
}

} // namespace quorvi
