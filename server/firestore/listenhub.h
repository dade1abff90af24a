#pragma once

#include "documentstore.h"
#include "listenstream.h"
#include "structuredquery.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace quorvi::server {

// Keeps the open listen streams and turns every commit into the lines each
// stream must see: a change for each written document the target holds or
// now matches, a removal for one that left it, then a snapshot marker.
// Only the written documents are looked at, never the whole collection.
class ListenHub
{
public:
    ListenHub(DocumentStore &store, std::string root);
    ~ListenHub();
    ListenHub(const ListenHub &) = delete;
    ListenHub &operator=(const ListenHub &) = delete;

    // Registers a stream and queues its initial lines (ADD, the documents,
    // CURRENT, marker; or, when resuming, what changed since the token that
    // the session's user may see, or a RESET with the full set). The set is
    // read from a view of the store as of registration, without the store
    // lock; commits made meanwhile follow it, in order. Throws FirestoreError
    // RESOURCE_EXHAUSTED when the user already has the most streams allowed.
    std::shared_ptr<ListenStream> open(StructuredQuery query, int32_t targetId,
                                       const std::optional<std::string> &resumeToken, ListenSession session = {});
    void close(const std::shared_ptr<ListenStream> &stream);
    // Ends every open stream and refuses new ones; for shutdown.
    void stop();
    // Ends, after the lines already queued, every stream the predicate picks;
    // returns how many.
    size_t endWhere(const std::function<bool(const ListenStream &)> &shouldEnd);
    size_t openStreams() const;

    // Streams one user may hold open at once (0: no limit).
    void setStreamsPerUser(size_t limit);
    // Streams open at once across all users (0: no limit), so many accounts cannot multiply
    // the per-user limit without end.
    void setStreamsInTotal(size_t limit);
    // Keep-alive interval of the streams opened from now on.
    void setKeepAlive(std::chrono::milliseconds keepAlive);

    // Returns once every commit made before the call has been handed to the streams.
    void waitForDeliveries();

    // Held by a request around its commit: waits while the commits of the same user still
    // waiting for delivery hold more than kMaxQueuedBytesPerUser, so an account that writes
    // faster than its streams are fed waits for them, and nobody else does.
    class Writer
    {
    public:
        Writer(ListenHub &hub, const std::string &uid);
        ~Writer();
        Writer(const Writer &) = delete;
        Writer &operator=(const Writer &) = delete;
    };
    // Called on the delivering thread before each commit is handed to the streams: lets a
    // test hold deliveries back. Set it while nothing commits.
    void setDeliveryObserver(std::function<void()> observer) { m_deliveryObserver = std::move(observer); }

    static std::string encodeResumeToken(int64_t sequence);
    static std::optional<int64_t> decodeResumeToken(const std::string &token);

private:
    // Runs under the store's lock: queues the commit for the delivering thread, which matches
    // and encodes it for each stream, so a writer never waits for the streams its commit
    // goes to (unless deliveries fall far behind, when writers slow to their pace).
    void onCommit(int64_t sequence, int64_t commitTime, std::vector<DocumentStore::Change> changes);
    void deliveryLoop();
    void deliver(const std::shared_ptr<ListenStream> &stream, int64_t sequence, int64_t commitTime,
                 const std::vector<DocumentStore::Change> &changes);
    // A limited window is read again on the hub's own thread, from a view of the store, so a
    // writer never waits for the windows its write touched; commits that touch a window while
    // it waits are covered by the one reading.
    void queueRefresh(const std::shared_ptr<ListenStream> &stream);
    void refreshLoop();
    void refresh(ListenStream &stream);
    std::string marker(int64_t sequence, int64_t time) const;
    std::string documentChange(const StoredDocument &document, int32_t targetId, bool removed) const;
    std::string documentGone(const std::string &relativePath, int32_t targetId, const char *kind, int64_t time) const;
    void pushFullSet(ListenStream &stream, const std::vector<StoredDocument> &documents);
    std::string deltaLines(ListenStream &stream, const DocumentStore::Delta &delta, int64_t time) const;
    void forget(const std::shared_ptr<ListenStream> &stream);

    DocumentStore &m_store;
    std::string m_root;
    mutable std::mutex m_mutex;
    std::set<std::shared_ptr<ListenStream>> m_streams;
    std::map<std::string, size_t> m_perUser;
    size_t m_streamsPerUser = 0;
    size_t m_streamsInTotal = 0;
    std::chrono::milliseconds m_keepAlive{30000};
    bool m_stopped = false;

    std::mutex m_refreshMutex;
    std::condition_variable m_refreshChanged;
    std::deque<std::weak_ptr<ListenStream>> m_refreshQueue;
    bool m_refresherStop = false;
    std::thread m_refresher;

    // Held while a commit is handed to the streams, and while a stream's first set is
    // followed by the commits it missed.
    std::mutex m_deliveryMutex;
    std::mutex m_commitsMutex;
    std::condition_variable m_commitsChanged;
    std::deque<std::shared_ptr<const ListenStream::PendingCommit>> m_commits;
    size_t m_queuedBytes = 0;
    std::map<std::string, size_t> m_queuedBytesByUser;
    bool m_delivererStop = false;
    std::function<void()> m_deliveryObserver;
    std::thread m_deliverer;
    static constexpr size_t kMaxQueuedBytesPerUser = size_t(8) << 20;
    // Beyond these, any commit waits (under the store's lock) for the deliveries before it:
    // what waits for the streams stays bounded however many accounts write at once.
    static constexpr size_t kMaxQueuedCommits = 256;
    static constexpr size_t kMaxQueuedBytes = size_t(32) << 20;
};

} // namespace quorvi::server
