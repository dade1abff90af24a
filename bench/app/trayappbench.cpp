// Figures of the tray application; run inside the headless session:
//   scripts/desktop-session.sh build/bench/app/quorvi_tray_bench
// Prints:
//  - the real quorvi started as a user starts it: process start to its tray
//    icon docked, and its resident memory once idle;
//  - in process, against the real local server: a shortcut press (XTest) to
//    the definition panel mapped with the lookup's result painted, p50/p99
//    over distinct words, and resident memory before and after 200 lookups.
#include "appcontroller.h"
#include "awaittask.h"
#include "dbusservice.h"
#include "definitioncard.h"
#include "definitionpanelcontroller.h"
#include "desktopsession.h"
#include "localserver.h"
#include "platform.h"
#include "viewengine.h"
#include "x11connection.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(Quorvi_ViewsPlugin)

using namespace quorvi;
using namespace quorvi::test;

namespace {

const QStringList kWords = {
    "apple",  "book",    "house",   "water",   "friend",   "garden",  "window",  "river",  "mountain", "letter",
    "music",  "bread",   "chair",   "doctor",  "forest",   "island",  "kitchen", "market", "ocean",    "pencil",
    "queen",  "rabbit",  "silver",  "teacher", "umbrella", "village", "winter",  "yellow", "bridge",   "castle",
    "dance",  "engine",  "feather", "glass",   "honey",    "iron",    "jacket",  "kettle", "ladder",   "mirror",
    "needle", "orange",  "pillow",  "quiet",   "rocket",   "saddle",  "tunnel",  "valley", "wagon",    "anchor",
    "basket", "candle",  "desert",  "eagle",   "fabric",   "ginger",  "harbor",  "insect", "jungle",   "kingdom",
    "lemon",  "meadow",  "nephew",  "oyster",  "palace",   "quarry",  "ribbon",  "shadow", "thunder",  "uncle",
    "velvet", "walnut",  "zipper",  "blanket", "cactus",   "dragon",  "empire",  "falcon", "goblet",   "helmet",
    "ivory",  "jewel",   "kernel",  "lantern", "marble",   "nutmeg",  "orchid",  "parrot", "quill",    "raven",
    "salmon", "timber",  "utensil", "violin",  "whisper",  "yeast",   "zephyr",  "bottle", "cotton",   "dinner",
    "ember",  "fossil",  "gravel",  "hammer",  "igloo",    "juice",   "kitten",  "lizard", "magnet",   "napkin",
    "object", "pepper",  "quilt",   "rubber",  "spider",   "tomato",  "unicorn", "vessel", "wallet",   "yogurt",
    "acorn",  "bucket",  "cherry",  "donkey",  "elbow",    "finger",  "guitar",  "hollow", "icicle",   "jigsaw",
    "koala",  "lobster", "mitten",  "noodle",  "oxygen",   "puppet",  "riddle",  "sailor", "turtle",   "vapor",
    "waffle", "yarn",    "zebra",   "button",  "copper",   "dagger",  "eraser",  "fiddle", "gadget",   "hinge",
    "ink",    "jar",     "kite",    "lemur",   "muffin",   "nest",    "olive",   "pebble", "quiver",   "rose",
    "scarf",  "thimble", "urchin",  "vine",    "wheat",    "yacht",   "zinc",    "badge",  "cable",    "dune",
    "easel",  "fern",    "gull",    "hive",    "inch",     "jade",    "knob",    "lava",   "moss",     "nut",
    "oar",    "plum",    "quartz",  "reed",    "sand",     "toad",    "urn",     "vase",   "wax",      "yolk",
    "zest",   "bead",    "crab",    "dew",     "elm",      "fig",     "gem",     "hay",    "ivy",      "jam",
};

void report(const char *name, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%-46s no samples\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%-46s p50 %7.1f ms   p99 %7.1f ms   (n=%zu)\n", name, at(0.5), at(0.99), ms.size());
    std::fflush(stdout);
}

double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// A mapped 22 × 22 window of class "quorvi": the docked tray icon.
bool trayIconMapped(Display *display, Window window)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        attributes.width == 22 && attributes.height == 22) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            const bool ours = hint.res_class && QByteArray(hint.res_class).toLower() == "quorvi";
            XFree(hint.res_name);
            XFree(hint.res_class);
            if (ours)
                return true;
        }
    }
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = trayIconMapped(display, children[i]);
    if (children)
        XFree(children);
    return found;
}

void measureRealProcess(X11Connection &x11)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    std::vector<double> startup;
    std::vector<double> idle;
    for (int round = 0; round < 5; ++round) {
        QProcess tray;
        tray.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        tray.start(QStringLiteral(QUORVI_BINARY), {});
        tray.waitForStarted();
        while (timer.elapsed() < 30000 && !trayIconMapped(x11.display(), x11.rootWindow()))
            QThread::msleep(2);
        startup.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Idle: once the local server answered and the start-up is over.
        QTest::qWait(3000);
        idle.push_back(residentMegabytes(tray.processId()));
        tray.terminate();
        tray.waitForFinished(10000);
    }
    report("process start -> tray icon docked", startup);
    std::sort(idle.begin(), idle.end());
    std::printf("%-46s %7.1f MB (median of %zu starts; max %.1f)\n", "resident memory, idle after start",
                idle[idle.size() / 2], idle.size(), idle.back());
}

void pressAltD(X11Connection &x11)
{
    Display *d = x11.display();
    const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L);
    const KeyCode key = XKeysymToKeycode(d, XK_d);
    XTestFakeKeyEvent(d, alt, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    XTestFakeKeyEvent(d, alt, False, CurrentTime);
    XFlush(d);
}

void measureShortcutToCard(X11Connection &x11)
{
    LocalServer server;
    server.signUp("bench@example.com", "bench password");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    AppController::Options options;
    options.config = server.config();
    options.settingsPath = home.filePath(QStringLiteral("settings.json"));
    options.useSecretStore = false;
    options.startLocalServer = false;
    options.version = QStringLiteral("bench");
    QuorviDBusService dbus;
    const std::unique_ptr<Platform> platform = createSessionPlatform();
    AppController app(options, *platform, &dbus);
    app.setTrustCheck([] { return true; });
    wait(app.start());
    // The words are looked up, not saved: saving would only add writes.
    app.settings().setAutoSave(false);
    wait(app.auth().signIn(QStringLiteral("bench@example.com"), QStringLiteral("bench password")));

    TextFixture fixture;
    const quint64 window = fixture.waitReady();
    activate(x11, window);
    QTest::qWait(500);
    const double before = residentMegabytes(QCoreApplication::applicationPid());

    std::vector<double> presses;
    for (int round = 0; round < 200; ++round) {
        const QString word = kWords.at(round % kWords.size());
        fixture.command(QStringLiteral("text ") + word);
        fixture.command(QStringLiteral("select 0 %1").arg(word.size()));
        DefinitionPanelController *panel = app.panelController();
        QElapsedTimer timer;
        timer.start();
        pressAltD(x11);
        // Mapped, showing this word's result, and a frame painted after that.
        bool painted = false;
        QMetaObject::Connection frames;
        while (timer.elapsed() < 10000 && !painted) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            DefinitionCard *card = panel->card();
            QQuickView *view = panel->panelWindow();
            if (card && view && view->isExposed() && card->content() == DefinitionCard::Content::Result &&
                card->word() == word) {
                bool swapped = false;
                frames = QObject::connect(view, &QQuickWindow::frameSwapped, view, [&swapped] { swapped = true; });
                view->update();
                while (!swapped && timer.elapsed() < 10000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                QObject::disconnect(frames);
                painted = swapped;
            }
        }
        if (round < 100 && painted)
            presses.push_back(double(timer.nsecsElapsed()) / 1e6);
        panel->dismiss();
        QTest::qWait(20);
    }
    report("shortcut press -> card with result painted", presses);
    QTest::qWait(500);
    const double after = residentMegabytes(QCoreApplication::applicationPid());
    std::printf("%-46s %7.1f MB before, %7.1f MB after (+%.1f MB)\n", "resident memory over 200 lookups", before, after,
                after - before);
}

} // namespace

int main(int argc, char *argv[])
{
    ViewEngine::chooseRenderer();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    X11Connection x11;
    if (!x11.isOpen()) {
        std::fprintf(stderr, "needs an X display (run it inside scripts/desktop-session.sh)\n");
        return 1;
    }
    std::printf("Quorvi tray application (Qt Quick renderer: %s)\n",
                qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ? "software" : qgetenv("QT_QUICK_BACKEND").constData());
    measureRealProcess(x11);
    measureShortcutToCard(x11);
    return 0;
}
