// Figures for the desktop platform layer; run inside the headless session:
//   scripts/desktop-session.sh build/bench/system/quorvi_system_bench
// Prints p50/p99 of: a shortcut press (XTest) to hotkeyPressed, one readSelection
// on the fixture application, and the whole press-to-text path, with the
// synchronous read and with the awaited one.
#include "accessibility.h"
#include "desktopsession.h"
#include "hotkeyservice.h"
#include "settingsstore.h"
#include "x11hotkeybackend.h"
#include "x11selectionreader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace quorvi;

namespace {

// With all 200 samples in, p50 is the 101st smallest and p99 the second largest; rounds that time
// out or read the wrong text add none, so the printed n can be lower.
constexpr int kRounds = 200;

void report(const char *name, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%-34s no samples\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    // The index is q times the size, cut down to a whole number; the min keeps a q of 1 inside the
    // vector.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%-34s p50 %7.2f ms   p99 %7.2f ms   (n=%zu)\n", name, at(0.5), at(0.99), ms.size());
}

void pressAltD(X11Connection &x11)
{
    // Alt goes down before D and comes up after it, so the server sees the key with its modifier
    // held and no key stays down for the next round.
    Display *d = x11.display();
    const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L);
    const KeyCode key = XKeysymToKeycode(d, XK_d);
    XTestFakeKeyEvent(d, alt, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    XTestFakeKeyEvent(d, alt, False, CurrentTime);
    // Xlib buffers requests; without the flush the press could stay in the buffer while the caller
    // waits for its effect.
    XFlush(d);
}

// The shortcut handler's awaited read: the text once it is in.
QCoro::Task<> awaitRead(X11SelectionReader *reader, QString *text, bool *fired)
{
    // While the read is pending the coroutine is suspended and the event loop runs on, so the
    // pointers must outlive it. The text is stored before the flag, because the flag ends the
    // caller's wait.
    const auto result = co_await reader->readSelectionAsync();
    *text = result ? result->text : QString();
    *fired = true;
}

// Runs the event loop until the flag is set (or a generous guard expires).
// The event loop sleeps between events (processEvents with a time limit
// would spin, and take a core from the reader and the application).
bool waitFor(const bool &flag)
{
    QElapsedTimer guard;
    guard.start();
    QTimer wake;
    // With no event at all the wait below would block past the guard; this timer wakes it so that
    // the elapsed time is checked again.
    wake.start(50);
    while (!flag && guard.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return flag;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    X11Connection x11;
    if (!x11.isOpen()) {
        std::fprintf(stderr, "needs an X server: run inside scripts/desktop-session.sh\n");
        return 1;
    }
    requestAccessibilityTrust();

    SettingsStore settings{QString()};
    X11HotkeyBackend backend;
    HotkeyService hotkey(&settings, &backend);
    bool fired = false;
    auto firedConnection = QObject::connect(&hotkey, &HotkeyService::hotkeyPressed, [&] { fired = true; });
    hotkey.registerHotkey();
    // Without the shortcut each round would run into the 5 second guard: 200 rounds, over 16
    // minutes.
    if (!hotkey.isRegistered()) {
        std::fprintf(stderr, "could not take Alt+D\n");
        return 1;
    }

    std::vector<double> pressToHandler;
    for (int i = 0; i < kRounds; ++i) {
        fired = false;
        QElapsedTimer t;
        t.start();
        pressAltD(x11);
        if (waitFor(fired))
            pressToHandler.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    test::TextFixture fixture;
    const quint64 window = fixture.waitReady();
    fixture.command(QStringLiteral("text the quick brown fox jumps over the lazy dog"));
    // Counted from 0, offset 10 with length 5 is "brown", the text every counted read must return.
    fixture.command(QStringLiteral("select 10 5"));
    test::activate(x11, window);
    X11SelectionReader reader;
    // Up to 50 tries, with events handled in between. The outcome needs no check here, as the
    // rounds below count only reads that give "brown".
    for (int i = 0; i < 50 && !reader.readSelection(); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);

    std::vector<double> readOnce;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer t;
        t.start();
        const auto result = reader.readSelection();
        if (result && result->text == QLatin1String("brown"))
            readOnce.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    std::vector<double> pressToText;
    QString text;
    QObject::disconnect(firedConnection);
    // The read runs inside the slot and the flag is set last, so the time covers both the delivery
    // of the press and the read.
    const auto syncConnection = QObject::connect(&hotkey, &HotkeyService::hotkeyPressed, [&] {
        const auto result = reader.readSelection();
        text = result ? result->text : QString();
        fired = true;
    });
    for (int i = 0; i < kRounds; ++i) {
        fired = false;
        // Cleared so that the text of the round before cannot pass for this one's.
        text.clear();
        QElapsedTimer t;
        t.start();
        pressAltD(x11);
        if (waitFor(fired) && text == QLatin1String("brown"))
            pressToText.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    std::vector<double> pressToAwaitedText;
    // Left connected, the synchronous slot would set the flag before the awaited read is in, and
    // the round would time the wrong path.
    QObject::disconnect(syncConnection);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    QObject::connect(&hotkey, &HotkeyService::hotkeyPressed, [&] { awaitRead(&reader, &text, &fired); });
    for (int i = 0; i < kRounds; ++i) {
        fired = false;
        text.clear();
        QElapsedTimer t;
        t.start();
        pressAltD(x11);
        if (waitFor(fired) && text == QLatin1String("brown"))
            pressToAwaitedText.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    report("shortcut press -> hotkeyPressed", pressToHandler);
    report("readSelection (Qt fixture)", readOnce);
    report("shortcut press -> selected text", pressToText);
    report("press -> text, awaited read", pressToAwaitedText);
    return 0;
}
