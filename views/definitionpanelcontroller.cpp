/*
 * Shows a DefinitionCard in a FloatingView, keeps the window's height in step with the content and
 * takes it down again. show() clears the former panel, starts the lookup, builds and places the
 * window, then begins watching for presses outside it. Escape and the card's button go through
 * dismissLater(), an outside press goes straight to dismiss(), and both end in the same teardown.
 * The toast is held separately: dismissing the panel leaves it up.
 */
#include "definitionpanelcontroller.h"

#include "appearance.h"
#include "audioservice.h"
#include "authservice.h"
#include "definitioncard.h"
#include "firestoreservice.h"
#include "floatingview.h"
#include "globalinputmonitor.h"
#include "lookupflow.h"
#include "placement.h"
#include "screens.h"
#include "settingsstore.h"
#include "toast.h"
#include "viewengine.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickView>

namespace quorvi {

namespace {

// The card's background, which its outline blends into where the window
// cannot be see-through.
QColor cardBackground(const Appearance *appearance)
{
    return appearance && appearance->isDark() ? QColor::fromRgbF(0.11f, 0.11f, 0.14f) : QColor(Qt::white);
}

// Sits on the panel's window and is a child of the panel, so it goes with it. The callback runs
// inside the window's event delivery and therefore must not delete the panel directly.
class EscapeFilter : public QObject
{
public:
    EscapeFilter(QObject *parent, std::function<void()> onEscape)
        : QObject(parent)
        , m_onEscape(std::move(onEscape))
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Escape closes the panel and goes nowhere else; every other key
        // reaches the card.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            m_onEscape();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onEscape;
};

} // namespace

DefinitionPanelController::DefinitionPanelController(LookupFlow *flow, AudioService *audio, SettingsStore *settings,
                                                     ViewEngine *views, Appearance *appearance,
                                                     std::unique_ptr<GlobalInputMonitor> monitor, QObject *parent)
    : QObject(parent)
    , m_flow(flow)
    , m_audio(audio)
    , m_settings(settings)
    , m_views(views)
    , m_appearance(appearance)
    , m_monitor(std::move(monitor))
{
    if (appearance)
        connect(appearance, &Appearance::darkChanged, this, &DefinitionPanelController::updateColors);
}

DefinitionPanelController::~DefinitionPanelController()
{
    // At once: the views must go before the engine that made them.
    if (m_card)
        m_card->cancel();
    // Takes the card along, as its child. A null m_panel is fine here, and no shownChanged is
    // emitted.
    delete m_panel;
}

bool DefinitionPanelController::isShown() const
{
    return m_panel != nullptr;
}

DefinitionCard *DefinitionPanelController::card() const
{
    return m_card;
}

QQuickView *DefinitionPanelController::panelWindow() const
{
    return m_panel ? m_panel->window() : nullptr;
}

QRectF DefinitionPanelController::panelFrame() const
{
    return m_panel ? m_panel->frame() : QRectF();
}

QQuickView *DefinitionPanelController::toastWindow() const
{
    return m_toast ? m_toast->window() : nullptr;
}

void DefinitionPanelController::show(const QString &word, std::optional<QRectF> bounds)
{
    // Also cuts the monitor's connection, which would otherwise be made a second time below and
    // report each press twice. When a panel was up, listeners get shownChanged twice: first with
    // isShown() false, then with it true.
    dismiss();
    m_selectionBounds = bounds;
    if (!m_views)
        return;

    auto *card = new DefinitionCard(word, m_flow, m_audio, m_settings);
    // The lookup's request goes out before the window is built and mapped,
    // which take as long again: the answer is often there for the first
    // frame. Until that frame nothing of the card's state is seen.
    card->start();
    auto *panel = new FloatingView(m_views, QStringLiteral("DefinitionCardView.qml"),
                                   {{QStringLiteral("card"), QVariant::fromValue<QObject *>(card)},
                                    {QStringLiteral("appearance"), QVariant::fromValue<QObject *>(m_appearance)}},
                                   FloatingWindowKind::DefinitionPanel, {placement::kShadowPadding / 2, 24});
    // The card had to exist before the panel, so it gets its owner only now. From here deleting
    // the panel deletes the card, also on the failure path below. ~FloatingView() destroys the
    // view before QObject deletes the children, so the QML does not outlive the card it draws.
    card->setParent(panel);
    if (!panel->isValid()) {
        delete panel;
        return;
    }
    // Set once the view is known to have loaded, so a failed load leaves isShown() false.
    m_panel = panel;
    m_card = card;
    panel->setOpaqueColor(cardBackground(m_appearance));

    // The content's own height is known as soon as the view has loaded, so the window has its
    // place and size before it is first shown.
    const double height = placement::panelHeight(panel->rootItem()->implicitHeight());
    const QPointF pointer = pointerLocation().value_or(QPointF());
    panel->setFrame(placement::panelFrame(height, bounds, pointer, currentScreens()));

    connect(panel->rootItem(), &QQuickItem::implicitHeightChanged, this, &DefinitionPanelController::resizeToContent);
    // The card's own button: the panel goes once the click is handled.
    connect(card, &DefinitionCard::dismissRequested, this, &DefinitionPanelController::dismissLater);
    panel->window()->installEventFilter(new EscapeFilter(panel, [this] { dismissLater(); }));

    if (m_monitor) {
        connect(m_monitor.get(), &GlobalInputMonitor::buttonPressed, this, &DefinitionPanelController::buttonPressed);
        m_monitor->start();
    }

    panel->show(true);
    emit shownChanged();
}

void DefinitionPanelController::resizeToContent()
{
    if (!m_panel)
        return;
    // Starts from the present frame, not from the one show() computed: FloatingView updates it
    // when the user drags the panel, so growing content does not start from the old place.
    m_panel->setFrame(placement::resizedPanelFrame(m_panel->frame(), m_panel->rootItem()->implicitHeight(),
                                                   m_selectionBounds, currentScreens()));
}

void DefinitionPanelController::buttonPressed(Qt::MouseButton, QPointF position)
{
    // The monitor also reports presses on our own windows. Those on the panel belong to the card,
    // and those on another of our windows that takes clicks leave the panel open.
    if (!m_panel || m_panel->contains(position) || FloatingView::inOtherWindowOfOurs(position, m_panel->window()))
        return;
    dismiss();
}

void DefinitionPanelController::dismissLater()
{
    // Called from the panel's own event handling: the window must outlive it.
    QMetaObject::invokeMethod(this, &DefinitionPanelController::dismiss, Qt::QueuedConnection);
}

void DefinitionPanelController::dismiss()
{
    if (m_monitor) {
        disconnect(m_monitor.get(), nullptr, this, nullptr);
        m_monitor->stop();
    }
    if (!m_panel)
        return;
    // The panel is deleted later, and the card with it; without this the lookup could still show
    // or write something in between.
    if (m_card)
        m_card->cancel();
    FloatingView *panel = m_panel;
    // Cleared before the signal below, so its listeners see isShown() false and may call show() at
    // once.
    m_panel = nullptr;
    m_card = nullptr;
    // The root item lives on until the deferred deletion; its height changes no longer concern
    // this controller.
    disconnect(panel->rootItem(), nullptr, this, nullptr);
    panel->close();
    panel->deleteLater();
    emit shownChanged();
}

void DefinitionPanelController::showToast(const QString &message)
{
    m_toast.reset();
    if (!m_views)
        return;
    auto toast = std::make_unique<Toast>(m_views, m_appearance, message);
    if (!toast->isValid())
        return;
    // Taken before the move below, which leaves the local pointer empty.
    Toast *shown = toast.get();
    // Each toast's own timer closes that toast, never a later one.
    connect(shown, &Toast::finished, this, [this, shown] {
        // finished comes from the toast itself, so it is released and deleted later; resetting
        // m_toast here would destroy the sender in the middle of its own signal.
        if (m_toast.get() == shown)
            m_toast.release()->deleteLater();
    });
    m_toast = std::move(toast);
    m_toast->show();
}

void DefinitionPanelController::updateColors()
{
    // Takes effect only on a window that is not see-through; FloatingView ignores it otherwise.
    if (m_panel)
        m_panel->setOpaqueColor(cardBackground(m_appearance));
}

} // namespace quorvi
