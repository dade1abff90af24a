#include "listenstream.h"

#include <httplib.h>

namespace quorvi::server {

void ListenStream::push(std::string line)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_finished) {
            return;
        }
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_all();
}

void ListenStream::finish()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_finished = true;
    }
    m_wake.notify_all();
}

bool ListenStream::finished() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_finished;
}

bool ListenStream::pump(httplib::DataSink &sink, std::chrono::milliseconds keepAlive)
{
    std::deque<std::string> lines;
    bool finished = false;
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        if (m_done) {
            return false;
        }
        m_wake.wait_for(guard, keepAlive, [this] { return !m_lines.empty() || m_finished; });
        lines.swap(m_lines);
        finished = m_finished;
    }
    if (lines.empty() && !finished) {
        lines.emplace_back("{\"targetChange\":{}}\n");
    }
    std::string chunk;
    for (const auto &line : lines) {
        chunk += line;
    }
    if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) {
        return false;
    }
    if (finished) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_done = true;
        sink.done();
    }
    return true;
}

} // namespace quorvi::server
