#pragma once

#include <QObject>
#include <QPointF>

namespace quorvi {

// Left-button presses and releases anywhere on the desktop, outside our own
// windows, without grabbing anything. Positions are in Quorvi coordinates.
class MouseWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool start() = 0;
    virtual void stop() = 0;

signals:
    void leftButtonPressed(QPointF position);
    // The click count is that of the press the release ends.
    void leftButtonReleased(QPointF position, int clickCount);
    // Where presses cannot be seen (Wayland): a selection that has stopped
    // changing for a moment, standing for the gesture that made it.
    void selectionSettled();
};

} // namespace quorvi
