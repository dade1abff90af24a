#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvi::server {

// Raised once when the server is asked to stop (SIGTERM). Long-running responses such as
// streams wait on it so that they end promptly instead of holding the shutdown up.
class ShutdownSignal
{
public:
    void request()
    {
        {
            std::lock_guard lock(m_mutex);
            m_requested = true;
        }
        m_changed.notify_all();
    }

    bool requested() const
    {
        std::lock_guard lock(m_mutex);
        return m_requested;
    }

    // Waits up to `timeout`; true when shutdown was requested.
    bool waitFor(std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_requested; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_requested = false;
};

} // namespace quorvi::server
