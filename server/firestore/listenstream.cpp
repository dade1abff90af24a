#include "listenstream.h"

namespace quorvi::server {

void ListenStream::push(std::string line)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_finished || m_closed) {
            return;
        }
        m_lines += line;
    }
    notify();
}

void ListenStream::finish()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_finished) {
            return;
        }
        m_finished = true;
    }
    notify();
}

bool ListenStream::finished() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_finished;
}

bool ListenStream::drain(std::string &out)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Handed over whole, not copied: a backlog the client left unread is not kept twice, and
    // the stream keeps no buffer the size of its largest backlog.
    if (out.empty()) {
        out.swap(m_lines);
    } else {
        out += m_lines;
    }
    std::string().swap(m_lines);
    return !m_finished;
}

void ListenStream::setOnClosed(std::function<void()> onClosed)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_onClosed = std::move(onClosed);
}

void ListenStream::closed()
{
    std::function<void()> onClosed;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_closed) {
            return;
        }
        m_closed = true;
        m_lines.clear();
        onClosed = std::move(m_onClosed);
    }
    if (onClosed) {
        onClosed();
    }
}

} // namespace quorvi::server
