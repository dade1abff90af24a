#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

class QQuickView;

namespace quorvi {

class Appearance;
class AudioService;
class DefinitionCard;
class FloatingView;
class GlobalInputMonitor;
class LookupFlow;
class SettingsStore;
class Toast;
class ViewEngine;

// The floating definition panel: one card at a time beside the selection
// (or the pointer), grown and shrunk with its content and kept on screen,
// closed by a click elsewhere, by Escape once the user has clicked into it,
// and by the card's close button. Also shows the toast.
class DefinitionPanelController : public QObject
{
    Q_OBJECT
public:
    // `monitor` tells of presses outside the panel while one is shown; the
    // platform makes it. Without one only Escape and the card's button
    // close the panel.
    DefinitionPanelController(LookupFlow *flow, AudioService *audio, SettingsStore *settings, ViewEngine *views,
                              Appearance *appearance, std::unique_ptr<GlobalInputMonitor> monitor,
                              QObject *parent = nullptr);
    ~DefinitionPanelController() override;

    // A new card for `word` beside `bounds` (Quorvi coordinates), or by the
    // pointer without them; any panel shown before closes at once.
    void show(const QString &word, std::optional<QRectF> bounds);
    // A short message by the pointer for 1.5 seconds.
    void showToast(const QString &message);
    void dismiss();
    bool isShown() const;

    // What is on screen, for the tests and the benchmarks.
    DefinitionCard *card() const;
    QQuickView *panelWindow() const;
    QRectF panelFrame() const;
    std::optional<QRectF> selectionBounds() const { return m_selectionBounds; }
    QQuickView *toastWindow() const;

signals:
    // After every change of isShown().
    void shownChanged();

private:
    void resizeToContent();
    void buttonPressed(Qt::MouseButton button, QPointF position);
    void dismissLater();
    void updateColors();

    QPointer<LookupFlow> m_flow;
    QPointer<AudioService> m_audio;
    QPointer<SettingsStore> m_settings;
    QPointer<ViewEngine> m_views;
    QPointer<Appearance> m_appearance;

    // The panel owns its card; both go when the panel goes.
    QPointer<FloatingView> m_panel;
    QPointer<DefinitionCard> m_card;
    std::optional<QRectF> m_selectionBounds;
    std::unique_ptr<GlobalInputMonitor> m_monitor;
    std::unique_ptr<Toast> m_toast;
};

} // namespace quorvi
