#pragma once

// Helpers for the views' tests: the views' QML module, and screenshots in
// the build tree.

#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QString>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>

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

// "role name", as the accessibility bus names one element.
inline QString accessibleElement(QAccessible::Role role, const QString &name)
{
    return QString::number(int(role)) + QLatin1Char(' ') + name;
}

// Every visible accessible element in a window, as accessibleElement()s.
inline QStringList accessibleElements(QWindow &window)
{
    QStringList found;
    std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *node, int depth) {
        if (!node || depth > 60)
            return;
        if (node->role() != QAccessible::Window && node->role() != QAccessible::Client && !node->state().invisible)
            found.append(accessibleElement(node->role(), node->text(QAccessible::Name)));
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(&window), 0);
    return found;
}

} // namespace quorvi::test
