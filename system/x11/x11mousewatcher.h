#pragma once

#include "clickcounter.h"
#include "mousewatcher.h"
#include "x11connection.h"

#include <memory>

class QSocketNotifier;

namespace quorvi {

// Watches XInput2 raw button events on the root window; they reach every
// client that asks, so no application loses a click.
class X11MouseWatcher : public MouseWatcher
{
    Q_OBJECT
public:
    explicit X11MouseWatcher(QObject *parent = nullptr);
    ~X11MouseWatcher() override;

    bool start() override;
    void stop() override;
    bool isRunning() const { return m_notifier != nullptr; }

private:
    void readEvents();
    bool pointerOverOwnWindow(const QList<quint64> &windows) const;

    X11Connection m_x11;
    int m_xiOpcode = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    ClickCounter m_clicks;
    int m_pressClickCount = 0;
    bool m_pressIgnored = false;
};

} // namespace quorvi
