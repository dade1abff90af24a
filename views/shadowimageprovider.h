#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

namespace quorvi {

// Soft shadows of rounded rectangles, drawn once per kind and stretched to
// any size as nine-patch images (Shadow.qml): they need no shader, so they
// draw the same with every scene graph backend, offscreen included.
// image://shadow/<corner radius>,<blur radius>[,<room left>,<top>,<right>,
// <bottom>]?color=<colour>[&scale=<device pixels per point>]: the shape
// `extent(blur)` inside the image's edges, to be stretched with `border()`
// on every side; the scale draws it that many times over, for Qt to show at
// its size in points. The room is how far the window reaches
// beyond the shape on each side: a shadow reaching further fades out before
// the window's edge rather than being cut off by it.
class ShadowImageProvider : public QQuickImageProvider
{
public:
    ShadowImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // How far a shadow of this blur radius reaches beyond its shape.
    static int extent(double blur);
    // The part of each side of the image that is drawn unstretched; the
    // image is twice that plus one pixel across.
    static int border(double radius, double blur);

private:
    static constexpr int kKept = 32;
    static QImage draw(const QString &id);

    QMutex m_mutex;
    QHash<QString, QImage> m_made;
};

} // namespace quorvi
