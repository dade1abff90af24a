#pragma once

#include "globalinputmonitor.h"
#include "x11connection.h"

#include <memory>

class QSocketNotifier;

namespace quorvi {

// XInput2 raw button and key events on the root window, on a connection of
// its own. Raw events reach every client that selects them; nothing is
// grabbed, so no application loses a press.
class X11GlobalInputMonitor : public GlobalInputMonitor
{
    Q_OBJECT
public:
    explicit X11GlobalInputMonitor(QObject *parent = nullptr);
    ~X11GlobalInputMonitor() override;

    bool start() override;
    void stop() override;
    bool isRunning() const override { return m_notifier != nullptr; }

private:
    void readEvents();
    QPointF pointerPosition() const;

    X11Connection m_x11;
    int m_xiOpcode = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace quorvi
