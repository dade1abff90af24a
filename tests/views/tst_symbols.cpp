// Every system symbol the views name is drawn, in the colour asked for.
#include "symbolimageprovider.h"
#include "viewengine.h"
#include "viewtest.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace quorvi;

// Requests symbols straight from SymbolImageProvider and judges them by their pixels, since no
// reference pictures are kept: colour, emptiness and weight are all read from the image. The last
// test goes the whole way instead, loading Symbol.qml through ViewEngine into a real window.
class SymbolsTest : public QObject
{
    Q_OBJECT
private slots:
    void everySymbolIsDrawnInItsColour();
    void anUnknownSymbolIsEmpty();
    void boldSymbolsAreHeavier();
    void symbolComponentDrawsInQml();
};

void SymbolsTest::everySymbolIsDrawnInItsColour()
{
    SymbolImageProvider provider;
    for (const QString &name : SymbolImageProvider::symbolNames()) {
        QSize size;
        // %23 is the escaped # of the colour, here #ff0000.
        const QImage image = provider.requestImage(name + QStringLiteral("?color=%23ff0000"), &size, QSize(32, 32));
        QCOMPARE(size, QSize(32, 32));
        int red = 0;
        int other = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Edge pixels are partly transparent and their colour is imprecise, so only nearly
                // opaque ones are judged.
                if (c.alpha() < 200)
                    continue;
                (c.red() > 200 && c.green() < 40 && c.blue() < 40 ? red : other)++;
            }
        }
        // More than 20 of the 1024 pixels must be solid red, which also catches a listed name with
        // no drawing behind it.
        QVERIFY2(red > 20, qPrintable(name));
        QCOMPARE(other, 0);
    }
}

void SymbolsTest::anUnknownSymbolIsEmpty()
{
    SymbolImageProvider provider;
    const QImage image = provider.requestImage(QStringLiteral("no.such.symbol?color=red"), nullptr, QSize(8, 8));
    QCOMPARE(image.size(), QSize(8, 8));
    QCOMPARE(image.pixelColor(4, 4).alpha(), 0);
}

void SymbolsTest::boldSymbolsAreHeavier()
{
    SymbolImageProvider provider;
    // Adds up opacity rather than counting pixels, so a half-covered edge pixel weighs 0.5 and
    // thin strokes compare fairly at 22 by 22.
    auto ink = [&](const QString &id) {
        const QImage image = provider.requestImage(id, nullptr, QSize(22, 22));
        double sum = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                sum += image.pixelColor(x, y).alphaF();
        }
        return sum;
    };
    for (const QString &name : {QStringLiteral("xmark"), QStringLiteral("plus")}) {
        const double regular = ink(name + QStringLiteral("?color=%23000000"));
        const double bold = ink(name + QStringLiteral("?color=%23000000&weight=bold"));
        QVERIFY2(bold > regular * 1.4, qPrintable(name));
    }
}

void SymbolsTest::symbolComponentDrawsInQml()
{
    // Declared before the view, so the engine the view borrows is destroyed after it.
    ViewEngine views;
    QQuickView view(views.engine(), nullptr);
    // Has to come before setSource(), which creates the root object with these values.
    view.setInitialProperties({{QStringLiteral("name"), QStringLiteral("bookmark.fill")},
                               {QStringLiteral("color"), QColor(0, 0, 255)},
                               {QStringLiteral("size"), 24}});
    view.setSource(ViewEngine::url(QStringLiteral("Symbol.qml")));
    QCOMPARE(view.status(), QQuickView::Ready);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.rootObject()->width(), 24.0);
    const QImage shot = view.grabWindow();
    QCOMPARE(shot.pixelColor(12, 8).blue(), 255);
}

QTEST_MAIN(SymbolsTest)
#include "tst_symbols.moc"
