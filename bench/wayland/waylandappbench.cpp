// The shortcut's way to the card on a Wayland compositor, with the whole
// application against the real server and mousepad drawing natively. Run
// inside a headless compositor:
//   tests/wayland/sway-session.sh build/bench/wayland/quorvi_wayland_app_bench
//   tests/wayland/kwin-session.sh build/bench/wayland/quorvi_wayland_app_bench
//   tests/wayland/gnome-session.sh build/bench/wayland/quorvi_wayland_app_bench
// (inside scripts/desktop-session.sh for sway, which brings the
// accessibility bus). Prints p50/p99 of: key press sent → card mapped with
// the result (the input tool's own start included), → the shortcut heard,
// → the card shown (still loading), → the result in the card; the vault
// check with no card on screen; the selection read (accessibility bus and
// the compositor's window position); and the compositor helper's round
// trips.
#include "appcontroller.h"
#include "awaittask.h"
#include "clientservices.h"
#include "compositorhelper.h"
#include "dbusservice.h"
#include "definitioncard.h"
#include "definitionpanelcontroller.h"
#include "hotkeyservice.h"
#include "kwinsession.h"
#include "localserver.h"
#include "lookupflow.h"
#include "platform.h"
#include "singleinstance.h"
#include "waylandplatform.h"
#include "waylandtest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// Refers to the plugin class of the QML module by name, so that a statically linked module is kept
// by the linker and its types can be found at run time.
Q_IMPORT_QML_PLUGIN(Quorvi_ViewsPlugin)

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Each round waits at least 450 ms on purpose, so there are few: the eight words come up five
// times each, and with 40 samples p99 is simply the slowest.
constexpr int kShortcutRounds = 40;
// The reads have no settling time between them, so more fit in; p99 of 200 samples is the second
// slowest.
constexpr int kReadRounds = 200;

// Each row starts with the compositor's name, so the output of several sessions can be put side by
// side. The samples come by value because they are sorted here.
void report(const QString &compositor, const char *name, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%-6s %-40s no samples\n", qPrintable(compositor), name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    // A sample by rank: of 40 values, p50 is index 20 and p99 index 39. The min() keeps the index
    // inside the list.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%-6s %-40s p50 %7.2f ms   p99 %7.2f ms   (n=%zu)\n", qPrintable(compositor), name, at(0.5), at(0.99),
                ms.size());
    // Output to a pipe or file is buffered in blocks; flushing brings each row out as soon as it
    // is known.
    std::fflush(stdout);
}

// Sends Alt+D by the means the compositor accepts, and returns false if it could not be sent. For
// KWin and the wtype case a process is started and its start is part of the time measured; on
// GNOME the keys go through a session that is already open.
bool pressShortcut(const QString &compositor, MutterKeyboard *gnome)
{
    if (compositor == QLatin1String("gnome"))
        return gnome && gnome->key(key::leftAlt, true) && gnome->key(key::d, true) && gnome->key(key::d, false) &&
               gnome->key(key::leftAlt, false);
    if (compositor == QLatin1String("kwin"))
        return fakeInput({QStringLiteral("down"), QString::number(key::leftAlt), QStringLiteral("key"),
                          QString::number(key::d), QStringLiteral("up"), QString::number(key::leftAlt)});
    // wtype's first event after it connects is lost.
    QProcess wtype;
    // The tap on Shift is there to be the event that gets lost. Then Alt is held, d is typed and
    // Alt is released.
    wtype.start(QStringLiteral("wtype"),
                {QStringLiteral("-k"), QStringLiteral("Shift_L"), QStringLiteral("-M"), QStringLiteral("alt"),
                 QStringLiteral("d"), QStringLiteral("-m"), QStringLiteral("alt")});
    return wtype.waitForFinished(5000) && wtype.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        std::fprintf(stderr, "run inside tests/wayland/sway-session.sh or kwin-session.sh\n");
        return 2;
    }
    QTemporaryDir config;
    // Points the configuration at an empty temporary folder before the controller is made, so the
    // run neither reads nor changes the settings of whoever starts it.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    LocalServer server;
    server.signUp("bench@example.com", "bench password");
    QuorviDBusService dbus;
    SingleInstance::claim(&dbus);

    AppController::Options options;
    options.config = server.config();
    options.settingsPath = config.filePath(QStringLiteral("quorvi/settings.json"));
    // The server already runs in this process and its address comes in through options.config, so
    // the controller is told not to start one.
    options.useSecretStore = false;
    options.startLocalServer = false;
    options.version = QStringLiteral("0.1.0");
    options.build = QStringLiteral("bench");
    const std::unique_ptr<Platform> platform = createSessionPlatform();
    // The cast gives null for a platform of another kind. The helper is needed for the
    // compositor's name, which decides how keys are sent, and for the round trips at the end.
    auto *wayland = dynamic_cast<WaylandPlatform *>(platform.get());
    if (!wayland || !wayland->helper()) {
        std::fprintf(stderr, "no compositor helper in this session\n");
        return 1;
    }
    const QString compositor = wayland->helper()->name();
    // Made after the platform and the D-Bus service that are passed to it, so it is destroyed
    // before them.
    AppController quorvi(options, *platform, &dbus);
    quorvi.setTrustCheck([] { return true; });
    // The spy is attached before start(), so a signal sent from inside start() is recorded too;
    // waiting is only needed when none has come yet.
    QSignalSpy started(&quorvi, &AppController::started);
    quorvi.start();
    if (started.isEmpty())
        started.wait(20000);
    wait(quorvi.auth().signIn(QStringLiteral("bench@example.com"), QStringLiteral("bench password")));

    QTemporaryDir documents;
    const QString path = documents.filePath(QStringLiteral("words.txt"));
    const QStringList words{QStringLiteral("serendipity"), QStringLiteral("ephemeral"), QStringLiteral("luminous"),
                            QStringLiteral("quiet"),       QStringLiteral("harbour"),   QStringLiteral("gravel"),
                            QStringLiteral("lantern"),     QStringLiteral("meadow")};
    {
        // The block closes the file, and so writes it out, before the editor is started on it.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < 30; ++i)
            file.write((words.join(QLatin1Char(' ')) + QStringLiteral(" and more words on this line.\n\n")).toUtf8());
    }
    // GNOME's input goes through a remote-desktop session of Mutter's, whose
    // keyboard reaches the editor with its first key.
    std::unique_ptr<MutterKeyboard> gnome;
    if (compositor == QLatin1String("gnome")) {
        gnome = std::make_unique<MutterKeyboard>();
        gnome->movePointer(1200.0, 700.0);
    }
    QProcess editor;
    // With --disable-server the editor does not hand the file to an instance that is already
    // running, so the window belongs to the process whose id is used to find its text.
    editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), path});
    editor.waitForStarted();
    const qint64 pid = editor.processId();
    QElapsedTimer waiting;
    waiting.start();
    // The window and its accessibility tree appear some time after the process does, so the text
    // is asked for every 100 ms, for up to 15 seconds.
    while (!focusedText(pid) && waiting.elapsed() < 15000) {
        if (gnome)
            gnome->reachFocusedWindow();
        QTest::qWait(100);
    }
    const QString text = focusedText(pid).value_or(QString());
    if (text.isEmpty()) {
        std::fprintf(stderr, "the editor's text is not on the accessibility bus\n");
        return 1;
    }

    std::vector<double> toCard, toShown, toResult, toShortcut, reads, roundTrips, pointerTrips, primaryTrips;
    DefinitionPanelController *panel = quorvi.panelController();
    for (int round = 0; round < kShortcutRounds; ++round) {
        const QString &word = words.at(round % words.size());
        // Finds the word's first occurrence, which is in the first line: in round 1 "ephemeral" is
        // selected from 12 to 21, after the 11 letters of "serendipity" and a space. Neighbouring
        // rounds use different words.
        const int at = int(text.indexOf(word));
        selectText(pid, at, at + int(word.size()));
        QTest::qWait(400); // the selection settles, as a user's would
        QElapsedTimer timer;
        timer.start();
        // A value of -1 means that the event has not been seen in this round; such a figure gets
        // no sample.
        double heard = -1;
        double shownAt = -1, resultAt = -1;
        const auto connection = QObject::connect(quorvi.hotkeyService(), &HotkeyService::hotkeyPressed,
                                                 [&] { heard = double(timer.nsecsElapsed()) / 1e6; });
        // The signal also comes when the card goes away, and may come again, so only the first
        // time the panel is really shown is kept.
        const auto shownConnection = QObject::connect(panel, &DefinitionPanelController::shownChanged, [&] {
            if (panel->isShown() && shownAt < 0)
                shownAt = double(timer.nsecsElapsed()) / 1e6;
        });

        // If the input cannot be sent once, more rounds would not help; the figures gathered so
        // far are still printed.
        if (!pressShortcut(compositor, gnome.get()))
            break;
        // The condition is asked again and again while events are handled. The time of the result
        // is therefore as coarse as that polling, whereas the shortcut and the shown card are
        // timed by their signals.
        const bool shown = QTest::qWaitFor(
            [&] {
                const bool result = panel->isShown() && panel->card()->content() == DefinitionCard::Content::Result;
                if (result && resultAt < 0)
                    resultAt = double(timer.nsecsElapsed()) / 1e6;
                // Stricter than the result alone: the window must also be exposed, so the mapped
                // time is never shorter than the result time of the same round.
                return result && panel->panelWindow()->isExposed();
            },
            5000);
        // The handlers refer to variables of this round, so they are cut off before the round can
        // end below.
        QObject::disconnect(connection);
        QObject::disconnect(shownConnection);
        // A round that timed out is left out of all four figures, even if the shortcut was heard,
        // so that they describe the same rounds.
        if (!shown)
            continue;
        toCard.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (shownAt >= 0)
            toShown.push_back(shownAt);
        if (resultAt >= 0)
            toResult.push_back(resultAt);
        if (heard >= 0)
            toShortcut.push_back(heard);
        // Hides the card so that the next round starts without one; the short wait lets the event
        // loop carry that out.
        panel->dismiss();
        QTest::qWait(50);
    }

    // The vault check alone, with no card on screen: beside the figure
    // above it shows what the card's first frames cost the lookup.
    std::vector<double> vaultChecks;
    for (int round = 0; round < 20; ++round) {
        QElapsedTimer timer;
        timer.start();
        // The same word each time, straight through the lookup flow, with neither the shortcut nor
        // the selection involved.
        QCoro::waitFor(quorvi.services().lookupFlow().isInVault(words.first(), quorvi.auth().userId()));
        vaultChecks.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    for (int round = 0; round < kReadRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const auto read = QCoro::waitFor(platform->selectionReader().readSelectionAsync());
        // Only reads that also found the rectangle count, since finding it is part of what the row
        // claims to measure.
        if (read && read->bounds)
            reads.push_back(double(timer.nsecsElapsed()) / 1e6);
        // The timer restarts before each question, so a slow or failed answer does not spill into
        // the next figure.
        timer.restart();
        if (QCoro::waitFor(wayland->helper()->focusedWindow()))
            roundTrips.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        if (wayland->helper()->pointer())
            pointerTrips.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Not each compositor's helper can tell the primary selection; where it does not, the list
        // stays empty and its row is left out below.
        if (wayland->helper()->offersPrimarySelection()) {
            timer.restart();
            if (QCoro::waitFor(wayland->helper()->primarySelection()))
                primaryTrips.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }

    report(compositor, "shortcut sent -> card mapped with result", toCard);
    report(compositor, "shortcut sent -> shortcut heard", toShortcut);
    report(compositor, "shortcut sent -> card shown (any content)", toShown);
    report(compositor, "shortcut sent -> result in the card", toResult);
    report(compositor, "vault check, no card on screen", vaultChecks);
    report(compositor, "selection read (with its rectangle)", reads);
    report(compositor, "helper round trip (focused window)", roundTrips);
    // The two optional rows are dropped when empty, while the rows above print "no samples"
    // because a gap there is worth noticing.
    if (!pointerTrips.empty())
        report(compositor, "helper round trip (pointer)", pointerTrips);
    if (!primaryTrips.empty())
        report(compositor, "helper round trip (primary selection)", primaryTrips);
    editor.kill();
    // kill() only sends the signal; waiting for the end keeps QProcess from being destroyed while
    // its process still runs.
    editor.waitForFinished();
    return 0;
}
