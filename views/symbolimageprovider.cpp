/*
 * Turns an image id into a rendered icon: the part before the question mark is looked up in a
 * fixed table, and the query gives colour and weight. The SVG text is edited in memory, then
 * rendered centred into a transparent image of the requested size. An unknown name, an unreadable
 * file or invalid SVG yields the blank image at that same size rather than a null one, so callers
 * get a valid image either way.
 */
#include "symbolimageprovider.h"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QUrlQuery>

namespace quorvi {

namespace {

// The one table from the symbol names the views use to the icons that draw
// them (Bootstrap Icons).
const QHash<QString, QString> &symbolTable()
{
    // Built once on first use, and C++ makes that initialisation thread-safe. It is const
    // afterwards, so image requests from Qt's loader thread can read it without a lock.
    static const QHash<QString, QString> table = {
        {QStringLiteral("xmark"), QStringLiteral("x-lg")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("x-circle-fill")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("volume-up-fill")},
        {QStringLiteral("bookmark.fill"), QStringLiteral("bookmark-fill")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check-circle-fill")},
        {QStringLiteral("plus"), QStringLiteral("plus-lg")},
        {QStringLiteral("person.crop.circle.badge.exclamationmark"), QStringLiteral("person-exclamation")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("exclamation-circle")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("search")},
        {QStringLiteral("gear"), QStringLiteral("gear-fill")},
        {QStringLiteral("person.circle.fill"), QStringLiteral("person-circle")},
        {QStringLiteral("flame.fill"), QStringLiteral("fire")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("arrow-up-right")},
        {QStringLiteral("arrow.right.circle.fill"), QStringLiteral("arrow-right-circle-fill")},
        {QStringLiteral("tray"), QStringLiteral("inbox")},
        {QStringLiteral("chevron.up"), QStringLiteral("chevron-up")},
        {QStringLiteral("chevron.down"), QStringLiteral("chevron-down")},
        {QStringLiteral("trash"), QStringLiteral("trash3")},
        {QStringLiteral("lock.shield"), QStringLiteral("shield-lock")},
        {QStringLiteral("g.circle.fill"), QStringLiteral("google")},
        {QStringLiteral("character.book.closed.fill"), QStringLiteral("journal-bookmark-fill")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("arrow-counterclockwise")},
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("patch-check-fill")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("box-arrow-up")},
    };
    return table;
}

} // namespace

SymbolImageProvider::SymbolImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{}

std::optional<QString> SymbolImageProvider::symbolFile(const QString &name)
{
    // Look up with constFind rather than the index operator, so that a missing name is told apart
    // from an empty entry.
    const auto it = symbolTable().constFind(name);
    if (it == symbolTable().constEnd())
        return std::nullopt;
    return QStringLiteral(":/Quorvi/Views/symbols/") + *it + QStringLiteral(".svg");
}

QStringList SymbolImageProvider::symbolNames()
{
    QStringList names = symbolTable().keys();
    // QHash keeps no order, so sorting makes the list the same on every run.
    names.sort();
    return names;
}

QImage SymbolImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // For "xmark?color=%23ff0000&weight=bold" the name is "xmark" and the query is all that
    // follows the question mark. Without one, the query is empty and the defaults apply.
    const QString name = id.section(QLatin1Char('?'), 0, 0);
    const QUrlQuery query(id.section(QLatin1Char('?'), 1));
    // Full decoding turns %23 back into "#", which a hex colour needs in order to parse.
    QColor color(query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
    if (!color.isValid())
        color = Qt::black;

    // A size with a zero or negative side, such as 32x0, falls back to 16x16 as a whole.
    const QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(16, 16);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and the early returns below hand it out as it is.
    image.fill(Qt::transparent);
    if (size)
        *size = target;

    const auto file = symbolFile(name);
    if (!file)
        return image;
    QFile svg(*file);
    if (!svg.open(QIODevice::ReadOnly))
        return image;
    // The order of the two replacements matters: the bold one inserts another "currentColor",
    // which the colour replacement must then find.
    QByteArray data = svg.readAll();
    // The icons come in one weight; bold ones are outlined in their own
    // colour, a stroke as wide as a ninth of the 16-unit grid on each side.
    if (query.queryItemValue(QStringLiteral("weight")) == QLatin1String("bold"))
        data.replace("<path ", "<path stroke=\"currentColor\" stroke-width=\"0.9\" stroke-linejoin=\"round\" ");
    // The alpha goes on the painter: SVG colours written as #rrggbb.
    data.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(data);
    if (!renderer.isValid())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(color.alphaF());
    // Keep the symbol's aspect ratio, centred in the requested box.
    QSizeF drawn = renderer.defaultSize();
    // A 16x16 icon in a 32x20 box scales to 20x20 and is drawn 6 from the left and 0 from the top.
    drawn.scale(target, Qt::KeepAspectRatio);
    const QRectF box((target.width() - drawn.width()) / 2, (target.height() - drawn.height()) / 2, drawn.width(),
                     drawn.height());
    renderer.render(&painter, box);
    return image;
}

} // namespace quorvi
