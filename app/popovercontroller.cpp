#include "popovercontroller.h"

#include "coordinates.h"
#include "floatingwindow.h"
#include "globalinputmonitor.h"
#include "popoverplacement.h"
#include "screens.h"
#include "viewengine.h"

#include <QQuickItem>
#include <QQuickView>

namespace quorvi {

PopoverController::PopoverController(ViewEngine *views, GlobalInputMonitor *input, QObject *parent)
    : QObject(parent)
    , m_views(views)
    , m_input(input)
{}

PopoverController::~PopoverController()
{
    close();
}

bool PopoverController::mount(const QString &file, const QVariantMap &properties)
{
    if (!m_views)
        return false;
    m_window = m_views->createView(file, properties);
    if (!m_window)
        return false;
    m_window->setTitle(QStringLiteral("Quorvi"));
    m_window->setColor(Qt::transparent);
    connect(m_window.get(), &QWindow::activeChanged, this, [this] {
        // Losing the keyboard to another window closes it, as a popup does.
        if (m_window && m_window->isVisible() && !m_window->isActive() && m_window->property("wasActive").toBool())
            closeFromOutside(pointerMayBeOnIcon());
        if (m_window && m_window->isActive())
            m_window->setProperty("wasActive", true);
    });
    return true;
}

bool PopoverController::isShown() const
{
    return m_window && m_window->isVisible();
}

void PopoverController::show()
{
    if (!m_window || isShown())
        return;
    QQuickItem *root = m_window->rootObject();
    // The content's own size; the frame may be shorter on a short screen.
    const QSizeF size = root ? QSizeF(root->implicitWidth(), root->implicitHeight()) : QSizeF(m_window->size());
    const QRectF frame =
        popoverFrame(m_iconGeometry ? m_iconGeometry() : std::nullopt, pointerLocation(), currentScreens(), size);
    if (root)
        root->setSize(frame.size()); // the view follows its root
    m_window->setProperty("wasActive", false);
    prepareFloatingWindow(m_window.get(), FloatingWindowKind::DefinitionPanel);
    placeFloatingWindow(m_window.get(), FloatingWindowKind::DefinitionPanel, frame);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    flushWindowSystem();

    if (m_input && m_inputConnections.isEmpty()) {
        m_inputConnections << connect(
            m_input, &GlobalInputMonitor::buttonPressed, this, [this](Qt::MouseButton, QPointF position) {
                if (!m_window)
                    return;
                const QRectF frame = fromTopLeft(QRectF(windowGeometryOnScreen(m_window.get())));
                // A click on the tray icon is the tray's: its
                // activation closes the popover.
                const auto icon = m_iconGeometry ? m_iconGeometry() : std::nullopt;
                if (icon && icon->contains(position))
                    return;
                // Elsewhere: a click on the icon right
                // after opens it again.
                if (!frame.contains(position))
                    closeFromOutside(false);
            });
        m_input->start();
    }
    emit shownChanged(true);
    emit appeared();
}

void PopoverController::close()
{
    for (const auto &connection : std::as_const(m_inputConnections))
        disconnect(connection);
    m_inputConnections.clear();
    if (m_input)
        m_input->stop();
    if (!isShown())
        return;
    m_window->hide();
    flushWindowSystem();
    emit shownChanged(false);
}

bool PopoverController::pointerMayBeOnIcon() const
{
    const auto icon = m_iconGeometry ? m_iconGeometry() : std::nullopt;
    if (!icon || icon->isEmpty())
        return true; // the tray host does not say where its icon is
    const std::optional<QPointF> pointer = pointerLocation();
    return !pointer || icon->adjusted(-2, -2, 2, 2).contains(*pointer);
}

void PopoverController::closeFromOutside(bool maybeTheIcon)
{
    if (!isShown() || (m_holdOpen && m_holdOpen()))
        return;
    if (maybeTheIcon)
        m_closedByOutside.start();
    else
        m_closedByOutside.invalidate();
    close();
}

void PopoverController::toggle()
{
    if (isShown()) {
        close();
        return;
    }
    // The click on the tray icon that took the focus away (and so closed
    // the popover) arrives here afterwards: it was meant to close it.
    const bool justClosed = m_closedByOutside.isValid() && m_closedByOutside.elapsed() < kReopenGuardMs;
    m_closedByOutside.invalidate();
    if (justClosed)
        return;
    show();
}

} // namespace quorvi
