/*
 * Shows one message near the pointer for a fixed time. The constructor builds the view and sets up
 * the timer, and show() sizes, places and displays the window before starting the countdown. On
 * timeout the view is closed before finished() is emitted.
 */
#include "toast.h"

#include "appearance.h"
#include "floatingview.h"
#include "placement.h"
#include "screens.h"

#include <QQuickItem>
#include <QQuickView>

namespace quorvi {

Toast::Toast(const ViewEngine *views, Appearance *appearance, const QString &message, QObject *parent)
    : QObject(parent)
    , m_view(std::make_unique<FloatingView>(
          views, QStringLiteral("ToastView.qml"),
          QVariantMap{{QStringLiteral("message"), message},
                      {QStringLiteral("appearance"), QVariant::fromValue<QObject *>(appearance)}},
          FloatingWindowKind::Toast, FloatingView::Shape{0, 8}))
{
    m_view->setOpaqueColor(Qt::black);
    // Never early: the toast stays its full time.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    m_timer.setInterval(kLifetimeMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_view->close();
        emit finished();
    });
}

Toast::~Toast() = default;

bool Toast::isValid() const
{
    return m_view->isValid();
}

QQuickView *Toast::window() const
{
    return m_view->window();
}

void Toast::show()
{
    // An invalid view starts no timer, so finished() does not follow this call.
    if (!isValid())
        return;
    // The view is as wide as its text plus the padding on both sides.
    const double textWidth = m_view->rootItem()->implicitWidth() - 2 * placement::kToastSidePadding;
    // If the pointer's position is unknown, the frame is worked out from the point (0, 0).
    m_view->setFrame(placement::toastFrame(textWidth, pointerLocation().value_or(QPointF())));
    m_view->show(false);
    m_timer.start();
}

} // namespace quorvi
