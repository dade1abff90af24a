// Where the panel, the Look up button and the toast go, in Quorvi
// coordinates (y up; a rectangle's y is its bottom edge), screens as data.
#include "placement.h"

#include <QtTest>

using namespace quorvi;
using namespace quorvi::placement;

using Screens = QList<ScreenArea>;
using OptionalRect = std::optional<QRectF>;
Q_DECLARE_METATYPE(OptionalRect)

namespace {

// One screen whose visible area is `visible`, inside a frame that is a
// little larger at the top (a panel) and as large elsewhere.
Screens oneScreen(const QRectF &visible)
{
    return {ScreenArea{QRectF(visible.x(), visible.y(), visible.width(), visible.height() + 25), visible}};
}

// The headless desktop session's 1280 x 800 screen with a 24-pixel panel
// on top, and a 1920 x 1080 screen to its right, top edges level.
Screens twoScreens()
{
    return {ScreenArea{QRectF(0, 0, 1280, 800), QRectF(0, 0, 1280, 776)},
            ScreenArea{QRectF(1280, -280, 1920, 1080), QRectF(1280, -280, 1920, 1080)}};
}

} // namespace

class PlacementTest : public QObject
{
    Q_OBJECT
private slots:
    void panelHeightStopsAt600_data();
    void panelHeightStopsAt600();
    void panelOpensBesideTheSelection_data();
    void panelOpensBesideTheSelection();
    void panelGrowsDownFromItsTopEdge_data();
    void panelGrowsDownFromItsTopEdge();
    void lookupButton_data();
    void lookupButton();
    void toastIsCentredOverThePointer();
    void screenLookup();
};

void PlacementTest::panelHeightStopsAt600_data()
{
    QTest::addColumn<double>("fitting");
    QTest::addColumn<double>("height");
    QTest::addRow("short") << 250.0 << 250.0;
    QTest::addRow("exactly 600") << 600.0 << 600.0;
    QTest::addRow("taller") << 1400.0 << 600.0;
    QTest::addRow("whole pixels, rounded up") << 250.3 << 251.0;
}

void PlacementTest::panelHeightStopsAt600()
{
    QFETCH(double, fitting);
    QFETCH(double, height);
    QCOMPARE(panelHeight(fitting), height);
    QCOMPARE(kPanelWidth, 376.0);
}

void PlacementTest::panelOpensBesideTheSelection_data()
{
    QTest::addColumn<Screens>("screens");
    QTest::addColumn<OptionalRect>("selection");
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<double>("height");
    QTest::addColumn<QRectF>("frame");

    const Screens tall = oneScreen(QRectF(0, 0, 1440, 875));
    QTest::addRow("under the selection, 4 below it")
        << tall << OptionalRect(QRectF(200, 500, 80, 18)) << QPointF() << 250.0 << QRectF(200, 246, 376, 250);
    QTest::addRow("over the selection when more room is there")
        << tall << OptionalRect(QRectF(100, 100, 80, 18)) << QPointF() << 250.0 << QRectF(100, 122, 376, 250);
    // Under (y = -104), flipped over (322), flipped under again by the top
    // edge (-104): it would hang 104 below the screen. Kept inside instead,
    // covering the selection.
    QTest::addRow("fits neither way: kept inside the visible area")
        << oneScreen(QRectF(0, 0, 1440, 600)) << OptionalRect(QRectF(200, 300, 80, 18)) << QPointF() << 400.0
        << QRectF(200, 8, 376, 400);
    QTest::addRow("right edge: 8 from the visible area's edge")
        << tall << OptionalRect(QRectF(1300, 500, 80, 18)) << QPointF() << 250.0 << QRectF(1056, 246, 376, 250);
    QTest::addRow("right edge exactly 8 from the edge stays")
        << tall << OptionalRect(QRectF(1056, 500, 80, 18)) << QPointF() << 250.0 << QRectF(1056, 246, 376, 250);
    QTest::addRow("left edge") << tall << OptionalRect(QRectF(3, 500, 80, 18)) << QPointF() << 250.0
                               << QRectF(8, 246, 376, 250);
    QTest::addRow("no selection: below and right of the pointer")
        << tall << OptionalRect() << QPointF(600, 500) << 250.0 << QRectF(610, 240, 376, 250);
    QTest::addRow("no selection, low pointer: clamped up, never flipped")
        << tall << OptionalRect() << QPointF(600, 100) << 250.0 << QRectF(610, 8, 376, 250);
    QTest::addRow("no selection, pointer by the right edge: clamped left")
        << tall << OptionalRect() << QPointF(1400, 500) << 250.0 << QRectF(1056, 240, 376, 250);
    // The pointer in the top panel, above the visible area.
    QTest::addRow("no selection, pointer at the top of the screen")
        << oneScreen(QRectF(0, 0, 1280, 776)) << OptionalRect() << QPointF(300, 795) << 250.0
        << QRectF(310, 518, 376, 250);
    QTest::addRow("selection at the top of the visible area: under it")
        << oneScreen(QRectF(0, 0, 1280, 776)) << OptionalRect(QRectF(300, 750, 60, 18)) << QPointF() << 300.0
        << QRectF(300, 446, 376, 300);
    QTest::addRow("selection at the bottom of the visible area: over it")
        << oneScreen(QRectF(0, 0, 1280, 776)) << OptionalRect(QRectF(300, 10, 60, 18)) << QPointF() << 300.0
        << QRectF(300, 32, 376, 300);
    // Over the selection its top would pass the visible area's top edge:
    // flipped under, where it hangs off the bottom; kept inside.
    QTest::addRow("short screen, selection in the middle")
        << oneScreen(QRectF(0, 0, 1280, 500)) << OptionalRect(QRectF(300, 240, 60, 18)) << QPointF() << 300.0
        << QRectF(300, 8, 376, 300);
    // A panel taller than the visible area is cut to it; its content
    // scrolls.
    QTest::addRow("taller than the visible area")
        << oneScreen(QRectF(0, 0, 1280, 500)) << OptionalRect(QRectF(300, 240, 60, 18)) << QPointF() << 600.0
        << QRectF(300, 8, 376, 484);
    QTest::addRow("second screen: its own visible area") << twoScreens() << OptionalRect(QRectF(3000, -100, 80, 18))
                                                         << QPointF() << 250.0 << QRectF(2816, -78, 376, 250);
    QTest::addRow("second screen, below the primary one's bottom edge: not clamped to it")
        << twoScreens() << OptionalRect(QRectF(1500, -200, 80, 18)) << QPointF() << 250.0
        << QRectF(1500, -178, 376, 250);
    QTest::addRow("primary screen by the border: kept on the primary screen")
        << twoScreens() << OptionalRect(QRectF(1200, 400, 60, 18)) << QPointF() << 250.0 << QRectF(896, 146, 376, 250);
    QTest::addRow("a selection between pixels: on whole pixels")
        << tall << OptionalRect(QRectF(200.4, 500.6, 80, 18)) << QPointF() << 250.0 << QRectF(200, 247, 376, 250);
    QTest::addRow("no screens: placed as asked")
        << Screens() << OptionalRect(QRectF(200, 500, 80, 18)) << QPointF() << 250.0 << QRectF(200, 246, 376, 250);
}

void PlacementTest::panelOpensBesideTheSelection()
{
    QFETCH(Screens, screens);
    QFETCH(OptionalRect, selection);
    QFETCH(QPointF, pointer);
    QFETCH(double, height);
    QFETCH(QRectF, frame);
    QCOMPARE(panelFrame(height, selection, pointer, screens), frame);
}

void PlacementTest::panelGrowsDownFromItsTopEdge_data()
{
    QTest::addColumn<Screens>("screens");
    QTest::addColumn<OptionalRect>("selection");
    QTest::addColumn<QRectF>("current");
    QTest::addColumn<double>("fitting");
    QTest::addColumn<QRectF>("frame");

    const Screens tall = oneScreen(QRectF(0, 0, 1440, 875));
    QTest::addRow("grows down, top edge fixed") << tall << OptionalRect(QRectF(200, 500, 80, 18))
                                                << QRectF(200, 246, 376, 250) << 400.0 << QRectF(200, 96, 376, 400);
    QTest::addRow("shrinks up, top edge fixed") << tall << OptionalRect(QRectF(200, 500, 80, 18))
                                                << QRectF(200, 96, 376, 400) << 250.0 << QRectF(200, 246, 376, 250);
    QTest::addRow("never beyond 600") << tall << OptionalRect(QRectF(200, 700, 80, 18)) << QRectF(200, 446, 376, 250)
                                      << 1400.0 << QRectF(200, 96, 376, 600);
    // Grown past the bottom edge: flipped over the selection.
    QTest::addRow("grown past the bottom: flipped over the selection")
        << tall << OptionalRect(QRectF(200, 300, 80, 18)) << QRectF(200, 46, 376, 250) << 400.0
        << QRectF(200, 322, 376, 400);
    QTest::addRow("grown past the bottom without a selection: clamped")
        << tall << OptionalRect() << QRectF(200, 46, 376, 250) << 400.0 << QRectF(200, 8, 376, 400);
    // Grown past the bottom of the second screen, whose bottom edge is lower
    // than the primary one's: the panel stays on the screen it was on.
    QTest::addRow("grown past the second screen's bottom: flipped there")
        << twoScreens() << OptionalRect(QRectF(2500, -140, 80, 18)) << QRectF(2500, -244, 376, 100) << 400.0
        << QRectF(2500, -118, 376, 400);
    QTest::addRow("grown past the second screen's bottom without a selection: clamped there")
        << twoScreens() << OptionalRect() << QRectF(2500, -200, 376, 250) << 400.0 << QRectF(2500, -272, 376, 400);
}

void PlacementTest::panelGrowsDownFromItsTopEdge()
{
    QFETCH(Screens, screens);
    QFETCH(OptionalRect, selection);
    QFETCH(QRectF, current);
    QFETCH(double, fitting);
    QFETCH(QRectF, frame);
    QCOMPARE(resizedPanelFrame(current, fitting, selection, screens), frame);
}

void PlacementTest::lookupButton_data()
{
    QTest::addColumn<Screens>("screens");
    QTest::addColumn<OptionalRect>("selection");
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<QRectF>("frame");

    const Screens tall = oneScreen(QRectF(0, 0, 1440, 875));
    QTest::addRow("centred 8 over the selection")
        << tall << OptionalRect(QRectF(200, 500, 80, 18)) << QPointF() << QRectF(192, 526, 96, 30);
    QTest::addRow("no selection: centred 8 over the pointer")
        << tall << OptionalRect() << QPointF(640, 400) << QRectF(592, 408, 96, 30);
    QTest::addRow("top edge at 880 of 875: moved down")
        << tall << OptionalRect(QRectF(400, 824, 80, 18)) << QPointF() << QRectF(392, 837, 96, 30);
    QTest::addRow("right edge exactly on the visible edge stays")
        << tall << OptionalRect(QRectF(1352, 500, 80, 18)) << QPointF() << QRectF(1344, 526, 96, 30);
    QTest::addRow("one further: moved to leave 8")
        << tall << OptionalRect(QRectF(1353, 500, 80, 18)) << QPointF() << QRectF(1336, 526, 96, 30);
    QTest::addRow("left edge off the screen: 8 in")
        << tall << OptionalRect(QRectF(0, 500, 40, 18)) << QPointF() << QRectF(8, 526, 96, 30);
    QTest::addRow("second screen") << twoScreens() << OptionalRect(QRectF(3150, 700, 40, 18)) << QPointF()
                                   << QRectF(3096, 726, 96, 30);
    QTest::addRow("no screens: unclamped")
        << Screens() << OptionalRect(QRectF(-100, 900, 40, 18)) << QPointF() << QRectF(-128, 926, 96, 30);
}

void PlacementTest::lookupButton()
{
    QFETCH(Screens, screens);
    QFETCH(OptionalRect, selection);
    QFETCH(QPointF, pointer);
    QFETCH(QRectF, frame);
    QCOMPARE(lookupButtonFrame(selection, pointer, screens), frame);
}

void PlacementTest::toastIsCentredOverThePointer()
{
    QCOMPARE(toastFrame(100, QPointF(500, 300)), QRectF(430, 310, 140, 32));
    // On whole pixels: the text's width rounded up, the middle rounded.
    QCOMPARE(toastFrame(98.4, QPointF(500, 300)), QRectF(431, 310, 139, 32));
}

void PlacementTest::screenLookup()
{
    const Screens screens = twoScreens();
    // The border between the two belongs to the right one.
    QCOMPARE(screenFor(screens, QPointF(1280, 100))->frame, screens[1].frame);
    QCOMPARE(screenFor(screens, QPointF(1279.5, 100))->frame, screens[0].frame);
    // Nowhere: the primary screen.
    QCOMPARE(screenFor(screens, QPointF(-50, -50))->frame, screens[0].frame);
    QVERIFY(!screenFor({}, QPointF()));
}

QTEST_GUILESS_MAIN(PlacementTest)
#include "tst_placement.moc"
