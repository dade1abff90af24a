/*
 * Shows a small button window for a piece of text and turns a click on it into lookupRequested.
 * show() stores the text and bounds, places the window and starts the input monitor; a tap, a
 * press elsewhere or Escape leads to dismiss(), which undoes all of that. The tap reaches tapped()
 * from the QML root item, while outside presses and keys come from the monitor.
 */
#include "lookupbuttoncontroller.h"

#include "appearance.h"
#include "floatingview.h"
#include "globalinputmonitor.h"
#include "placement.h"
#include "screens.h"
#include "viewengine.h"

#include <QQuickItem>
#include <QQuickView>

namespace quorvi {

LookupButtonController::LookupButtonController(ViewEngine *views, Appearance *appearance,
                                               std::unique_ptr<GlobalInputMonitor> monitor, QObject *parent)
    : QObject(parent)
    , m_views(views)
    , m_appearance(appearance)
    , m_monitor(std::move(monitor))
{}

LookupButtonController::~LookupButtonController()
{
    // At once: the view must go before the engine that made it.
    delete m_button;
}

bool LookupButtonController::isShown() const
{
    return m_button != nullptr;
}

QQuickView *LookupButtonController::buttonWindow() const
{
    return m_button ? m_button->window() : nullptr;
}

QRectF LookupButtonController::buttonFrame() const
{
    return m_button ? m_button->frame() : QRectF();
}

void LookupButtonController::show(const QString &text, std::optional<QRectF> bounds)
{
    dismiss();
    if (!m_views)
        return;
    // No inset and a radius of half the height: the ends are full half circles.
    auto *button = new FloatingView(
        m_views, QStringLiteral("LookupButtonView.qml"),
        {{QStringLiteral("word"), text}, {QStringLiteral("appearance"), QVariant::fromValue<QObject *>(m_appearance)}},
        FloatingWindowKind::LookupButton, {0, placement::kLookupButtonHeight / 2});
    if (!button->isValid()) {
        delete button;
        return;
    }
    m_button = button;
    m_text = text;
    m_bounds = bounds;
    // The pill's colour, where the window cannot be see-through.
    button->setOpaqueColor(QColor::fromRgbF(0.31f, 0.27f, 0.90f));
    const QPointF pointer = pointerLocation().value_or(QPointF());
    button->setFrame(placement::lookupButtonFrame(bounds, pointer, currentScreens()));
    // Always exactly this size.
    const QSize size(int(placement::kLookupButtonWidth), int(placement::kLookupButtonHeight));
    // An equal minimum and maximum leave the window manager no other size to choose.
    button->window()->setMinimumSize(size);
    button->window()->setMaximumSize(size);
    // tapped() is declared in QML, so there is no C++ member to point to and the connection goes
    // by name; this is why the receiver is declared as a slot.
    connect(button->rootItem(), SIGNAL(tapped()), this, SLOT(tapped()));

    if (m_monitor) {
        connect(m_monitor.get(), &GlobalInputMonitor::buttonPressed, this, &LookupButtonController::buttonPressed);
        connect(m_monitor.get(), &GlobalInputMonitor::keyPressed, this, &LookupButtonController::keyPressed);
        m_monitor->start();
    }

    button->show(true);
    emit shownChanged();
}

void LookupButtonController::tapped()
{
    // Copied first: dismiss() emits shownChanged, and a listener that calls show() would overwrite
    // both members.
    const QString text = m_text;
    const std::optional<QRectF> bounds = m_bounds;
    dismiss();
    emit lookupRequested(text, bounds);
}

void LookupButtonController::buttonPressed(Qt::MouseButton, QPointF position)
{
    // A press on the button itself must pass: dismissing here would disconnect the root item
    // before its tap arrives, and the lookup would be lost.
    if (!m_button || m_button->contains(position) || FloatingView::inOtherWindowOfOurs(position, m_button->window()))
        return;
    dismiss();
}

void LookupButtonController::keyPressed(Qt::Key key)
{
    // Only watched: the key still reaches the application in front.
    if (key == Qt::Key_Escape)
        dismiss();
}

void LookupButtonController::dismiss()
{
    if (m_monitor) {
        disconnect(m_monitor.get(), nullptr, this, nullptr);
        m_monitor->stop();
    }
    if (!m_button)
        return;
    FloatingView *button = m_button;
    m_button = nullptr;
    // The view stays alive until the deferred deletion, and a late tap from it must not ask for a
    // second lookup.
    disconnect(button->rootItem(), nullptr, this, nullptr);
    button->close();
    // The click that closes it may still be in the view's hands.
    button->deleteLater();
    emit shownChanged();
}

} // namespace quorvi
