// Figures for the KWin helper; run inside a headless KWin:
//   tests/wayland/kwin-session.sh build/bench/wayland/quorvi_kwin_bench
// Prints p50/p99 of: focusedWindow() (a report asked of the script and
// received), and placeWindow() of a shown window until KWin has moved it
// (seen by a watching script, so one D-Bus trip more than the placement).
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

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorvi;

namespace {

constexpr int kRounds = 300;

void report(const char *name, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%-36s no samples\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%-36s p50 %7.3f ms   p99 %7.3f ms   (n=%zu)\n", name, at(0.5), at(0.99), ms.size());
}

class Swatch : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
};

// Where KWin last put a window of this process, told by a script of the
// benchmark's own.
class MoveWatcher : public QDBusVirtualObject
{
public:
    MoveWatcher()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("quorvi-kwin-watch")))
    {
        m_bus.registerVirtualObject(QStringLiteral("/watch"), this);
        QFile script(m_dir.filePath(QStringLiteral("watch.js")));
        script.open(QIODevice::WriteOnly);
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
        script.close();
        QDBusMessage load =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                           QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("loadScript"));
        load.setArguments({script.fileName(), QStringLiteral("quorvi-bench-watch")});
        m_bus.call(load);
        m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                                  QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("start")));
    }

    bool waitFor(const QPoint &position, int timeoutMs = 2000)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_last != position && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return m_last == position;
    }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QJsonObject moved = QJsonDocument::fromJson(message.arguments().value(0).toString().toUtf8()).object();
        m_last = QPoint(moved.value(QLatin1String("x")).toInt(), moved.value(QLatin1String("y")).toInt());
        connection.send(message.createReply());
        return true;
    }

private:
    QDBusConnection m_bus;
    QTemporaryDir m_dir;
    QPoint m_last{-1, -1};
};

} // namespace

int main(int argc, char **argv)
{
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
    if (!QTest::qWaitForWindowExposed(&editor))
        return 1;

    KWinHelper helper(QDBusConnection::sessionBus());
    if (!helper.start()) {
        std::fprintf(stderr, "the helper does not start\n");
        return 1;
    }
    QCoro::waitFor(helper.focusedWindow());

    std::vector<double> focused;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto window = QCoro::waitFor(helper.focusedWindow());
        if (window)
            focused.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    report("focusedWindow()", focused);

    MoveWatcher watcher;
    Swatch card;
    card.resize(240, 120);
    helper.placeWindow(&card, QRect(QPoint(300, 200), card.size()), FloatingWindowKind::DefinitionPanel);
    card.show();
    watcher.waitFor(QPoint(300, 200), 5000);

    std::vector<double> placed;
    for (int i = 0; i < kRounds; ++i) {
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
    return 0;
}
