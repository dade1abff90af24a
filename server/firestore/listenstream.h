#pragma once

#include "common/httpserver.h"
#include "documentstore.h"
#include "structuredquery.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvi::server {

// Who opened a stream, and until when their ID token speaks for them.
struct ListenSession {
    std::string uid;
    // Seconds since the epoch, from the token: issued at, expires at (0: never).
    int64_t issuedAt = 0;
    int64_t expiresAt = 0;
};

// One open listen connection: its target, and the lines waiting to be sent.
// Commits queue lines from the committing thread; the server's event thread
// takes them when the client can receive, and sends a keep-alive line when
// nothing happened for a while. No thread waits on a stream.
class ListenStream : public ResponseStream
{
public:
    ListenStream(StructuredQuery query, int32_t targetId, ListenSession session = {},
                 std::chrono::milliseconds keepAlive = std::chrono::milliseconds(30000))
        : m_query(std::move(query))
        , m_targetId(targetId)
        , m_session(std::move(session))
        , m_keepAlive(keepAlive)
    {}

    const StructuredQuery &query() const { return m_query; }
    int32_t targetId() const { return m_targetId; }
    const ListenSession &session() const { return m_session; }
    // For queries with a limit: what the client holds, name -> update time.
    std::map<std::string, int64_t> &sent() { return m_sent; }

    void push(std::string line);
    // Ends the stream after the lines already queued.
    void finish();
    bool finished() const;

    // What the server calls: the queued lines (false once finished and empty),
    // the keep-alive line, and the end of the connection.
    bool drain(std::string &out) override;
    std::chrono::milliseconds heartbeatInterval() const override { return m_keepAlive; }
    std::string heartbeat() const override { return "{\"targetChange\":{}}\n"; }
    void closed() override;
    // Runs once when the server is done with the stream.
    void setOnClosed(std::function<void()> onClosed);

    // While its first snapshot is read, commits are kept here in order and delivered after
    // it; guarded by the hub's delivery mutex. Commits up to firstSequence are in that
    // snapshot already.
    struct PendingCommit {
        int64_t sequence = 0;
        int64_t time = 0;
        std::vector<DocumentStore::Change> changes;
        // The encoded size of the documents it holds, and who committed it.
        size_t bytes = 0;
        std::string committer;
    };
    bool snapshotting = false;
    int64_t firstSequence = 0;
    std::vector<std::shared_ptr<const PendingCommit>> pending;
    // A limited window waits to be read again (guarded by the hub's refresh mutex).
    bool refreshQueued = false;

private:
    StructuredQuery m_query;
    int32_t m_targetId;
    ListenSession m_session;
    std::chrono::milliseconds m_keepAlive;
    std::map<std::string, int64_t> m_sent;

    mutable std::mutex m_mutex;
    std::string m_lines;
    bool m_finished = false;
    bool m_closed = false;
    std::function<void()> m_onClosed;
};

} // namespace quorvi::server
