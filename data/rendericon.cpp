// Renders an SVG icon to a square PNG of the given size, for the hicolor
// sizes that desktops without SVG support (and some tray hosts) look up.
// Usage: quorvi-render-icon SVG SIZE PNG
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // Shapes only: raster painting needs no application object, and so no
    // display, in the build.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    bool sized = false;
    const int size = args.value(2).toInt(&sized);
    if (args.size() != 4 || !sized || size < 1 || size > 4096) {
        QTextStream(stderr) << "usage: quorvi-render-icon SVG SIZE PNG\n";
        return 2;
    }
    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        QTextStream(stderr) << args.at(1) << ": not a valid SVG\n";
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    if (!image.save(args.at(3), "PNG")) {
        QTextStream(stderr) << args.at(3) << ": cannot be written\n";
        return 1;
    }
    return 0;
}
