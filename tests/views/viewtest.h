#pragma once

// Helpers for the views' tests: the views' QML module, and screenshots in
// the build tree.

#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QString>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Quorvi_ViewsPlugin)

namespace quorvi::test {

// <build>/screenshots/<name>.png; gives the path.
inline QString saveScreenshot(const QImage &image, const QString &name)
{
    QDir().mkpath(QStringLiteral(QUORVI_SCREENSHOT_DIR));
    const QString path = QStringLiteral(QUORVI_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
    image.save(path);
    return path;
}

inline QString saveScreenshot(QQuickWindow *window, const QString &name)
{
    return saveScreenshot(window->grabWindow(), name);
}

} // namespace quorvi::test
