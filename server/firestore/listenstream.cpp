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
    out += m_lines;
    m_lines.clear();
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
