// Figures of the tray application; run inside the headless session:
//   scripts/desktop-session.sh build/bench/app/quorvi_tray_bench
// Prints:
//  - the real quorvi started as a user starts it: process start to its tray
//    icon docked, and its resident memory once idle;
//  - in process, against the real local server: a shortcut press (XTest) to
//    the definition panel mapped with the lookup's result painted, p50/p99
//    over distinct words, and resident memory before and after 200 lookups;
//  - per application (a Qt 6 widget application, a GTK 3 editor with twelve
//    paragraphs, a terminal): shortcut press to the card with its result
//    painted, mouse release to the Look up button shown, the shortcut with
//    nothing selected to the toast shown, and the GUI thread's stalls over
//    16 ms during the lookups.
#include "appcontroller.h"
#include "awaittask.h"
#include "coordinates.h"
#include "dbusservice.h"
#include "definitioncard.h"
#include "definitionpanelcontroller.h"
#include "desktopsession.h"
#include "localserver.h"
#include "lookupbuttoncontroller.h"
#include "platform.h"
#include "selectionreader.h"
#include "viewengine.h"
#include "x11connection.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

// Pulls in the plugin of the statically linked QML module. Without this reference the linker may
// drop it, and the views would not be found at run time.
Q_IMPORT_QML_PLUGIN(Quorvi_ViewsPlugin)

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Two hundred different words, as many as measureShortcutToCard has rounds, so no word is looked
// up twice there; a shorter list would wrap round and repeat. The order counts as well: the
// editor's paragraphs open with the first 12, and the terminal prints the first 30. Keep to plain
// letters, because the words go unquoted into fixture commands and a shell line.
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

// Takes the samples by value because it sorts them; the caller's list keeps its order.
void report(const char *name, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%-46s no samples\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    // Picks a real sample at index q * n, cut to a whole number, without interpolation. With 100
    // samples p50 is index 50 and p99 index 99; with 10 they are 5 and 9. Up to 100 samples, p99
    // is therefore the slowest one. The min keeps the index inside the list.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%-46s p50 %7.1f ms   p99 %7.1f ms   (n=%zu)\n", name, at(0.5), at(0.99), ms.size());
    std::fflush(stdout);
}

double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The kernel gives the value in kB. A line "VmRSS: 204800 kB" leaves "204800" after the cut,
    // the trim and the split, which makes 200.0 here. A result of -1 stands for a process that is
    // gone or has no such line.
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
    // The search goes depth first. A window that is hidden, has another size or belongs to another
    // class is not the icon, but its children are still searched, because a docked icon sits
    // inside the tray's window.
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        attributes.width == 22 && attributes.height == 22) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            // The comparison is stored before the strings are freed: Xlib allocates both, and they
            // have to be released whether or not the class matches.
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
    // Ends at the first match. The result is returned after the loop and not from inside it, so
    // that the child list, which Xlib allocated, is freed either way.
    for (unsigned int i = 0; i < count && !found; ++i)
        found = trayIconMapped(display, children[i]);
    if (children)
        XFree(children);
    return found;
}

void measureRealProcess(X11Connection &x11)
{
    // One temporary home serves all five starts and keeps them off the user's own settings. The
    // first start finds it empty; later ones find whatever the earlier ones left there.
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
        // Walks the window tree again at each step with a 2 ms pause, so the figure is coarser
        // than the timer by about one step. The search goes by class and size and not by process,
        // so an icon from another instance would end the wait at once.
        while (timer.elapsed() < 30000 && !trayIconMapped(x11.display(), x11.rootWindow()))
            QThread::msleep(2);
        startup.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Idle: once the local server answered and the start-up is over.
        QTest::qWait(3000);
        idle.push_back(residentMegabytes(tray.processId()));
        // The tray has to be gone before the next round; otherwise its icon could still be mapped
        // and be taken for the new one.
        tray.terminate();
        tray.waitForFinished(10000);
    }
    report("process start -> tray icon docked", startup);
    // Sorted for the median: of five values index 2 is the middle one, and the last is the
    // largest.
    std::sort(idle.begin(), idle.end());
    std::printf("%-46s %7.1f MB (median of %zu starts; max %.1f)\n", "resident memory, idle after start",
                idle[idle.size() / 2], idle.size(), idle.back());
}

void pressAltD(X11Connection &x11)
{
    Display *d = x11.display();
    const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L);
    const KeyCode key = XKeysymToKeycode(d, XK_d);
    // Alt goes down first and comes up last, so D is pressed and released with Alt held. The flush
    // matters because Xlib buffers requests: without it the events could wait here while the
    // caller's clock runs.
    XTestFakeKeyEvent(d, alt, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    XTestFakeKeyEvent(d, alt, False, CurrentTime);
    XFlush(d);
}

void measureShortcutToCard(X11Connection &x11)
{
    // The server, the directory, the bus service and the platform are declared before the
    // controller that uses them, so they are destroyed after it. XDG_CONFIG_HOME is set before the
    // controller is built, which keeps the run away from the user's own configuration.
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
    // Answers the trust question with yes, so this measurement need not wait for the accessibility
    // bus. measureApplications waits for the real answer instead.
    app.setTrustCheck([] { return true; });
    wait(app.start());
    // The words are looked up, not saved: saving would only add writes.
    app.settings().setAutoSave(false);
    wait(app.auth().signIn(QStringLiteral("bench@example.com"), QStringLiteral("bench password")));

    TextFixture fixture;
    const quint64 window = fixture.waitReady();
    activate(x11, window);
    QTest::qWait(500);
    // The base for the memory growth. Taken after start, sign-in and half a second of rest, so
    // their cost does not count as growth from lookups.
    const double before = residentMegabytes(QCoreApplication::applicationPid());

    std::vector<double> presses;
    for (int round = 0; round < 200; ++round) {
        const QString word = kWords.at(round % kWords.size());
        fixture.command(QStringLiteral("text ") + word);
        // The word is the whole text, so its length is the end of the selection: 0 to 5 for
        // "apple".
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
            // A card from the round before could already show a result, so the word has to match
            // as well. isExposed tells that the window is on the screen and can paint.
            if (card && view && view->isExposed() && card->content() == DefinitionCard::Content::Result &&
                card->word() == word) {
                bool swapped = false;
                frames = QObject::connect(view, &QQuickWindow::frameSwapped, view, [&swapped] { swapped = true; });
                // The last frame may have been painted before the result arrived, so a new one is
                // requested and its swap awaited; the time includes that frame. The connection is
                // cut afterwards because the handler writes to swapped, which ends with this
                // block.
                view->update();
                while (!swapped && timer.elapsed() < 10000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                QObject::disconnect(frames);
                painted = swapped;
            }
        }
        // The first 100 rounds give the timings, and the later ones serve the memory figure. A
        // round that used up its ten seconds gives no sample.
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

// The GUI thread's turns: a 4 ms timer whose tick comes more than 16 ms
// after the one before was held up by something on the thread.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(4);
        // The handler captures this, so the meter must not move. The QTimer member, which cannot
        // be copied, keeps the class from being copied as well.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double gap = double(now - m_last) / 1e6;
            // The gap runs from tick to tick and includes the 4 ms interval, so the limit is 20
            // ms. A gap of 18 ms is no stall. One of 30 ms counts, and 26 ms is what is compared
            // with the worst so far.
            if (gap > 16.0 + 4.0) {
                ++m_stalls;
                m_worst = std::max(m_worst, gap - 4.0);
            }
            m_last = now;
        });
    }
    // With the clock restarted and m_last at 0, the first gap counts from this call. The stall
    // count and the worst value are not reset, so a second run would add to the first.
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    int stalls() const { return m_stalls; }
    double worst() const { return m_worst; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    int m_stalls = 0;
    double m_worst = 0;
};

// One application to select words in: how to select the n-th word, a
// double-click on one of two words, and how to leave nothing selected.
struct Target {
    QString name;
    quint64 window = 0;
    // Returns the word it selected, which measureTarget then expects on the card. The functions
    // capture locals of the block that builds the Target by reference, so a Target must not
    // outlive its block.
    std::function<QString(int)> selectWord;
    std::function<void(int)> doubleClickWord;
    std::function<void()> selectNothing;
};

void clickAt(QPointF at, int times)
{
    // Coordinates are cut to whole pixels. The clicks of one call are 80 ms apart, close enough
    // for two of them to count as a double-click.
    xdotool({QStringLiteral("mousemove"), QString::number(int(at.x())), QString::number(int(at.y())),
             QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times), QStringLiteral("--delay"),
             QStringLiteral("80"), QStringLiteral("1")});
}

// Waits for the card of `word`, mapped with its result and a frame painted
// after that; the milliseconds since `timer` started, or nothing.
std::optional<double> waitForCard(AppController &app, const QString &word, QElapsedTimer &timer)
{
    DefinitionPanelController *panel = app.panelController();
    while (timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        DefinitionCard *card = panel->card();
        QQuickView *view = panel->panelWindow();
        // The word is compared without regard to case, so a card that shows it capitalised still
        // counts.
        if (card && view && view->isExposed() && card->content() == DefinitionCard::Content::Result &&
            card->word().compare(word, Qt::CaseInsensitive) == 0) {
            bool swapped = false;
            const auto frames =
                QObject::connect(view, &QQuickWindow::frameSwapped, view, [&swapped] { swapped = true; });
            view->update();
            while (!swapped && timer.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            QObject::disconnect(frames);
            if (swapped)
                return double(timer.nsecsElapsed()) / 1e6;
            // The result was there but no frame followed within the limit. The round then gives no
            // sample, and the caller goes on to the next.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Takes three measurements on one application: shortcut to card, mouse release to button, and
// shortcut without a selection to toast. What differs between applications is hidden behind the
// functions of target, so the same procedure serves them all. A round that times out is left out
// of its list, so n in the report can be below the number of rounds.
void measureTarget(X11Connection &x11, AppController &app, MouseWatcher &gestures, const Target &target)
{
    std::printf("\n%s\n", qPrintable(target.name));
    activate(x11, target.window);
    QTest::qWait(300);
    StallMeter stalls;
    std::vector<double> cards;
    stalls.start();
    for (int round = 0; round < 30; ++round) {
        const QString word = target.selectWord(round);
        QTest::qWait(60); // the application tells its accessibility clients
        QElapsedTimer timer;
        timer.start();
        pressAltD(x11);
        if (const auto ms = waitForCard(app, word, timer))
            cards.push_back(*ms);
        app.panelController()->dismiss();
        QTest::qWait(20);
    }
    // Stopped here so that the stalls cover the lookups and not the button and toast rounds that
    // follow.
    stalls.stop();
    report("  shortcut press -> card with result painted", cards);

    // From the release that ends the double-click, as the watcher saw it.
    std::vector<double> buttons;
    QElapsedTimer clock;
    clock.start();
    // Rewritten at each left release, so when the button shows, it holds the latest release seen.
    // The lambda writes to locals by reference, which is why it is disconnected before the
    // function ends.
    qint64 releasedAt = 0;
    const auto releases = QObject::connect(&gestures, &MouseWatcher::leftButtonReleased,
                                           [&](QPointF, int) { releasedAt = clock.nsecsElapsed(); });
    for (int round = 0; round < 10; ++round) {
        // Past any check still due from the rounds before.
        QTest::qWait(800);
        // Hidden first, because a button still shown would end the wait below before the click had
        // any effect.
        app.lookupButton()->dismiss();
        // The two spots alternate, so a round does not double-click the word that the round before
        // left selected.
        target.doubleClickWord(round % 2);
        const qint64 deadline = clock.elapsed() + 5000;
        while (!app.lookupButton()->isShown() && clock.elapsed() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (app.lookupButton()->isShown())
            buttons.push_back(double(clock.nsecsElapsed() - releasedAt) / 1e6);
    }
    QObject::disconnect(releases);
    app.lookupButton()->dismiss();
    report("  mouse release -> Look up button shown", buttons);

    std::vector<double> toasts;
    QSignalSpy handled(&app, &AppController::hotkeyHandled);
    for (int round = 0; round < 10; ++round) {
        target.selectNothing();
        QTest::qWait(100);
        handled.clear();
        QElapsedTimer timer;
        timer.start();
        pressAltD(x11);
        // The loop ends when the toast is visible or after 5 s, so visibility is asked again below
        // it: a round without a toast gives no sample.
        while (timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            QQuickView *toast = app.panelController()->toastWindow();
            if (toast && toast->isVisible())
                break;
        }
        QQuickView *toast = app.panelController()->toastWindow();
        if (toast && toast->isVisible())
            toasts.push_back(double(timer.nsecsElapsed()) / 1e6);
        // A toast still visible would end the next round's wait at once and give a time near zero.
        QTest::qWait(1700); // the toast's life
    }
    report("  nothing selected -> toast shown", toasts);
    std::printf("  %-44s %d (longest %.1f ms) during %zu lookups\n", "GUI-thread stalls over 16 ms", stalls.stalls(),
                stalls.worst(), cards.size());
    std::fflush(stdout);
}

void measureApplications(X11Connection &x11)
{
    // A new server, account and settings directory, so the sign-in and settings of the measurement
    // before do not carry over.
    LocalServer server;
    server.signUp("apps@example.com", "bench password");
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
    wait(app.start());
    app.settings().setAutoSave(false);
    wait(app.auth().signIn(QStringLiteral("apps@example.com"), QStringLiteral("bench password")));
    // The accessibility bus has answered.
    QElapsedTimer known;
    // Polls for up to 5 s while events keep running, then goes on whatever the answer is.
    known.start();
    while (!app.accessibility()->trusted() && known.elapsed() < 5000)
        QTest::qWait(20);

    // A Qt 6 widget application.
    {
        TextFixture fixture;
        Target target;
        target.name = QStringLiteral("Qt 6 widget application (line edit)");
        target.window = fixture.waitReady();
        target.selectWord = [&](int round) {
            const QString word = kWords.at(round % kWords.size());
            // More text follows the word, so the selection is a part of the line and not all of
            // it.
            fixture.command(QStringLiteral("text ") + word + QStringLiteral(" and more"));
            fixture.command(QStringLiteral("select 0 %1").arg(word.size()));
            return word;
        };
        target.doubleClickWord = [&](int which) {
            fixture.command(QStringLiteral("text alpha beta"));
            fixture.command(QStringLiteral("select 0 0"));
            const QRect field = fixture.fieldGeometry();
            // Offsets into "alpha beta": 12 pixels from the field's left edge aims at alpha and 60
            // at beta, at mid height. They depend on the font and margins of the field.
            clickAt(QPointF(field.x() + (which == 0 ? 12 : 60), field.center().y()), 2);
        };
        target.selectNothing = [&] { fixture.command(QStringLiteral("select 0 0")); };
        measureTarget(x11, app, platform->selectionGestures(), target);
    }

    // A GTK 3 editor with a document of twelve paragraphs, each opening with
    // another word.
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paragraphs.txt"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < 12; ++i)
            file.write(QStringLiteral("%1 opens paragraph %2, which goes on for a while like prose does.\n\n")
                           .arg(kWords.at(i), QString::number(i))
                           .toUtf8());
        file.close();
        QProcess editor;
        // Without --disable-server the file could be handed to an editor that is already running.
        // The process started here would then not own the window, and killing it at the end would
        // not close the document.
        editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), path});
        // --sync waits until a visible window with the file name in its title exists. The ids come
        // one to a line, and the first is used below.
        const QString found = QString::fromUtf8(
            run(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "paragraphs.txt"}));
        Target target;
        target.name = QStringLiteral("GTK 3 editor (mousepad), twelve paragraphs");
        target.window = found.section(QLatin1Char('\n'), 0, 0).toULongLong();
        activate(x11, target.window);
        QTest::qWait(1000);
        // Starts from the top of the document, where two Down keys per paragraph reach its first
        // word: paragraph 5 takes 10. Shift+ctrl+Right then selects that word. The rounds wrap at
        // 12, so round 13 selects paragraph 1 again.
        target.selectWord = [&](int round) {
            const int paragraph = round % 12;
            QStringList keys{QStringLiteral("key"), QStringLiteral("ctrl+Home")};
            for (int i = 0; i < 2 * paragraph; ++i)
                keys << QStringLiteral("Down");
            keys << QStringLiteral("shift+ctrl+Right");
            xdotool(keys);
            return kWords.at(paragraph);
        };
        // Where the first two paragraphs' words are, as the bus places them.
        std::array<QPointF, 2> words;
        // Must run before measureTarget, as doubleClickWord clicks on the centres gathered here.
        // They are converted to top-left coordinates, which the mouse commands use.
        for (int i = 0; i < 2; ++i) {
            target.selectWord(i);
            QTest::qWait(200);
            const auto read = platform->selectionReader().readSelection();
            words[i] = read && read->bounds ? toTopLeft(*read->bounds).center() : QPointF();
        }
        // A plain arrow key collapses the selection, so the measurement does not start with the
        // second word still selected.
        xdotool({QStringLiteral("key"), QStringLiteral("Right")});
        target.doubleClickWord = [&](int which) { clickAt(words[which], 2); };
        target.selectNothing = [&] { xdotool({QStringLiteral("key"), QStringLiteral("Right")}); };
        measureTarget(x11, app, platform->selectionGestures(), target);
        editor.kill();
        editor.waitForFinished();
    }

    // A terminal: the selection is in PRIMARY only. The shell prints a word
    // a line; xterm's default font is 13 pixels high with a 2-pixel border.
    {
        QStringList words;
        for (int i = 0; i < 30; ++i)
            words << kWords.at(i);
        QProcess xterm;
        // printf repeats its format for each argument, which puts one word on each row. The sleep
        // keeps the terminal open afterwards, and 40 rows leave empty ones below the 30 words.
        xterm.start(QStringLiteral("xterm"), {"-title", "quorvi-bench-terminal", "-geometry", "80x40", "-e", "sh", "-c",
                                              "printf '%s\\n' " + words.join(QLatin1Char(' ')) + "; sleep 600"});
        const QString found = QString::fromUtf8(
            run(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "quorvi-bench-terminal"}));
        Target target;
        target.name = QStringLiteral("terminal (xterm)");
        target.window = found.section(QLatin1Char('\n'), 0, 0).toULongLong();
        activate(x11, target.window);
        QTest::qWait(1000);
        const QRect frame = serverGeometry(target.window);
        // Aims at the middle of a row: 2 pixels of border, 13 for each row above and 6 more. Row 3
        // gives 2 + 39 + 6 = 47 pixels below the window's top. Another font or border needs other
        // numbers.
        const auto row = [&](int line) { return QPointF(frame.x() + 12, frame.y() + 2 + 13 * line + 6); };
        target.selectWord = [&](int round) {
            clickAt(row(round % 30), 2);
            return kWords.at(round % 30);
        };
        target.doubleClickWord = [&](int which) { clickAt(row(which), 2); };
        // The words fill rows 0 to 29, so a click at row 35 lands on empty space and selects no
        // word.
        target.selectNothing = [&] {
            // A click takes the highlight away; PRIMARY is emptied as a
            // terminal that gives it up would.
            clickAt(row(35), 1);
            XSetSelectionOwner(x11.display(), XInternAtom(x11.display(), "PRIMARY", False), None, CurrentTime);
            // XSync returns after the server has handled the request, so PRIMARY has no owner by
            // the time the shortcut is pressed.
            XSync(x11.display(), False);
        };
        measureTarget(x11, app, platform->selectionGestures(), target);
        xterm.kill();
        xterm.waitForFinished();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Comes before the application object and so before the first Quick window, since the renderer
    // cannot be changed once such a window exists.
    ViewEngine::chooseRenderer();
    QApplication application(argc, argv);
    // Cards and toasts close many times during the run; without this, the last one closing would
    // ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    X11Connection x11;
    if (!x11.isOpen()) {
        std::fprintf(stderr, "needs an X display (run it inside scripts/desktop-session.sh)\n");
        return 1;
    }
    std::printf("Quorvi tray application (Qt Quick renderer: %s)\n",
                qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ? "software" : qgetenv("QT_QUICK_BACKEND").constData());
    // The separate process is measured first, while this one has no controller yet, so the two do
    // not compete for the session bus name or the shortcut.
    measureRealProcess(x11);
    measureShortcutToCard(x11);
    measureApplications(x11);
    return 0;
}
