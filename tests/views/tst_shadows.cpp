// The soft shadows drawn without shaders: their size, their softness, their
// fading before a window's edge, and what malformed requests get.
#include "shadowimageprovider.h"

#include <QtTest>

using namespace quorvi;

class ShadowsTest : public QObject
{
    Q_OBJECT
private slots:
    void softAroundItsShape();
    void fadesBeforeTheWindowsEdge();
    void drawnOnce();
    void drawnForThePixelRatio();
    void malformedRequests_data();
    void malformedRequests();
};

void ShadowsTest::softAroundItsShape()
{
    ShadowImageProvider provider;
    QSize size;
    const QImage image = provider.requestImage(QStringLiteral("24,24?color=%23ff000000"), &size, QSize());
    // The shape twice the reach across, the reach around it.
    const int reach = ShadowImageProvider::extent(24);
    QCOMPARE(reach, 36);
    QCOMPARE(ShadowImageProvider::border(24, 24), 72);
    QCOMPARE(size, QSize(145, 145));
    QCOMPARE(image.size(), size);
    const int middle = size.width() / 2;
    // Full in the middle, nothing at the far edge, softening in between.
    QVERIFY(image.pixelColor(middle, middle).alpha() >= 250);
    QCOMPARE(image.pixelColor(middle, 0).alpha(), 0);
    int previous = 0;
    for (int y = 1; y <= middle; ++y) {
        const int alpha = image.pixelColor(middle, y).alpha();
        QVERIFY(alpha >= previous);
        previous = alpha;
    }
    QVERIFY(image.pixelColor(middle, reach).alpha() > 60);
    QVERIFY(image.pixelColor(middle, reach).alpha() < 200);
}

void ShadowsTest::fadesBeforeTheWindowsEdge()
{
    ShadowImageProvider provider;
    // The window ends 8 beyond the shape on the left, nowhere else.
    const QImage open = provider.requestImage(QStringLiteral("24,24?color=%23000000"), nullptr, QSize());
    const QImage cut = provider.requestImage(QStringLiteral("24,24,8,-1,-1,-1?color=%23000000"), nullptr, QSize());
    const int middle = cut.height() / 2;
    const int windowEdge = ShadowImageProvider::extent(24) - 8;
    // Nothing outside the window, the same shadow well inside it.
    QCOMPARE(cut.pixelColor(windowEdge - 1, middle).alpha(), 0);
    QVERIFY(cut.pixelColor(windowEdge, middle).alpha() <= 2);
    QVERIFY(open.pixelColor(windowEdge, middle).alpha() > 10);
    QCOMPARE(cut.pixelColor(windowEdge + 7, middle), open.pixelColor(windowEdge + 7, middle));
    // Rising smoothly in between.
    for (int x = windowEdge + 1; x < windowEdge + 6; ++x)
        QVERIFY(cut.pixelColor(x, middle).alpha() <= open.pixelColor(x, middle).alpha());
    // The other sides are untouched.
    QCOMPARE(cut.pixelColor(cut.width() - 1 - windowEdge, middle),
             open.pixelColor(open.width() - 1 - windowEdge, middle));
}

void ShadowsTest::drawnOnce()
{
    // Qt forgets its images with every window that closes; the provider
    // keeps the few shadows itself.
    ShadowImageProvider provider;
    const QString id = QStringLiteral("24,24,8,16,8,0?color=%2314000000");
    const QImage first = provider.requestImage(id, nullptr, QSize());
    QSize size;
    const QImage again = provider.requestImage(id, &size, QSize());
    QCOMPARE(again.cacheKey(), first.cacheKey());
    QCOMPARE(size, first.size());
    QVERIFY(provider.requestImage(QStringLiteral("24,4?color=%23000000"), nullptr, QSize()).cacheKey() !=
            first.cacheKey());
}

void ShadowsTest::drawnForThePixelRatio()
{
    // At two device pixels per point Qt shows the image at half its size:
    // the shadow must come back twice as large, the same shadow.
    ShadowImageProvider provider;
    const QImage natural = provider.requestImage(QStringLiteral("24,24?color=%23000000"), nullptr, QSize());
    QSize size;
    const QImage doubled = provider.requestImage(QStringLiteral("24,24?color=%23000000&scale=2"), &size, QSize());
    QCOMPARE(size, natural.size() * 2);
    QCOMPARE(doubled.size(), size);
    const int reach = ShadowImageProvider::extent(24);
    const int middle = natural.width() / 2;
    QVERIFY(doubled.pixelColor(2 * middle, 2 * middle).alpha() >= 250);
    QCOMPARE(doubled.pixelColor(2 * middle, 0).alpha(), 0);
    QVERIFY(qAbs(doubled.pixelColor(2 * middle, 2 * reach).alpha() - natural.pixelColor(middle, reach).alpha()) <= 12);
    // A fractional ratio rounds to whole pixels; no screen needs more than
    // four times over, and a scale that is no number is none.
    const int side = natural.width();
    QCOMPARE(provider.requestImage(QStringLiteral("24,24?scale=1.5"), nullptr, QSize()).width(),
             int(std::lround(side * 1.5)));
    QCOMPARE(provider.requestImage(QStringLiteral("24,24?scale=1e9"), nullptr, QSize()).width(), 4 * side);
    for (const char *scale : {"nan", "-2", "0.5", "inf", "x"})
        QCOMPARE(provider.requestImage(QStringLiteral("24,24?scale=") + QLatin1String(scale), nullptr, QSize()).width(),
                 side);
}

void ShadowsTest::malformedRequests_data()
{
    QTest::addColumn<QString>("id");
    QTest::addRow("empty") << "";
    QTest::addRow("words") << "round,soft?color=blue";
    QTest::addRow("negative") << "-24,-24,-8,-8,-8,-8";
    QTest::addRow("huge") << "1e308,1e308,1e308";
    QTest::addRow("not a number") << "nan,inf,nan?color=%23zzzzzz";
    QTest::addRow("many fields") << "1,2,3,4,5,6,7,8,9,10,11,12";
}

void ShadowsTest::malformedRequests()
{
    QFETCH(QString, id);
    ShadowImageProvider provider;
    QSize size;
    const QImage image = provider.requestImage(id, &size, QSize());
    // Some image, never larger than the largest shadow.
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size);
    QVERIFY(size.width() <= 2 * ShadowImageProvider::border(1e9, 1e9) + 1);
    QVERIFY(size.width() <= 2 * (100 + 96) + 1);
}

QTEST_GUILESS_MAIN(ShadowsTest)
#include "tst_shadows.moc"
