#include "shadowimageprovider.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quorvi {

namespace {

// Beyond these a shadow is no longer a shadow; they also bound the work.
constexpr double kMaxRadius = 100;
constexpr double kMaxBlur = 64;
// How far before a window's edge a shadow that reaches it fades out.
constexpr double kEdgeFade = 6;
// Device pixels per point a shadow is drawn for at most.
constexpr double kMaxScale = 4;

// A Gaussian blur of the alpha channel, one direction at a time.
void blurAlpha(std::vector<float> &alpha, int width, int height, double sigma)
{
    if (sigma <= 0)
        return;
    const int reach = int(std::ceil(3 * sigma));
    std::vector<float> kernel(2 * reach + 1);
    float sum = 0;
    for (int i = -reach; i <= reach; ++i) {
        kernel[i + reach] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        sum += kernel[i + reach];
    }
    for (float &k : kernel)
        k /= sum;
    std::vector<float> pass(alpha.size());
    auto at = [&](const std::vector<float> &source, int x, int y) {
        return x < 0 || y < 0 || x >= width || y >= height ? 0.0f : source[size_t(y) * width + x];
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float value = 0;
            for (int i = -reach; i <= reach; ++i)
                value += kernel[i + reach] * at(alpha, x + i, y);
            pass[size_t(y) * width + x] = value;
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float value = 0;
            for (int i = -reach; i <= reach; ++i)
                value += kernel[i + reach] * at(pass, x, y + i);
            alpha[size_t(y) * width + x] = value;
        }
    }
}

} // namespace

ShadowImageProvider::ShadowImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{}

int ShadowImageProvider::border(double radius, double blur)
{
    // The shape is at least twice the blur's reach across, so that its
    // middle is fully covered and the stretched middle row and column carry
    // the shadow of a long straight edge.
    const int corner = int(std::ceil(std::clamp(radius, 0.0, kMaxRadius)));
    return std::max(corner, extent(blur)) + extent(blur);
}

int ShadowImageProvider::extent(double blur)
{
    // A blur radius spreads like a Gaussian of half its size, which fades
    // out within three of those.
    return int(std::ceil(std::clamp(blur, 0.0, kMaxBlur) * 1.5));
}

QImage ShadowImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    // Qt empties its image cache whenever a window goes, and every panel is
    // a new window: the few shadows there are stay here instead.
    {
        const QMutexLocker lock(&m_mutex);
        if (const auto found = m_made.constFind(id); found != m_made.constEnd()) {
            if (size)
                *size = found->size();
            return *found;
        }
    }
    const QImage image = draw(id);
    {
        const QMutexLocker lock(&m_mutex);
        if (m_made.size() >= kKept)
            m_made.clear();
        m_made.insert(id, image);
    }
    if (size)
        *size = image.size();
    return image;
}

QImage ShadowImageProvider::draw(const QString &id)
{
    const QString geometry = id.section(QLatin1Char('?'), 0, 0);
    const QUrlQuery query(id.section(QLatin1Char('?'), 1));
    QColor color(query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
    if (!color.isValid())
        color = Qt::black;
    const QStringList numbers = geometry.split(QLatin1Char(','));
    auto number = [&](int index, double fallback) {
        bool ok = false;
        const double value = numbers.value(index).toDouble(&ok);
        return ok && std::isfinite(value) ? std::clamp(value, -kMaxRadius, kMaxRadius) : fallback;
    };
    const double radius = std::max(0.0, number(0, 0));
    const double blur = std::clamp(number(1, 0), 0.0, kMaxBlur);

    const int reach = extent(blur);
    const int side = 2 * border(radius, blur) + 1;

    QImage shape(side, side, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(reach, reach, side - 2 * reach, side - 2 * reach), radius, radius);
        painter.fillPath(path, Qt::black);
    }
    std::vector<float> alpha(size_t(side) * side);
    for (int y = 0; y < side; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
        for (int x = 0; x < side; ++x)
            alpha[size_t(y) * side + x] = qAlpha(line[x]) / 255.0f;
    }
    blurAlpha(alpha, side, side, blur / 2);

    // Where the window ends closer to the shape than the shadow reaches, the
    // shadow fades out just before that edge instead of being cut by it.
    // The room on each side is the distance from the shape to the window's
    // edge (left, top, right, bottom); a negative one means no edge.
    const std::array<double, 4> room{number(2, -1), number(3, -1), number(4, -1), number(5, -1)};
    auto fade = [&](double position, double roomOnThatSide) {
        if (roomOnThatSide < 0 || roomOnThatSide >= reach)
            return 1.0f;
        const double t = std::clamp((position - (reach - roomOnThatSide)) / kEdgeFade, 0.0, 1.0);
        return float(t * t * (3 - 2 * t));
    };

    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double centreY = y + 0.5;
        const float rows = fade(centreY, room[1]) * fade(side - centreY, room[3]);
        for (int x = 0; x < side; ++x) {
            const double centreX = x + 0.5;
            const float edges = rows * fade(centreX, room[0]) * fade(side - centreX, room[2]);
            const float a = std::clamp(alpha[size_t(y) * side + x], 0.0f, 1.0f) * edges * float(color.alphaF());
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), int(std::lround(a * 255))));
        }
    }
    // On a screen of several device pixels per point Qt shows a provider's
    // image at its size divided by that ratio: drawn that many times over,
    // the shadow keeps its size and its border widths in points.
    bool ok = false;
    const double scale = query.queryItemValue(QStringLiteral("scale")).toDouble(&ok);
    if (ok && std::isfinite(scale) && scale > 1) {
        const int scaled = int(std::lround(side * std::min(scale, kMaxScale)));
        image = image.scaled(scaled, scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

} // namespace quorvi
