#pragma once

#include <QQuickImageProvider>
#include <QString>

#include <optional>

namespace quorvi {

// Draws the system symbols the views name ("xmark", "bookmark.fill", ...) in
// any colour: image://symbol/<name>?color=<colour>, bolder with
// &weight=bold. The symbols are SVG
// files whose paths use "currentColor", so the colour is put in before the
// file is rendered at the requested size: crisp at every size and scale.
class SymbolImageProvider : public QQuickImageProvider
{
public:
    SymbolImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The file (in the views' resources) that draws a symbol name, if any.
    static std::optional<QString> symbolFile(const QString &name);
    // Every symbol name the views may use.
    static QStringList symbolNames();
};

} // namespace quorvi
