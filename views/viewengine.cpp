/*
 * Sets up the QML engine that the windows share, with its image providers, and turns a QML
 * resource file into a window. The static chooseRenderer needs no engine, but has to be called
 * before the first window is made.
 */
#include "viewengine.h"

#include "shadowimageprovider.h"
#include "symbolimageprovider.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTextStream>

namespace quorvi {

ViewEngine::ViewEngine(QObject *parent)
    : QObject(parent)
{
    // Every control is drawn to the views' own palette; the desktop's style
    // would put its own frames and colours around them.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    m_engine = std::make_unique<QQmlEngine>();
    // The engine takes ownership of its image providers.
    m_engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    m_engine->addImageProvider(QStringLiteral("shadow"), new ShadowImageProvider);
}

// Defaulted here because the header only declares QQmlEngine, and unique_ptr needs the full type
// to delete it.
ViewEngine::~ViewEngine() = default;

void ViewEngine::chooseRenderer()
{
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

QUrl ViewEngine::url(const QString &file)
{
    return QUrl(QStringLiteral("qrc:/Quorvi/Views/") + file);
}

std::unique_ptr<QQuickView> ViewEngine::createView(const QString &file, const QVariantMap &properties,
                                                   QWindow *parent) const
{
    // The view uses this engine without owning it, so it must be destroyed before the ViewEngine.
    auto view = std::make_unique<QQuickView>(m_engine.get(), parent);
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    // Set before the source, since required properties must have values when the root item is
    // created.
    view->setInitialProperties(properties);
    view->setSource(url(file));
    if (view->status() != QQuickView::Ready || !view->rootObject()) {
        QTextStream err(stderr);
        for (const QQmlError &error : view->errors())
            err << "quorvi: " << error.toString() << '\n';
        return nullptr;
    }
    return view;
}

} // namespace quorvi
