#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

#include <cmath>

namespace {

const QString kLogo = QStringLiteral(QUORVI_DATA_DIR "/icons/org.quorvi.Quorvi.svg");
const QString kSymbolic = QStringLiteral(QUORVI_DATA_DIR "/icons/org.quorvi.Quorvi-symbolic.svg");

// The icon drawn at `size` pixels over a panel of colour `panel`.
QImage renderOver(const QString &svg, int size, const QColor &panel)
{
    QSvgRenderer renderer(svg);
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(panel);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}

double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance as the WCAG contrast rules define it.
double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Pixels that stand out from `against` by at least 3:1, the contrast the
// accessibility rules ask of graphical objects.
int pixelsStandingOut(const QImage &image, const QColor &against)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += contrast(image.pixelColor(x, y), against) >= 3.0 ? 1 : 0;
    return count;
}

} // namespace

class IconsTest : public QObject
{
    Q_OBJECT
private slots:
    void iconsAreValidSquareSvgs_data();
    void iconsAreValidSquareSvgs();
    void logoIsTheAccentTileWithAGlyphThatSurvives16Pixels();
    void symbolicIconReadsOnLightAndDarkPanels_data();
    void symbolicIconReadsOnLightAndDarkPanels();
};

void IconsTest::iconsAreValidSquareSvgs_data()
{
    QTest::addColumn<QString>("path");
    QTest::addRow("logo") << kLogo;
    QTest::addRow("symbolic") << kSymbolic;
}

void IconsTest::iconsAreValidSquareSvgs()
{
    QFETCH(QString, path);
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    QCOMPARE(renderer.viewBoxF().width(), renderer.viewBoxF().height());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    // Drawn, not embedded: no raster image, no script, nothing fetched.
    QVERIFY(!svg.contains("<image"));
    QVERIFY(!svg.contains("<script"));
    QVERIFY(!svg.contains("xlink:href"));
    if (path == kSymbolic) {
        // Toolkits recolour a symbolic icon through its fills; a stroke
        // would keep its colour and a stroked circle would fill up.
        QVERIFY(!svg.contains("stroke"));
        QCOMPARE(renderer.viewBoxF().width(), 16.0);
    }
}

void IconsTest::logoIsTheAccentTileWithAGlyphThatSurvives16Pixels()
{
    // The accent colour, sRGB (0.31, 0.27, 0.90).
    const QColor accent = QColor::fromRgbF(0.31f, 0.27f, 0.90f);
    QCOMPARE(accent.name(QColor::HexRgb), QStringLiteral("#4f45e6"));

    const QImage large = renderOver(kLogo, 128, Qt::transparent);
    const QColor tile = large.pixelColor(22, 110);
    QVERIFY2(std::abs(tile.red() - accent.red()) <= 2 && std::abs(tile.green() - accent.green()) <= 2 &&
                 std::abs(tile.blue() - accent.blue()) <= 2,
             qPrintable(tile.name()));
    QCOMPARE(large.pixelColor(2, 2).alpha(), 0);

    // At 16 px the white lens still stands out from the tile.
    const QImage small = renderOver(kLogo, 16, Qt::transparent);
    int lens = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const QColor c = small.pixelColor(x, y);
            lens += c.alpha() == 255 && contrast(c, accent) >= 3.0 ? 1 : 0;
        }
    QVERIFY2(lens >= 30, qPrintable(QString::number(lens)));
}

void IconsTest::symbolicIconReadsOnLightAndDarkPanels_data()
{
    QTest::addColumn<QColor>("panel");
    QTest::addColumn<int>("size");
    for (const int size : {16, 22, 24}) {
        QTest::addRow("white %d", size) << QColor(Qt::white) << size;
        QTest::addRow("light grey %d", size) << QColor(0xf6, 0xf5, 0xf4) << size;
        QTest::addRow("mid grey %d", size) << QColor(0x80, 0x80, 0x80) << size;
        QTest::addRow("dark grey %d", size) << QColor(0x31, 0x36, 0x3b) << size;
        QTest::addRow("black %d", size) << QColor(Qt::black) << size;
    }
}

void IconsTest::symbolicIconReadsOnLightAndDarkPanels()
{
    QFETCH(QColor, panel);
    QFETCH(int, size);
    const QImage image = renderOver(kSymbolic, size, panel);
    // Enough for the whole lens outline, ring and handle (an eighth of the
    // square); a one-colour glyph scores near nothing on a panel of its own
    // lightness.
    const int standingOut = pixelsStandingOut(image, panel);
    QVERIFY2(standingOut >= size * size / 8, qPrintable(QStringLiteral("%1 of %2").arg(standingOut).arg(size * size)));
}

QTEST_GUILESS_MAIN(IconsTest)
#include "tst_icons.moc"
