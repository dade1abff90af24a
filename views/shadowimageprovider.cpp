#include "shadowimageprovider.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvi {

namespace {

constexpr double kMaxRadius = 200;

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

int ShadowImageProvider::extent(double blur)
{
    // A blur radius spreads like a Gaussian of half its size, which fades
    // out within three of those.
    return int(std::ceil(std::clamp(blur, 0.0, kMaxRadius) * 1.5));
}

QImage ShadowImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    const QString spec = id.section(QLatin1Char('?'), 0, 0);
    const QUrlQuery query(id.section(QLatin1Char('?'), 1));
    QColor color(query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
    if (!color.isValid())
        color = Qt::black;
    const double radius = std::clamp(spec.section(QLatin1Char(','), 0, 0).toDouble(), 0.0, kMaxRadius);
    const double blur = std::clamp(spec.section(QLatin1Char(','), 1, 1).toDouble(), 0.0, kMaxRadius);

    const int reach = extent(blur);
    const int corner = int(std::ceil(radius));
    const int side = 2 * (corner + reach) + 1;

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

    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const float a = std::clamp(alpha[size_t(y) * side + x], 0.0f, 1.0f) * float(color.alphaF());
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), int(std::lround(a * 255))));
        }
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace quorvi
