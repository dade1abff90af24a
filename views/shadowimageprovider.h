#pragma once

#include <QQuickImageProvider>

namespace quorvi {

// Soft shadows of rounded rectangles, drawn once per kind and stretched to
// any size as nine-patch images (Shadow.qml): they need no shader, so they
// draw the same with every scene graph backend, offscreen included.
// image://shadow/<corner radius>,<blur radius>?color=<colour>: the shape's
// corners at `extent(blur)` from the image's edges, its middle one pixel.
class ShadowImageProvider : public QQuickImageProvider
{
public:
    ShadowImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // How far a shadow of this blur radius reaches beyond its shape.
    static int extent(double blur);
};

} // namespace quorvi
