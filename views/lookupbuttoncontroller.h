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
class FloatingView;
class GlobalInputMonitor;
class ViewEngine;

// The small "Look up" button over a mouse selection. It never takes the
// keyboard: Escape typed in the application in front closes it and still
// reaches that application; so does a click anywhere else. A click on it
// closes it and asks for the lookup.
class LookupButtonController : public QObject
{
    Q_OBJECT
public:
    // `monitor` tells of presses and Escape anywhere while the button shows;
    // the platform makes it. Without one only a click on it closes it.
    LookupButtonController(ViewEngine *views, Appearance *appearance, std::unique_ptr<GlobalInputMonitor> monitor,
                           QObject *parent = nullptr);
    ~LookupButtonController() override;

    // The button for `text` over `bounds` (Quorvi coordinates), or over the
    // pointer without them; a button shown before closes at once.
    void show(const QString &text, std::optional<QRectF> bounds);
    void dismiss();
    bool isShown() const;

    // What is on screen, for the tests and the benchmarks.
    QQuickView *buttonWindow() const;
    QRectF buttonFrame() const;

signals:
    // The button was clicked; it has closed already. The text and bounds
    // are those given to show().
    void lookupRequested(QString text, std::optional<QRectF> bounds);
    // After every change of isShown().
    void shownChanged();

private slots:
    void tapped();

private:
    void buttonPressed(Qt::MouseButton button, QPointF position);
    void keyPressed(Qt::Key key);

    QPointer<ViewEngine> m_views;
    QPointer<Appearance> m_appearance;
    QPointer<FloatingView> m_button;
    QString m_text;
    std::optional<QRectF> m_bounds;
    std::unique_ptr<GlobalInputMonitor> m_monitor;
};

} // namespace quorvi
