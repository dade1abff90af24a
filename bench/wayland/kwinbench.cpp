// Figures for the KWin helper; run inside a headless KWin:
//   tests/wayland/kwin-session.sh build/bench/wayland/quorvi_kwin_bench
// Prints p50/p99 of: focusedWindow() (a report asked of the script and
// received); placeWindow() of a shown window until KWin has moved it (seen
// by a watching script, so one D-Bus trip more than the placement); show()
// of a placed window until KWin has put it; a key press (fake input) to
// shortcutActivated(); a pointer move to pointer() telling it.
#include "kwinsession.h"
#include "wayland/kwinhelper.h"

#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRasterWindow>

#include <qcoro/qcorotask.h>

#include "fake-input-client-protocol.h"
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorvi;

namespace {

// Rounds for the figures that repeat cheaply. With 300 samples p99 is the third slowest one, so a
// single stall does not set it; the loops below with 30 and 100 rounds give the slowest sample as
// their p99.
constexpr int kRounds = 300;

// Takes the samples by value, since sorting would otherwise reorder the caller's list.
void report(const char *name, std::vector<double> ms)
{
    // Without this return, size() - 1 below would wrap round on an empty list and index far
    // outside it.
    if (ms.empty()) {
        std::printf("%-36s no samples\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    // Picks a sample by rank, with no interpolation: for 300 samples p50 is index 150 and p99
    // index 297. The min() keeps a q of 1 on the last sample.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%-36s p50 %7.3f ms   p99 %7.3f ms   (n=%zu)\n", name, at(0.5), at(0.99), ms.size());
}

// A window that paints something, because a Wayland surface is not mapped until it has a buffer
// with content.
class Swatch : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan);
    }
};

// Where KWin last put a window of this process, told by a script of the
// benchmark's own.
class MoveWatcher : public QDBusVirtualObject
{
public:
    // Registers the object, writes the script, then has KWin load and start it, in that order: the
    // script calls tell() as soon as it runs, and its message needs an object at /watch.
    MoveWatcher()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("quorvi-kwin-watch")))
    {
        m_bus.registerVirtualObject(QStringLiteral("/watch"), this);
        QFile script(m_dir.filePath(QStringLiteral("watch.js")));
        script.open(QIODevice::WriteOnly);
        // The script gets this process's id and the connection's unique bus name. The filter is by
        // process, so the editor window reports here as well as the card.
        script.write(QStringLiteral(R"(
function watch(c) {
    if (c.pid !== %1)
        return;
    var tell = function () {
        var g = c.frameGeometry;
        callDBus("%2", "/watch", "org.quorvi.Watch", "Moved", JSON.stringify({x: g.x, y: g.y}));
    };
    c.frameGeometryChanged.connect(tell);
    // Placed already when the helper's script saw it first.
    tell();
}
workspace.clientList().forEach(watch);
workspace.clientAdded.connect(watch);
)")
                         .arg(QCoreApplication::applicationPid())
                         .arg(m_bus.baseService())
                         .toUtf8());
        // Closing puts the buffered text on disk before KWin is asked to read the file.
        script.close();
        QDBusMessage load =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                           QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("loadScript"));
        load.setArguments({script.fileName(), QStringLiteral("quorvi-bench-watch")});
        // loadScript only registers the file with KWin; the start call after it makes the script
        // run.
        m_bus.call(load);
        m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                                  QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("start")));
    }

    // Runs the event loop until the last position told equals the one asked for. It returns at
    // once if that is already so, which is why callers must choose a position unlike the one
    // before.
    bool waitFor(const QPoint &position, int timeoutMs = 2000)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_last != position && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return m_last == position;
    }

    QString introspect(const QString & /*path*/) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // The position comes as one JSON string. A coordinate that is absent or not a whole number
        // reads as 0, the default of toInt().
        const QJsonObject moved = QJsonDocument::fromJson(message.arguments().value(0).toString().toUtf8()).object();
        m_last = QPoint(moved.value(QLatin1String("x")).toInt(), moved.value(QLatin1String("y")).toInt());
        connection.send(message.createReply());
        // True tells Qt the message is dealt with; on false it would answer the caller with an
        // error of its own.
        return true;
    }

private:
    QDBusConnection m_bus;
    QTemporaryDir m_dir;
    // A position that no round waits for, so waitFor() cannot succeed before the script has told
    // something.
    QPoint m_last{-1, -1};
};

// Input sent from this process, so that no process start is timed.
class FakeInput
{
public:
    // Opens a Wayland connection of its own beside Qt's. If there is no connection or no suitable
    // global, m_fake stays null and ok() is false; altKey() and move() do not check, so ok() has
    // to be asked first.
    FakeInput()
        : m_display(wl_display_connect(nullptr))
    {
        if (!m_display)
            return;
        wl_registry *registry = wl_display_get_registry(m_display);
        // Static because libwayland keeps the pointer to the listener instead of copying it. The
        // data pointer is the address of m_fake, which the first callback fills in.
        static const wl_registry_listener listener{
            [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
                // Key events are a request of version 4 of this interface, so an older global is
                // passed over as if there were none.
                if (qstrcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
                    *static_cast<org_kde_kwin_fake_input **>(data) = static_cast<org_kde_kwin_fake_input *>(
                        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
            },
            [](void *, wl_registry *, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, &m_fake);
        // Waits until the compositor has announced its globals; only after this does a null m_fake
        // mean that the interface is not offered.
        wl_display_roundtrip(m_display);
        // KWin ignores fake input from a client that has not authenticated, so this goes out
        // before the first event.
        if (m_fake)
            org_kde_kwin_fake_input_authenticate(m_fake, "quorvi benchmark", "input for the benchmark");
    }
    ~FakeInput()
    {
        if (m_display)
            wl_display_disconnect(m_display);
    }
    bool ok() const { return m_fake != nullptr; }
    void altKey(int code)
    {
        org_kde_kwin_fake_input_keyboard_key(m_fake, quorvi::test::key::leftAlt, 1);
        org_kde_kwin_fake_input_keyboard_key(m_fake, uint32_t(code), 1);
        org_kde_kwin_fake_input_keyboard_key(m_fake, uint32_t(code), 0);
        org_kde_kwin_fake_input_keyboard_key(m_fake, quorvi::test::key::leftAlt, 0);
        // Requests only collect in the client's buffer, and nothing else works on this connection;
        // without the flush the keys would stay here while the clock runs.
        wl_display_flush(m_display);
    }
    void move(const QPoint &to)
    {
        // The protocol takes 24.8 fixed-point numbers: pixel 150 is sent as 38400.
        org_kde_kwin_fake_input_pointer_motion_absolute(m_fake, wl_fixed_from_int(to.x()), wl_fixed_from_int(to.y()));
        wl_display_flush(m_display);
    }

private:
    wl_display *m_display;
    org_kde_kwin_fake_input *m_fake = nullptr;
};

// The counterpart of waitFor() for an arbitrary condition. The condition is asked once more after
// the loop, so one that comes true in the last pass still counts.
template<typename Done> bool spin(Done done, int timeoutMs = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return done();
}

} // namespace

int main(int argc, char **argv)
{
    // Set before the application object exists, since its constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("QUORVI_KWIN_PID")) {
        std::fprintf(stderr, "run inside tests/wayland/kwin-session.sh\n");
        return 2;
    }

    // The window the user reads in.
    Swatch editor;
    editor.setTitle(QStringLiteral("editor"));
    editor.resize(800, 600);
    editor.show();
    // The editor has to be on screen first, or KWin would have no window of this process to report
    // as focused.
    if (!QTest::qWaitForWindowExposed(&editor))
        return 1;

    KWinHelper helper(QDBusConnection::sessionBus());
    if (!helper.start()) {
        std::fprintf(stderr, "the helper does not start\n");
        return 1;
    }
    // One untimed request, so that what only the first one costs stays out of the samples.
    QCoro::waitFor(helper.focusedWindow());

    std::vector<double> focused;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto window = QCoro::waitFor(helper.focusedWindow());
        // A round without an answer adds no sample, so failures show as an n below the number of
        // rounds. The later loops treat timeouts the same way.
        if (window)
            focused.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    report("focusedWindow()", focused);

    MoveWatcher watcher;
    Swatch card;
    card.resize(240, 120);
    // The place is given before show(), the same order the third figure times. The longer wait
    // lets the card settle before the timed moves begin.
    helper.placeWindow(&card, QRect(QPoint(300, 200), card.size()), FloatingWindowKind::DefinitionPanel);
    card.show();
    watcher.waitFor(QPoint(300, 200), 5000);

    std::vector<double> placed;
    for (int i = 0; i < kRounds; ++i) {
        // Successive targets must differ, or waitFor() would return without any move. Rounds 0, 1
        // and 2 ask for (100,150), (501,151) and (102,152), so x jumps by at least 394 each time.
        const QPoint to(100 + (i % 2) * 400 + i % 7, 150 + i % 11);
        QElapsedTimer timer;
        timer.start();
        helper.placeWindow(&card, QRect(to, card.size()), FloatingWindowKind::DefinitionPanel);
        if (watcher.waitFor(to))
            placed.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    report("placeWindow() until moved (+1 trip)", placed);

    std::vector<double> shown;
    for (int i = 0; i < 30; ++i) {
        card.hide();
        // Handles the events of the hide before the clock starts, so they are not charged to the
        // show.
        QCoreApplication::processEvents();
        const QPoint to(200 + i, 250);
        QElapsedTimer timer;
        timer.start();
        helper.placeWindow(&card, QRect(to, card.size()), FloatingWindowKind::DefinitionPanel);
        card.show();
        if (watcher.waitFor(to))
            shown.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    report("show() of a placed window until put", shown);

    FakeInput input;
    if (!input.ok()) {
        std::fprintf(stderr, "KWin offers no fake input\n");
        return 1;
    }
    int presses = 0;
    QObject::connect(&helper, &CompositorHelper::shortcutActivated, [&] { ++presses; });
    // The outcome of the binding is not looked at here; a press that is not heard runs into the
    // timeout of spin() and gives no sample.
    helper.bindShortcut(QStringLiteral("Alt+D"));
    std::vector<double> shortcut;
    for (int i = 0; i < 100; ++i) {
        // Remembers the count so that only an activation arriving after this point ends the round.
        const int before = presses;
        QElapsedTimer timer;
        timer.start();
        input.altKey(quorvi::test::key::d);
        if (spin([&] { return presses > before; }))
            shortcut.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    report("Alt+D pressed to shortcutActivated()", shortcut);

    std::vector<double> pointer;
    for (int i = 0; i < kRounds; ++i) {
        // Both steps wrap at a limit they share no factor with, so each target differs from the
        // one before and the old position cannot satisfy the condition: rounds 0, 1 and 30 go to
        // (50,40), (87,93) and (60,230).
        const QPoint to(50 + (i * 37) % 1100, 40 + (i * 53) % 700);
        QElapsedTimer timer;
        timer.start();
        input.move(to);
        if (spin([&] { return helper.pointer() == to; }))
            pointer.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    report("pointer moved to pointer() telling", pointer);
    return 0;
}
