// Where the tray popover opens (Quorvi coordinates: origin bottom-left of
// the primary screen, y up).
#include "popoverplacement.h"

#include <QtTest>

using namespace quorvi;

namespace {

// 1280 × 800 with a 24-pixel panel at the top, like the test session.
const ScreenArea kTopPanel{{0, 0, 1280, 800}, {0, 0, 1280, 776}};
// The same with the panel at the bottom.
const ScreenArea kBottomPanel{{0, 0, 1280, 800}, {0, 24, 1280, 776}};
// A second screen to the right.
const ScreenArea kRight{{1280, 0, 1920, 1080}, {1280, 0, 1920, 1050}};
const QSizeF kSize(340, 480);

} // namespace

class PopoverPlacementTest : public QObject
{
    Q_OBJECT
private slots:
    void placement_data();
    void placement();
};

void PopoverPlacementTest::placement_data()
{
    QTest::addColumn<QList<ScreenArea>>("screens");
    QTest::addColumn<std::optional<QRectF>>("icon");
    QTest::addColumn<std::optional<QPointF>>("pointer");
    QTest::addColumn<QRectF>("expected");
    // Icon at 1157..1179 (x), in the top panel (y 778..800): centred under
    // it, 4 below the icon's bottom edge.
    QTest::addRow("under an icon in a top panel")
        << QList<ScreenArea>{kTopPanel} << std::optional<QRectF>(QRectF(1000, 778, 22, 22)) << std::optional<QPointF>()
        << QRectF(841, 778 - 4 - 480, 340, 480);
    QTest::addRow("kept inside the right edge")
        << QList<ScreenArea>{kTopPanel} << std::optional<QRectF>(QRectF(1257, 778, 22, 22)) << std::optional<QPointF>()
        << QRectF(1280 - 340, 294, 340, 480);
    QTest::addRow("above an icon in a bottom panel")
        << QList<ScreenArea>{kBottomPanel} << std::optional<QRectF>(QRectF(20, 1, 22, 22)) << std::optional<QPointF>()
        << QRectF(0, 27, 340, 480);
    QTest::addRow("no icon rectangle: by the pointer")
        << QList<ScreenArea>{kTopPanel} << std::optional<QRectF>() << std::optional<QPointF>(QPointF(600, 790))
        << QRectF(430, 776 - 480, 340, 480); // 4 under the pointer would overlap the panel
    QTest::addRow("an empty icon rectangle counts as none")
        << QList<ScreenArea>{kTopPanel} << std::optional<QRectF>(QRectF(0, 0, 0, 0))
        << std::optional<QPointF>(QPointF(600, 790)) << QRectF(430, 296, 340, 480);
    QTest::addRow("near the bottom edge: opens upward")
        << QList<ScreenArea>{kTopPanel} << std::optional<QRectF>() << std::optional<QPointF>(QPointF(600, 10))
        << QRectF(430, 14, 340, 480);
    QTest::addRow("on the second screen")
        << QList<ScreenArea>{kTopPanel, kRight} << std::optional<QRectF>(QRectF(3100, 1055, 22, 22))
        << std::optional<QPointF>() << QRectF(3200 - 340, 1050 - 480, 340, 480);
    // 1280 × 800 at scale 2: 640 × 400 with a 12-point panel. The popover
    // is cut to the area, its top edge at the panel.
    const ScreenArea scaledTop{{0, 0, 640, 400}, {0, 0, 640, 388}};
    const ScreenArea scaledBottom{{0, 0, 640, 400}, {0, 12, 640, 388}};
    QTest::addRow("taller than the area, top panel: cut to it")
        << QList<ScreenArea>{scaledTop} << std::optional<QRectF>(QRectF(617, 389, 11, 11)) << std::optional<QPointF>()
        << QRectF(300, 0, 340, 388);
    QTest::addRow("taller than the area, bottom panel: cut to it")
        << QList<ScreenArea>{scaledBottom} << std::optional<QRectF>(QRectF(10, 0.5, 11, 11)) << std::optional<QPointF>()
        << QRectF(0, 12, 340, 388);
    QTest::addRow("taller than the area, by the pointer")
        << QList<ScreenArea>{scaledTop} << std::optional<QRectF>() << std::optional<QPointF>(QPointF(320, 380))
        << QRectF(150, 0, 340, 388);
    // A Wayland compositor that tells neither: the top-right corner, where
    // bars keep their trays; under it, as under an icon in a top bar.
    QTest::addRow("neither icon nor pointer")
        << QList<ScreenArea>{kTopPanel} << std::optional<QRectF>() << std::optional<QPointF>()
        << QRectF(1280 - 340, 776 - 4 - 480, 340, 480);
    QTest::addRow("no screens: unclamped")
        << QList<ScreenArea>{} << std::optional<QRectF>() << std::optional<QPointF>(QPointF(10, 10))
        << QRectF(10 - 170, 10 - 4 - 480, 340, 480);
}

void PopoverPlacementTest::placement()
{
    QFETCH(QList<ScreenArea>, screens);
    QFETCH(std::optional<QRectF>, icon);
    QFETCH(std::optional<QPointF>, pointer);
    QFETCH(QRectF, expected);
    QCOMPARE(popoverFrame(icon, pointer, screens, kSize), expected);
}

QTEST_GUILESS_MAIN(PopoverPlacementTest)
#include "tst_popoverplacement.moc"
