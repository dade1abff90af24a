// The definition panel, the Look up button and the toast as real windows in
// the headless desktop session: where the X server puts them, who keeps the
// keyboard, what closes them, with and without a compositing manager.
#include "appearance.h"
#include "cardstack.h"
#include "coordinates.h"
#include "definitioncard.h"
#include "definitionpanelcontroller.h"
#include "desktopsession.h"
#include "floatingwindow.h"
#include "lookupbuttoncontroller.h"
#include "placement.h"
#include "screens.h"
#include "viewengine.h"
#include "viewtest.h"
#include "x11globalinputmonitor.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include "x11probe.h"

#include <X11/Xatom.h>

using namespace quorvi;
using namespace quorvi::test;

using OptionalRect = std::optional<QRectF>;
Q_DECLARE_METATYPE(OptionalRect)

namespace {

// A window's rectangle as the X server has it, in Quorvi coordinates.
QRectF onServer(quint64 window)
{
    return fromTopLeft(QRectF(serverGeometry(window)));
}

bool isViewable(quint64 window)
{
    return QString::fromUtf8(run(QStringLiteral("xwininfo"), {"-id", QString::number(window)}))
        .contains(QLatin1String("IsViewable"));
}

bool isOverrideRedirect(quint64 window)
{
    return QString::fromUtf8(run(QStringLiteral("xwininfo"), {"-id", QString::number(window)}))
        .contains(QLatin1String("Override Redirect State: yes"));
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 24;
}

// `now` is `was` under a shadow of black at no more than 0.15.
bool seenThroughShadow(const QColor &now, const QColor &was)
{
    const auto channel = [](int n, int w) { return n <= w + 4 && n >= w * 0.85 - 4; };
    return channel(now.red(), was.red()) && channel(now.green(), was.green()) && channel(now.blue(), was.blue());
}

// The window's opacity as the X server has it, sampled for `ms`: every
// distinct value in order (1 where the property is absent: fully opaque).
QList<double> opacitySteps(X11Connection &x11, quint64 window, int ms)
{
    Display *display = x11.display();
    const Atom opacity = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
    QList<double> steps;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        double value = 1;
        if (XGetWindowProperty(display, Window(window), opacity, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data && count == 1)
            value = double(quint32(*reinterpret_cast<long *>(data))) / double(0xffffffffU);
        if (data)
            XFree(data);
        if (steps.isEmpty() || steps.last() != value)
            steps.append(value);
        QTest::qWait(2);
    }
    return steps;
}

// Polls a slow condition until it holds or `ms` have passed.
bool waitUntil(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The screen as the X server shows it.
QImage screenImage()
{
    return QImage::fromData(run(QStringLiteral("import"), {"-window", "root", "png:-"}), "PNG");
}

// Clicks at a point given in Quorvi coordinates.
bool clickAt(QPointF point, int button = 1)
{
    const QPoint at = toTopLeft(point).toPoint();
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
}

} // namespace

class FloatingX11Test : public QObject
{
    Q_OBJECT

    X11Connection x11;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void panelWindowIsWherePlacementSays_data();
    void panelWindowIsWherePlacementSays();
    void showingKeepsTheFocusInFront_data();
    void showingKeepsTheFocusInFront();
    void clickOutsideClosesThePanelClickInsideDoesNot();
    void escapeInThePanelClosesItAndGoesNowhereElse();
    void closeButtonClosesThePanel();
    void panelMovesByItsBackground();
    void secondShowReplacesTheFirst();
    void lookupButtonSitsOverTheSelection();
    void escapeClosesTheButtonAndReachesTheApplication();
    void clickOnTheButtonAsksForTheLookup();
    void clickOutsideClosesTheButton();
    void toastByThePointerForItsFullTime();
    void laterToastKeepsItsFullTime();
    void withAndWithoutACompositingManager_data();
    void withAndWithoutACompositingManager();

private:
    std::unique_ptr<DefinitionPanelController> panelController();
    // Waits for the X server and the window manager to have done all asked.
    void settle()
    {
        flushWindowSystem();
        QVERIFY(syncWithWindowManager(x11));
        QCoreApplication::processEvents();
    }
    // Waits until the card shows its result and the panel has its height.
    bool waitForResult(DefinitionPanelController &panel)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            DefinitionCard *card = panel.card();
            QQuickView *window = panel.panelWindow();
            if (card && window && card->content() == DefinitionCard::Content::Result &&
                panel.panelFrame().height() == placement::panelHeight(window->rootObject()->implicitHeight()))
                return true;
            QTest::qWait(5);
        }
        return false;
    }
    // Waits until a press at `point` (Quorvi coordinates) has reached every
    // raw-input watcher of this process: they all hear of it at once.
    bool clickSeenEverywhere(QPointF point)
    {
        X11GlobalInputMonitor witness;
        QSignalSpy presses(&witness, &GlobalInputMonitor::buttonPressed);
        if (!witness.start() || !clickAt(point))
            return false;
        // Running the click lets the event loop turn: it may be in already.
        if (presses.isEmpty() && !presses.wait(5000))
            return false;
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return true;
    }

    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<CardStack> m_stack;
    std::unique_ptr<ViewEngine> m_views;
    std::unique_ptr<Appearance> m_appearance;
};

void FloatingX11Test::initTestCase()
{
    QVERIFY2(x11.isOpen(), "needs the X server of the desktop session");
    m_server = std::make_unique<LocalServer>();
    // As the application does before its first window.
    ViewEngine::chooseRenderer();
    m_views = std::make_unique<ViewEngine>();
    m_appearance = std::make_unique<Appearance>();
}

void FloatingX11Test::init()
{
    m_stack = std::make_unique<CardStack>(m_server->config());
    m_stack->signUpAndIn(*m_server);
    m_stack->settings.setAutoSave(false);
    QVERIFY(xdotool({"mousemove", "640", "400"}));
}

void FloatingX11Test::cleanup()
{
    // Windows closed by the tests go once the event loop turns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_stack.reset();
}

std::unique_ptr<DefinitionPanelController> FloatingX11Test::panelController()
{
    return std::make_unique<DefinitionPanelController>(&m_stack->flow, &m_stack->audio, &m_stack->settings,
                                                       m_views.get(), m_appearance.get(),
                                                       std::make_unique<X11GlobalInputMonitor>());
}

void FloatingX11Test::panelWindowIsWherePlacementSays_data()
{
    QTest::addColumn<OptionalRect>("selection");
    QTest::addColumn<QPointF>("pointer");
    // The session's screen: 1280 x 800 with a 24-pixel panel at the top,
    // so the visible area is y 0 to 776 in Quorvi coordinates.
    QTest::addRow("under the selection") << OptionalRect(QRectF(200, 600, 80, 18)) << QPointF();
    QTest::addRow("over the selection near the bottom") << OptionalRect(QRectF(300, 60, 80, 18)) << QPointF();
    QTest::addRow("by the right edge") << OptionalRect(QRectF(1200, 600, 60, 18)) << QPointF();
    QTest::addRow("by the pointer") << OptionalRect() << QPointF(500, 600);
    QTest::addRow("by the pointer in the top panel") << OptionalRect() << QPointF(900, 790);
}

void FloatingX11Test::panelWindowIsWherePlacementSays()
{
    QFETCH(OptionalRect, selection);
    QFETCH(QPointF, pointer);
    if (!selection) {
        const QPoint at = toTopLeft(pointer).toPoint();
        QVERIFY(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
        QTRY_COMPARE(pointerLocation(), std::optional<QPointF>(pointer));
    }
    auto panel = panelController();
    panel->show(QStringLiteral("book"), selection);
    QVERIFY(panel->isShown());
    QCOMPARE(panel->selectionBounds(), selection);
    QQuickView *window = panel->panelWindow();
    QVERIFY(window);

    // First the skeleton's height, placed as the rules say.
    const double loading = window->rootObject()->implicitHeight();
    const QRectF first = placement::panelFrame(placement::panelHeight(loading), selection, pointer, currentScreens());
    QCOMPARE(panel->panelFrame(), first);

    // Then the result's: grown from the top edge down, and kept on screen.
    QVERIFY(waitForResult(*panel));
    const QRectF grown =
        placement::resizedPanelFrame(first, window->rootObject()->implicitHeight(), selection, currentScreens());
    QCOMPARE(panel->panelFrame(), grown);
    QVERIFY(grown.height() > first.height());
    settle();
    QTRY_COMPARE(onServer(window->winId()), grown);
    QTRY_COMPARE(window->opacity(), 1.0);
    // Drawn by the renderer that needs no GPU.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QCOMPARE(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
}

void FloatingX11Test::showingKeepsTheFocusInFront_data()
{
    QTest::addColumn<bool>("button");
    QTest::addColumn<bool>("gtk");
    QTest::addRow("panel over Qt") << false << false;
    QTest::addRow("button over Qt") << true << false;
    QTest::addRow("panel over GTK") << false << true;
    QTest::addRow("button over GTK") << true << true;
}

void FloatingX11Test::showingKeepsTheFocusInFront()
{
    QFETCH(bool, button);
    QFETCH(bool, gtk);
    TextFixture fixture;
    QProcess zenity;
    quint64 front = 0;
    if (gtk) {
        zenity.start(QStringLiteral("zenity"), {"--entry", "--title=quorvi-gtk-front", "--entry-text=words"});
        QVERIFY(zenity.waitForStarted());
        front = QString::fromUtf8(
                    run(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "quorvi-gtk-front"}))
                    .section(QLatin1Char('\n'), 0, 0)
                    .toULongLong();
    } else {
        front = fixture.waitReady();
    }
    QVERIFY(front != 0);
    QVERIFY(activate(x11, front));
    QTRY_VERIFY(focusIsIn(x11, front));

    auto panel = panelController();
    LookupButtonController lookupButton(m_views.get(), m_appearance.get(), std::make_unique<X11GlobalInputMonitor>());
    QQuickView *window = nullptr;
    if (button) {
        lookupButton.show(QStringLiteral("words"), QRectF(400, 500, 60, 18));
        window = lookupButton.buttonWindow();
    } else {
        panel->show(QStringLiteral("book"), QRectF(400, 500, 60, 18));
        window = panel->panelWindow();
    }
    QVERIFY(window);
    QTRY_VERIFY(window->isExposed());
    settle();
    QVERIFY(isViewable(window->winId()));
    QCOMPARE(x11.activeWindow(), std::optional<quint64>(front));
    QVERIFY(focusIsIn(x11, front));
    // Frameless, above the others, on every workspace, in no task list.
    const QString state = xprop(window->winId(), QStringLiteral("_NET_WM_STATE"));
    for (const char *expected : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        QVERIFY2(state.contains(QLatin1String(expected)), qPrintable(state));
    QCOMPARE(xprop(window->winId(), QStringLiteral("_NET_WM_DESKTOP")),
             QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
    QCOMPARE(xprop(window->winId(), QStringLiteral("_NET_FRAME_EXTENTS")),
             QStringLiteral("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"));
    if (!button) {
        // Still in front once the result is in and the panel has grown.
        QVERIFY(waitForResult(*panel));
        settle();
        QVERIFY(focusIsIn(x11, front));
    }
    if (gtk) {
        zenity.kill();
        zenity.waitForFinished();
    }
}

void FloatingX11Test::clickOutsideClosesThePanelClickInsideDoesNot()
{
    TextFixture fixture;
    QVERIFY(activate(x11, fixture.waitReady()));
    auto panel = panelController();
    panel->show(QStringLiteral("book"), QRectF(500, 600, 80, 18));
    QVERIFY(waitForResult(*panel));
    settle();
    const QRectF frame = panel->panelFrame();

    // Inside, on the card's body: it stays.
    QVERIFY(clickSeenEverywhere(QPointF(frame.center().x(), frame.y() + 30)));
    QVERIFY(panel->isShown());
    QSignalSpy closed(panel.get(), &DefinitionPanelController::shownChanged);
    // Outside, right or left: it goes.
    QVERIFY(clickAt(QPointF(frame.x() - 100, frame.y() + 10), 3));
    QTRY_VERIFY(!panel->isShown());
    QCOMPARE(closed.size(), 1);
    // No grab was left behind: the application in front still gets clicks.
    const QRect field = fixture.fieldGeometry();
    QVERIFY(
        xdotool({"mousemove", QString::number(field.center().x()), QString::number(field.center().y()), "click", "1"}));
    QTRY_VERIFY(focusIsIn(x11, fixture.window()));
}

void FloatingX11Test::escapeInThePanelClosesItAndGoesNowhereElse()
{
    TextFixture fixture;
    const quint64 front = fixture.waitReady();
    QVERIFY(activate(x11, front));
    auto panel = panelController();
    panel->show(QStringLiteral("book"), QRectF(500, 600, 80, 18));
    QVERIFY(waitForResult(*panel));
    settle();
    QQuickView *window = panel->panelWindow();
    const QRectF frame = panel->panelFrame();

    // Other keys go to the application in front until the panel is clicked.
    QVERIFY(xdotool({"key", "Escape"}));
    QTRY_VERIFY((fixture.pump(), fixture.keys() == QStringList{QStringLiteral("Escape")}));
    QVERIFY(panel->isShown());

    QVERIFY(clickAt(QPointF(frame.center().x(), frame.y() + 30)));
    QTRY_VERIFY(window->isActive());
    QVERIFY(xdotool({"key", "Escape"}));
    QTRY_VERIFY(!panel->isShown());
    fixture.command(QStringLiteral("text still here")); // all it printed is read
    fixture.pump();
    QCOMPARE(fixture.keys(), QStringList{QStringLiteral("Escape")});
}

void FloatingX11Test::closeButtonClosesThePanel()
{
    auto panel = panelController();
    panel->show(QStringLiteral("book"), QRectF(500, 600, 80, 18));
    QVERIFY(waitForResult(*panel));
    settle();
    // The close button: 16 from the card's top-left corner, inside the
    // panel's margin of 8, 28 across.
    const QRectF frame = panel->panelFrame();
    QVERIFY(clickAt(QPointF(frame.x() + 8 + 16 + 14, frame.y() + frame.height() - 8 - 16 - 14)));
    QTRY_VERIFY(!panel->isShown());
}

void FloatingX11Test::panelMovesByItsBackground()
{
    auto panel = panelController();
    panel->show(QStringLiteral("book"), QRectF(300, 600, 80, 18));
    QVERIFY(waitForResult(*panel));
    settle();
    const QRectF before = panel->panelFrame();
    // Pressed on the card's header, beside the word, and dragged.
    const QPoint pressed = toTopLeft(QPointF(before.x() + 200, before.y() + before.height() - 8 - 60)).toPoint();
    QVERIFY(xdotool({"mousemove", QString::number(pressed.x()), QString::number(pressed.y()), "mousedown", "1"}));
    // The move begins once the pointer has left the drag threshold; from
    // there the panel follows the pointer exactly.
    const QPoint from = pressed + QPoint(16, 12);
    const QPoint to = from + QPoint(120, 80);
    QVERIFY(xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())}));
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = from + (to - from) * step / 4;
        QVERIFY(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
    }
    QVERIFY(xdotool({"mouseup", "1"}));
    settle();
    QVERIFY(panel->isShown());
    const QRectF moved = onServer(panel->panelWindow()->winId());
    QVERIFY2(qAbs(moved.x() - (before.x() + 120)) <= 2 && qAbs(moved.y() - (before.y() - 80)) <= 2,
             qPrintable(
                 QStringLiteral("from %1,%2 to %3,%4").arg(before.x()).arg(before.y()).arg(moved.x()).arg(moved.y())));
    QTRY_COMPARE(panel->panelFrame(), moved);
    // A click on the moved panel is inside it; one where it was is not.
    QVERIFY(clickSeenEverywhere(moved.center()));
    QVERIFY(panel->isShown());
    QVERIFY(clickAt(QPointF(before.x() + 20, before.y() + 20)));
    QTRY_VERIFY(!panel->isShown());
}

void FloatingX11Test::secondShowReplacesTheFirst()
{
    auto panel = panelController();
    panel->show(QStringLiteral("book"), QRectF(200, 600, 80, 18));
    QQuickView *firstWindow = panel->panelWindow();
    QPointer<DefinitionCard> firstCard = panel->card();
    QTRY_VERIFY(firstWindow->isExposed());
    settle();
    const quint64 first = firstWindow->winId();
    QVERIFY(isViewable(first));

    panel->show(QStringLiteral("heart"), QRectF(700, 300, 80, 18));
    // The first closed at once; its card looks nothing more up.
    settle();
    QVERIFY(!isViewable(first));
    QVERIFY(!firstCard || firstCard->content() == DefinitionCard::Content::Loading);
    QQuickView *second = panel->panelWindow();
    QVERIFY(second && second != firstWindow);
    QCOMPARE(panel->card()->word(), QStringLiteral("heart"));
    QTRY_VERIFY(second->isExposed());
    settle();
    QVERIFY(isViewable(second->winId()));
    QCOMPARE(panel->selectionBounds(), OptionalRect(QRectF(700, 300, 80, 18)));

    LookupButtonController button(m_views.get(), m_appearance.get(), std::make_unique<X11GlobalInputMonitor>());
    button.show(QStringLiteral("one"), QRectF(200, 200, 40, 18));
    QQuickView *firstButton = button.buttonWindow();
    QTRY_VERIFY(firstButton->isExposed());
    settle();
    const quint64 firstButtonId = firstButton->winId();
    button.show(QStringLiteral("two"), QRectF(600, 200, 40, 18));
    settle();
    QVERIFY(!isViewable(firstButtonId));
    QTRY_VERIFY(button.buttonWindow()->isExposed());
    settle();
    QCOMPARE(onServer(button.buttonWindow()->winId()), QRectF(572, 226, 96, 30));
}

void FloatingX11Test::lookupButtonSitsOverTheSelection()
{
    LookupButtonController button(m_views.get(), m_appearance.get(), std::make_unique<X11GlobalInputMonitor>());
    button.show(QStringLiteral("words"), QRectF(200, 500, 80, 18));
    QCOMPARE(button.buttonFrame(), QRectF(192, 526, 96, 30));
    QTRY_VERIFY(button.buttonWindow()->isExposed());
    settle();
    QCOMPARE(onServer(button.buttonWindow()->winId()), QRectF(192, 526, 96, 30));
    QTRY_COMPARE(button.buttonWindow()->opacity(), 1.0);

    // Without a selection: over the pointer.
    QVERIFY(xdotool({"mousemove", "600", "300"}));
    QTRY_COMPARE(pointerLocation(), std::optional<QPointF>(QPointF(600, 500)));
    button.show(QStringLiteral("words"), std::nullopt);
    QTRY_VERIFY(button.buttonWindow()->isExposed());
    settle();
    QCOMPARE(onServer(button.buttonWindow()->winId()), QRectF(552, 508, 96, 30));
    // Under the top panel: kept in the visible area.
    button.show(QStringLiteral("words"), QRectF(600, 760, 80, 14));
    QTRY_VERIFY(button.buttonWindow()->isExposed());
    settle();
    QCOMPARE(onServer(button.buttonWindow()->winId()), QRectF(592, 738, 96, 30));
}

void FloatingX11Test::escapeClosesTheButtonAndReachesTheApplication()
{
    TextFixture fixture;
    const quint64 front = fixture.waitReady();
    QVERIFY(activate(x11, front));
    LookupButtonController button(m_views.get(), m_appearance.get(), std::make_unique<X11GlobalInputMonitor>());
    button.show(QStringLiteral("words"), QRectF(400, 400, 80, 18));
    QTRY_VERIFY(button.buttonWindow()->isExposed());
    settle();
    QVERIFY(xdotool({"key", "Escape"}));
    QTRY_VERIFY(!button.isShown());
    QTRY_VERIFY((fixture.pump(), fixture.keys() == QStringList{QStringLiteral("Escape")}));
    QVERIFY(focusIsIn(x11, front));
}

void FloatingX11Test::clickOnTheButtonAsksForTheLookup()
{
    TextFixture fixture;
    const quint64 front = fixture.waitReady();
    QVERIFY(activate(x11, front));
    LookupButtonController button(m_views.get(), m_appearance.get(), std::make_unique<X11GlobalInputMonitor>());
    bool closedFirst = false;
    QList<std::pair<QString, OptionalRect>> asked;
    connect(&button, &LookupButtonController::lookupRequested, this,
            [&](const QString &text, const OptionalRect &bounds) {
                closedFirst = !button.isShown();
                asked.append({text, bounds});
            });
    const QRectF selection(400, 400, 80, 18);
    button.show(QStringLiteral("serendipity"), selection);
    QTRY_VERIFY(button.buttonWindow()->isExposed());
    settle();
    QVERIFY(clickAt(button.buttonFrame().center()));
    QTRY_COMPARE(asked.size(), 1);
    QVERIFY(closedFirst);
    QCOMPARE(asked.first().first, QStringLiteral("serendipity"));
    QCOMPARE(asked.first().second, OptionalRect(selection));
    // The button never took the keyboard.
    QVERIFY(focusIsIn(x11, front));

    // Without bounds, none are passed on.
    button.show(QStringLiteral("words"), std::nullopt);
    QTRY_VERIFY(button.buttonWindow()->isExposed());
    settle();
    QVERIFY(clickAt(button.buttonFrame().center()));
    QTRY_COMPARE(asked.size(), 2);
    QCOMPARE(asked.last().second, OptionalRect());
}

void FloatingX11Test::clickOutsideClosesTheButton()
{
    LookupButtonController button(m_views.get(), m_appearance.get(), std::make_unique<X11GlobalInputMonitor>());
    button.show(QStringLiteral("words"), QRectF(400, 400, 80, 18));
    QTRY_VERIFY(button.buttonWindow()->isExposed());
    settle();
    QVERIFY(clickAt(QPointF(900, 200), 3));
    QTRY_VERIFY(!button.isShown());
}

void FloatingX11Test::toastByThePointerForItsFullTime()
{
    QVERIFY(xdotool({"mousemove", "640", "300"}));
    QTRY_COMPARE(pointerLocation(), std::optional<QPointF>(QPointF(640, 500)));
    auto panel = panelController();
    QElapsedTimer shown;
    shown.start();
    panel->showToast(QStringLiteral("No text selected"));
    QQuickView *toast = panel->toastWindow();
    QVERIFY(toast);
    QTRY_VERIFY(toast->isExposed());
    settle();
    const double width = toast->rootObject()->implicitWidth();
    QCOMPARE(onServer(toast->winId()), QRectF(std::round(640 - width / 2), 510, width, 32));
    QVERIFY(isOverrideRedirect(toast->winId()));
    // It takes no clicks: they reach what is under it.
    QTRY_VERIFY_WITH_TIMEOUT(!panel->toastWindow(), 5000);
    QVERIFY(shown.elapsed() >= 1500);
}

void FloatingX11Test::laterToastKeepsItsFullTime()
{
    auto panel = panelController();
    panel->showToast(QStringLiteral("First"));
    QQuickView *first = panel->toastWindow();
    QTRY_VERIFY(first->isExposed());
    settle();
    const quint64 firstId = first->winId();
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    QTRY_VERIFY_WITH_TIMEOUT(sinceFirst.elapsed() >= 1000, 5000);

    QElapsedTimer sinceSecond;
    sinceSecond.start();
    panel->showToast(QStringLiteral("Second"));
    settle();
    // The first closed at once; the second outlives the first one's timer.
    QVERIFY(!isViewable(firstId));
    QQuickView *second = panel->toastWindow();
    QVERIFY(second);
    QTRY_VERIFY(second->isExposed());
    QTRY_VERIFY_WITH_TIMEOUT(!panel->toastWindow(), 5000);
    QVERIFY2(sinceSecond.elapsed() >= 1500, qPrintable(QString::number(sinceSecond.elapsed())));
}

void FloatingX11Test::withAndWithoutACompositingManager_data()
{
    QTest::addColumn<bool>("compositing");
    QTest::addRow("without") << false;
    QTest::addRow("with xcompmgr") << true;
}

void FloatingX11Test::withAndWithoutACompositingManager()
{
    QFETCH(bool, compositing);
    QProcess compositor;
    if (compositing) {
        compositor.start(QStringLiteral("xcompmgr"), QStringList());
        QVERIFY(compositor.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(compositingManagerRunning(), 10000);
    } else {
        QVERIFY(!compositingManagerRunning());
    }

    // A light application window under the panel's corners.
    TextFixture fixture;
    const quint64 front = fixture.waitReady();
    QVERIFY(xdotool(
        {"windowsize", QString::number(front), "900", "600", "windowmove", QString::number(front), "100", "100"}));
    QVERIFY(activate(x11, front));
    settle();

    const QImage before = screenImage();
    QVERIFY(!before.isNull());

    auto panel = panelController();
    panel->show(QStringLiteral("book"), QRectF(300, 650, 80, 18));
    QQuickView *window = panel->panelWindow();
    if (compositing) {
        // Faded in: the window system sees the opacity rise step by step
        // (each step sent at once, though it is made in a timer).
        const QList<double> steps = opacitySteps(x11, window->winId(), 600);
        QVERIFY2(steps.size() >= 3, qPrintable(QString::number(steps.size())));
        QVERIFY(steps.first() < 0.5);
        QVERIFY(std::is_sorted(steps.begin(), steps.end()));
        QCOMPARE(steps.last(), 1.0);
    } else {
        // Nothing to fade without a compositing manager.
        QCOMPARE(window->opacity(), 1.0);
    }
    QVERIFY(waitForResult(*panel));
    QTRY_COMPARE(window->opacity(), 1.0);
    settle();
    // The geometry is exact either way.
    QCOMPARE(onServer(window->winId()), panel->panelFrame());
    QCOMPARE(window->mask().isEmpty(), compositing);

    LookupButtonController button(m_views.get(), m_appearance.get(), std::make_unique<X11GlobalInputMonitor>());
    button.show(QStringLiteral("words"), QRectF(800, 500, 60, 18));
    if (compositing) {
        // Nothing else is drawn meanwhile: each step reaches the window
        // system only because it is sent at once.
        const QList<double> steps = opacitySteps(x11, button.buttonWindow()->winId(), 600);
        QVERIFY2(steps.size() >= 3, qPrintable(QString::number(steps.size())));
        QVERIFY(std::is_sorted(steps.begin(), steps.end()));
        QCOMPARE(steps.last(), 1.0);
    }
    QTRY_VERIFY(button.buttonWindow()->isExposed());
    QTRY_COMPARE(button.buttonWindow()->opacity(), 1.0);
    settle();
    QCOMPARE(button.buttonWindow()->mask().isEmpty(), compositing);

    // What the screen shows: what was there before in the margins and
    // corners, never black; the card inside.
    const QRect panelOnScreen = serverGeometry(window->winId());
    const QRect buttonOnScreen = serverGeometry(button.buttonWindow()->winId());
    const QList<QPoint> outside = {
        panelOnScreen.topLeft() + QPoint(9, 9), panelOnScreen.topLeft() + QPoint(panelOnScreen.width() / 2, 2),
        panelOnScreen.topRight() + QPoint(-3, panelOnScreen.height() / 2), buttonOnScreen.topLeft() + QPoint(1, 1),
        buttonOnScreen.bottomRight() - QPoint(1, 1)};
    const QPoint onCard = panelOnScreen.topLeft() + QPoint(panelOnScreen.width() / 2, 60);
    QImage screen;
    auto looksRight = [&] {
        screen = screenImage();
        for (const QPoint &at : outside) {
            const QColor now = screen.pixelColor(at);
            const QColor was = before.pixelColor(at);
            // With a compositing manager the card's soft shadow falls there
            // (black at most 0.12); without one the window is cut away.
            const bool right = compositing ? seenThroughShadow(now, was) : near(now, was);
            if (!right)
                return false;
        }
        return near(screen.pixelColor(onCard), Qt::white);
    };
    QVERIFY(waitUntil(looksRight, 10000));
    for (const QPoint &at : outside)
        QVERIFY(screen.pixelColor(at) != QColor(Qt::black));
    saveScreenshot(screen, compositing ? QStringLiteral("desktop-composited") : QStringLiteral("desktop-plain"));

    panel->dismiss();
    button.dismiss();
    if (compositing) {
        compositor.terminate();
        QVERIFY(compositor.waitForFinished());
        QTRY_VERIFY(!compositingManagerRunning());
    }
}

QTEST_MAIN(FloatingX11Test)
#include "tst_floatingx11.moc"
