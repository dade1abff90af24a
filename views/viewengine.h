#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QQmlEngine;
class QQuickView;
class QWindow;

namespace quorvi {

// The one QML engine of the process, and the windows made from the views'
// QML files. Every view gets the objects it draws as required properties;
// nothing is reached through context properties or singletons.
class ViewEngine : public QObject
{
    Q_OBJECT
public:
    explicit ViewEngine(QObject *parent = nullptr);
    ~ViewEngine() override;

    QQmlEngine *engine() const { return m_engine.get(); }

    // qrc:/Quorvi/Views/<file>
    static QUrl url(const QString &file);

    // Picks Qt Quick's renderer before the first window: the software one,
    // unless QT_QUICK_BACKEND names another. Quorvi's windows are small and
    // flat; an OpenGL context would cost tens of megabytes and a slower
    // first frame for nothing they draw.
    static void chooseRenderer();

    // A window whose content is the file's root item, built with
    // `properties`; the window sizes itself to the item. Nothing (and the
    // QML errors on standard error) when the file does not load.
    std::unique_ptr<QQuickView> createView(const QString &file, const QVariantMap &properties,
                                           QWindow *parent = nullptr) const;

private:
    std::unique_ptr<QQmlEngine> m_engine;
};

} // namespace quorvi
