// Figures for the floating windows, in the headless desktop session:
//   scripts/desktop-session.sh build/bench/views/quorvi_views_bench [--backend software|opengl]
// - show(word) until the first frame painted with the result from the local
//   server, over 200 words never looked up before (p50, p99);
// - the Look up button's show() until its first frame;
// - resident memory growth over 1,000 show/dismiss cycles of each.
// Prints figures only; it asserts nothing.
#include "appearance.h"
#include "cardstack.h"
#include "definitioncard.h"
#include "definitionpanelcontroller.h"
#include "lookupbuttoncontroller.h"
#include "platform.h"
#include "viewengine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

Q_IMPORT_QML_PLUGIN(Quorvi_ViewsPlugin)

using namespace quorvi;
using namespace quorvi::test;

namespace {

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Words of WordNet's noun index, spread over it: all known to the lookup
// function, none looked up before.
QStringList wordsToLookUp(int count)
{
    QFile index(QStringLiteral("/usr/share/wordnet/index.noun"));
    QStringList all;
    if (index.open(QIODevice::ReadOnly)) {
        while (!index.atEnd()) {
            const QByteArray line = index.readLine();
            if (line.startsWith(' '))
                continue;
            const QString lemma = QString::fromLatin1(line.left(line.indexOf(' ')));
            if (lemma.size() >= 4 && lemma.size() <= 10 &&
                std::all_of(lemma.begin(), lemma.end(), [](QChar c) { return c >= u'a' && c <= u'z'; }))
                all.append(lemma);
        }
    }
    QStringList picked;
    const int stride = std::max<qsizetype>(1, all.size() / count);
    for (qsizetype i = 0; i < all.size() && picked.size() < count; i += stride)
        picked.append(all[i]);
    return picked;
}

// Runs the event loop until `done` or `ms` pass; false on time-out.
bool waitFor(const std::function<bool()> &done, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Milliseconds from `show` until `window()` has swapped a frame in which
// `ready()` held (or any first frame, without `ready`).
double timeToFrame(const std::function<void()> &show, const std::function<QQuickWindow *()> &window,
                   const std::function<bool()> &ready)
{
    QElapsedTimer timer;
    timer.start();
    show();
    QQuickWindow *shown = window();
    if (!shown)
        return -1;
    bool painted = false;
    bool readyWhenRendered = false;
    // Whether the state was there when the frame's scene was taken is what
    // counts (the GUI thread waits while it is).
    QObject::connect(
        shown, &QQuickWindow::beforeSynchronizing, shown, [&] { readyWhenRendered = !ready || ready(); },
        Qt::DirectConnection);
    QObject::connect(
        shown, &QQuickWindow::frameSwapped, shown, [&] { painted = painted || readyWhenRendered; },
        Qt::DirectConnection);
    if (!waitFor([&] { return painted; }))
        return -1;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    QObject::disconnect(shown, nullptr, shown, nullptr);
    return ms;
}

void settleDeletes()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QString backend = QStringLiteral("software");
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--backend") == 0)
            backend = QString::fromLatin1(argv[i + 1]);
    }
    // The application's choice, or OpenGL to compare.
    if (backend == QLatin1String("software"))
        ViewEngine::chooseRenderer();
    else
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);

    QGuiApplication app(argc, argv);
    const double atStart = residentMegabytes();
    // As the application's own local server runs: lookups from the inflated
    // dictionaries (made once, in the server's temporary data directory).
    LocalServer server({"--lookup-cache", "on"});
    CardStack stack(server.config());
    stack.signUpAndIn(server);
    ViewEngine views;
    Appearance appearance;
    const std::unique_ptr<Platform> platform = createSessionPlatform();
    DefinitionPanelController panel(&stack.flow, &stack.audio, &stack.settings, &views, &appearance,
                                    platform->createInputMonitor());
    LookupButtonController button(&views, &appearance, platform->createInputMonitor());
    const QRectF selection(300, 500, 80, 18);

    // One panel before the figures: the engine compiles the view once.
    // A word the lookup function does not know ends in the error view: its
    // time is not counted.
    auto showPanel = [&](const QString &word) {
        const double ms = timeToFrame([&] { panel.show(word, selection); }, [&] { return panel.panelWindow(); },
                                      [&] {
                                          DefinitionCard *card = panel.card();
                                          return card && !card->isLoading();
                                      });
        DefinitionCard *card = panel.card();
        return card && card->content() == DefinitionCard::Content::Result ? ms : -1;
    };
    const double firstPanel = showPanel(QStringLiteral("apple"));
    const QSGRendererInterface *renderer = panel.panelWindow() ? panel.panelWindow()->rendererInterface() : nullptr;
    std::printf("renderer: %s\n", !renderer ? "none"
                                  : renderer->graphicsApi() == QSGRendererInterface::Software
                                      ? "Qt Quick's software renderer"
                                      : "OpenGL (Mesa llvmpipe under Xvfb)");
    panel.dismiss();
    settleDeletes();
    std::printf("first panel of the process, with its result: %.1f ms\n", firstPanel);

    const QStringList words = wordsToLookUp(200);
    std::vector<double> panelTimes;
    std::vector<double> skeletonTimes;
    for (const QString &word : words) {
        const double ms = showPanel(word);
        if (ms >= 0)
            panelTimes.push_back(ms);
        panel.dismiss();
        settleDeletes();
        const double skeleton = timeToFrame([&] { panel.show(word + QStringLiteral("x"), selection); },
                                            [&] { return panel.panelWindow(); }, nullptr);
        if (skeleton >= 0)
            skeletonTimes.push_back(skeleton);
        panel.dismiss();
        settleDeletes();
    }
    std::printf("panel show(word) -> first frame with the result from the local server, %zu words: "
                "p50 %.1f ms, p99 %.1f ms\n",
                panelTimes.size(), percentile(panelTimes, 0.5), percentile(panelTimes, 0.99));
    std::printf("panel show(word) -> first frame (skeleton): p50 %.1f ms, p99 %.1f ms\n",
                percentile(skeletonTimes, 0.5), percentile(skeletonTimes, 0.99));

    std::vector<double> buttonTimes;
    for (int i = 0; i < 200; ++i) {
        const double ms = timeToFrame([&] { button.show(QStringLiteral("words"), QRectF(300 + i, 400, 60, 18)); },
                                      [&] { return button.buttonWindow(); }, nullptr);
        if (ms >= 0)
            buttonTimes.push_back(ms);
        button.dismiss();
        settleDeletes();
    }
    std::printf("Look up button show() -> first frame, %zu shows: p50 %.1f ms, p99 %.1f ms\n", buttonTimes.size(),
                percentile(buttonTimes, 0.5), percentile(buttonTimes, 0.99));

    // Memory: every window, item and task of a cycle must be gone after it.
    const QStringList cycleWords = words.mid(0, 20);
    auto panelCycles = [&](int count) {
        for (int i = 0; i < count; ++i) {
            showPanel(cycleWords[i % cycleWords.size()]);
            panel.dismiss();
            settleDeletes();
        }
    };
    auto buttonCycles = [&](int count) {
        for (int i = 0; i < count; ++i) {
            timeToFrame([&] { button.show(QStringLiteral("words"), QRectF(300, 400, 60, 18)); },
                        [&] { return button.buttonWindow(); }, nullptr);
            button.dismiss();
            settleDeletes();
        }
    };
    panelCycles(50);
    malloc_trim(0);
    const double panelBefore = residentMegabytes();
    panelCycles(1000);
    const double panelAfter = residentMegabytes();
    malloc_trim(0);
    const double panelTrimmed = residentMegabytes();
    std::printf("panel, 1,000 show/dismiss cycles (lookups answered by the lookup client's cache, the vault asked "
                "each time): RSS %.1f -> %.1f MB, growth %.1f MB (%.1f MB after returning free heap to the "
                "system)\n",
                panelBefore, panelAfter, panelAfter - panelBefore, panelTrimmed - panelBefore);

    buttonCycles(50);
    malloc_trim(0);
    const double buttonBefore = residentMegabytes();
    buttonCycles(1000);
    const double buttonAfter = residentMegabytes();
    malloc_trim(0);
    const double buttonTrimmed = residentMegabytes();
    std::printf("Look up button, 1,000 show/dismiss cycles: RSS %.1f -> %.1f MB, growth %.1f MB (%.1f MB after "
                "returning free heap)\n",
                buttonBefore, buttonAfter, buttonAfter - buttonBefore, buttonTrimmed - buttonBefore);
    std::printf("resident memory: %.1f MB at start, %.1f MB at the end\n", atStart, residentMegabytes());
    return 0;
}
