#pragma once

#include <QObject>
#include <QPointF>

namespace quorvi {

// Button and key presses anywhere on the desktop, in every application and
// in our own windows, observed without taking anything away: the
// application that receives a press still receives it. Started while a
// floating window needs to notice clicks outside it or Escape.
class GlobalInputMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // False when the window system cannot report presses.
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

signals:
    // Qt::LeftButton or Qt::RightButton went down, with the pointer at the
    // position (Quorvi coordinates).
    void buttonPressed(Qt::MouseButton button, QPointF position);
    // A key went down: the key of its unshifted level (Qt::Key_unknown for
    // one Qt has no name for).
    void keyPressed(Qt::Key key);
};

} // namespace quorvi
