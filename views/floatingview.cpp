#include "floatingview.h"

#include "coordinates.h"
#include "viewengine.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QRegion>
#include <QSurfaceFormat>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace quorvi {

namespace {

// A rounded rectangle as whole pixels: the window system cuts windows on
// pixel edges only.
QRegion roundedRegion(const QRect &rect, int radius)
{
    radius = std::clamp(radius, 0, std::min(rect.width(), rect.height()) / 2);
    if (radius == 0)
        return QRegion(rect);
    const int d = 2 * radius;
    QRegion region(rect.adjusted(radius, 0, -radius, 0));
    region += rect.adjusted(0, radius, 0, -radius);
    region += QRegion(QRect(rect.left(), rect.top(), d, d), QRegion::Ellipse);
    region += QRegion(QRect(rect.right() + 1 - d, rect.top(), d, d), QRegion::Ellipse);
    region += QRegion(QRect(rect.left(), rect.bottom() + 1 - d, d, d), QRegion::Ellipse);
    region += QRegion(QRect(rect.right() + 1 - d, rect.bottom() + 1 - d, d, d), QRegion::Ellipse);
    return region;
}

} // namespace

FloatingView::FloatingView(const ViewEngine *views, const QString &file, QVariantMap properties,
                           FloatingWindowKind kind, Shape shape, QObject *parent)
    : QObject(parent)
    , m_kind(kind)
    , m_shape(shape)
    , m_translucent(compositingManagerRunning())
{
    properties.insert(QStringLiteral("translucent"), m_translucent);
    m_view = views->createView(file, properties);
    if (!m_view)
        return;
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    // The user may move the window (the panel, by its background): its frame
    // is then wherever the window system has put it. A move keeps the size;
    // news of an earlier size of our own is late, not a move.
    auto follow = [this] {
        if (!m_view || !m_view->isVisible())
            return;
        const QRectF onScreen = fromTopLeft(QRectF(m_view->geometry()));
        if (onScreen.size() == m_frame.size())
            m_frame = onScreen;
    };
    connect(m_view.get(), &QWindow::xChanged, this, follow);
    connect(m_view.get(), &QWindow::yChanged, this, follow);
    // An alpha channel is what lets a compositing manager show the desktop
    // through the margins; without one the mask does that job.
    QSurfaceFormat format = m_view->format();
    format.setAlphaBufferSize(8);
    m_view->setFormat(format);
    m_view->setColor(Qt::transparent);
}

FloatingView::~FloatingView()
{
    if (m_fade)
        m_fade->stop();
    m_view.reset();
}

QQuickItem *FloatingView::rootItem() const
{
    return m_view ? m_view->rootObject() : nullptr;
}

void FloatingView::setOpaqueColor(const QColor &color)
{
    if (m_view && !m_translucent)
        m_view->setColor(color);
}

void FloatingView::setFrame(const QRectF &frame)
{
    m_frame = frame;
    if (!m_view)
        return;
    placeFloatingWindow(m_view.get(), m_kind, frame);
    applyMask();
    flushWindowSystem();
}

void FloatingView::applyMask()
{
    if (!m_view || m_translucent)
        return;
    // The window system keeps a mask's old size: cut anew on every resize.
    const QRect inner = QRect(QPoint(0, 0), m_view->size())
                            .adjusted(int(m_shape.inset), int(m_shape.inset), -int(m_shape.inset), -int(m_shape.inset));
    m_view->setMask(roundedRegion(inner, int(std::lround(m_shape.radius))));
}

void FloatingView::setFade(double opacity)
{
    // Where windows have no opacity of their own (Wayland), their content
    // fades: the window is see-through all the same.
    if (windowOpacitySupported())
        m_view->setOpacity(opacity);
    else if (QQuickItem *root = rootItem())
        root->setOpacity(opacity);
}

void FloatingView::show(bool fadeIn)
{
    if (!m_view)
        return;
    prepareFloatingWindow(m_view.get(), m_kind);
    if (!m_frame.isNull())
        placeFloatingWindow(m_view.get(), m_kind, m_frame);
    applyMask();
    // Without a compositing manager a window's opacity shows nothing: the
    // fade would only keep the window manager busy.
    if (fadeIn && m_translucent) {
        setFade(0);
        m_view->show();
        if (!m_fade) {
            m_fade = new QVariantAnimation(this);
            m_fade->setDuration(kFadeInMs);
            m_fade->setStartValue(0.0);
            m_fade->setEndValue(1.0);
            // The ease-out curve: fast at first, settling gently.
            QEasingCurve easeOut(QEasingCurve::BezierSpline);
            easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
            m_fade->setEasingCurve(easeOut);
            connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
                if (!m_view)
                    return;
                setFade(value.toDouble());
                // Animation steps run from a timer: Qt would keep the change
                // queued until the next X event.
                flushWindowSystem();
            });
        }
        m_fade->start();
    } else {
        setFade(1);
        m_view->show();
    }
    flushWindowSystem();
}

void FloatingView::close()
{
    if (m_fade)
        m_fade->stop();
    if (m_view)
        m_view->hide();
    flushWindowSystem();
}

bool FloatingView::contains(QPointF point) const
{
    // Whole pixels of the window system, as the pointer reports them.
    return m_view && windowGeometryOnScreen(m_view.get()).contains(toTopLeft(point).toPoint());
}

bool FloatingView::inOtherWindowOfOurs(QPointF point, const QWindow *except)
{
    const QPoint onScreen = toTopLeft(point).toPoint();
    const auto windows = QGuiApplication::topLevelWindows();
    for (const QWindow *window : windows) {
        if (window == except || !window->isVisible() || window->flags().testFlag(Qt::WindowTransparentForInput))
            continue;
        if (windowGeometryOnScreen(window).contains(onScreen))
            return true;
    }
    return false;
}

} // namespace quorvi
