#pragma once

#include "structuredquery.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace httplib {
class DataSink;
}

namespace quorvi::server {

// One open listen connection: its target, and the lines waiting to be sent.
// Commits queue lines from the committing thread; the connection's own
// thread sends them, and a keep-alive line when nothing happened for a while.
class ListenStream
{
public:
    ListenStream(StructuredQuery query, int32_t targetId)
        : m_query(std::move(query))
        , m_targetId(targetId)
    {}

    const StructuredQuery &query() const { return m_query; }
    int32_t targetId() const { return m_targetId; }
    // For queries with a limit: what the client holds, name -> update time.
    std::map<std::string, int64_t> &sent() { return m_sent; }

    void push(std::string line);
    // Ends the stream after the lines already queued.
    void finish();
    bool finished() const;

    // Waits for lines (at most keepAlive), writes them or a keep-alive line.
    // Returns false when the client is gone.
    bool pump(httplib::DataSink &sink, std::chrono::milliseconds keepAlive);

private:
    StructuredQuery m_query;
    int32_t m_targetId;
    std::map<std::string, int64_t> m_sent;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_lines;
    bool m_finished = false;
    bool m_done = false;
};

} // namespace quorvi::server
