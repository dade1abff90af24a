/*
 * Feeds open listen streams from the store's commits, using two threads besides those that answer
 * requests. The store's observer queues each commit; the delivering thread matches it against
 * every registered stream and pushes the resulting lines. For queries with a limit it only queues
 * a refresh, and the refreshing thread reads the window again and sends the difference. A new
 * stream is registered and its read view opened under one hold of the store's lock, so each commit
 * is either in its first set or follows it. Where locks nest, the store's lock comes before the
 * hub's, and the delivery mutex before the refresh mutex.
 */
#include "listenhub.h"

#include "accessrules.h"
#include "base64.h"
#include "firestoreerror.h"
#include "valuecodec.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

namespace quorvi::server {

using nlohmann::json;

namespace {

std::string line(const json &message)
{
    // dump() without an indent escapes line breaks inside strings, so the newline added here is
    // the only one and ends the message. It throws on text that is not valid UTF-8, which the
    // hub's two loops catch by ending the stream.
    return message.dump() + "\n";
}

// The user whose request is committing on this thread (see ListenHub::Writer).
thread_local const std::string *t_committer = nullptr;

// The hub's threads feed streams, whose clients can wait a moment; on a busy machine the
// threads that answer requests go first. Lowers the calling thread's priority only.
void yieldToRequests()
{
    // On Linux a thread id given with PRIO_PROCESS changes the nice value of that one thread. The
    // result is not checked: if the call fails, the thread goes on at its old priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

} // namespace

ListenHub::ListenHub(DocumentStore &store, std::string root)
    : m_store(store)
    , m_root(std::move(root))
{
    m_store.setCommitObserver([this](int64_t sequence, int64_t time, std::vector<DocumentStore::Change> changes) {
        onCommit(sequence, time, std::move(changes));
    });
    // Started in the body, not in the initializer list: both loops use mutexes, queues and flags
    // declared around the thread members, and all of them must be constructed first.
    m_refresher = std::thread([this] { refreshLoop(); });
    m_deliverer = std::thread([this] { deliveryLoop(); });
}

ListenHub::~ListenHub()
{
    // The observer captures this, so it is taken off the store before anything it uses is torn
    // down.
    m_store.setCommitObserver({});
    stop();
    {
        std::lock_guard<std::mutex> guard(m_commitsMutex);
        // Set under the mutex the waiters check it with; otherwise a thread between its check and
        // its sleep could miss the wake-up and join() would hang.
        m_delivererStop = true;
    }
    m_commitsChanged.notify_all();
    // The deliverer is joined before the refresher is told to stop, because a delivery still under
    // way may queue refreshes.
    m_deliverer.join();
    {
        std::lock_guard<std::mutex> guard(m_refreshMutex);
        m_refresherStop = true;
    }
    m_refreshChanged.notify_all();
    m_refresher.join();
}

void ListenHub::queueRefresh(const std::shared_ptr<ListenStream> &stream)
{
    {
        std::lock_guard<std::mutex> guard(m_refreshMutex);
        // One entry per stream is enough, since a refresh reads the window as it is by then: five
        // commits touching it while it waits cost one reading.
        if (stream->refreshQueued) {
            return;
        }
        stream->refreshQueued = true;
        m_refreshQueue.push_back(stream);
    }
    m_refreshChanged.notify_one();
}

void ListenHub::refreshLoop()
{
    yieldToRequests();
    while (true) {
        std::shared_ptr<ListenStream> stream;
        {
            std::unique_lock<std::mutex> guard(m_refreshMutex);
            m_refreshChanged.wait(guard, [this] { return m_refresherStop || !m_refreshQueue.empty(); });
            if (m_refresherStop) {
                return;
            }
            // The queue holds weak pointers, so a waiting refresh does not keep a stream alive
            // that everyone else has let go; such an entry is skipped.
            stream = m_refreshQueue.front().lock();
            m_refreshQueue.pop_front();
            if (!stream) {
                continue;
            }
            // Commits from here on queue it again: this reading may not see them.
            stream->refreshQueued = false;
        }
        // push() drops lines for a finished stream, so reading its window would be wasted work.
        if (stream->finished()) {
            continue;
        }
        try {
            refresh(*stream);
        } catch (const std::exception &) {
            // The window cannot be read: the stream ends and its client starts again.
            stream->finish();
        }
    }
}

// Compares the window as it is now with what the client was last sent. With sent {a:5, b:5} and a
// window {a:5, c:9}, it sends c as a change and b as a removal, and leaves a out. sent() has no
// lock of its own: open() fills it before any refresh of the stream can be queued, and after that
// only the refreshing thread uses it.
void ListenHub::refresh(ListenStream &stream)
{
    const auto view = m_store.openReadView();
    const StructuredQuery &query = stream.query();
    const int32_t targetId = stream.targetId();
    std::string chunk;
    std::map<std::string, int64_t> now;
    for (const auto &document : view->runQuery(query)) {
        now[document.relativePath()] = document.updateTime;
        const auto it = stream.sent().find(document.relativePath());
        if (it == stream.sent().end() || it->second != document.updateTime) {
            chunk += documentChange(document, targetId, false);
        }
    }
    for (const auto &[path, updateTime] : stream.sent()) {
        if (!now.contains(path)) {
            chunk += documentGone(path, targetId, "documentRemove", view->time());
        }
    }
    stream.sent() = std::move(now);
    // A touched document may lie outside the limit and leave the window as it was; then nothing is
    // sent, not even a marker.
    if (!chunk.empty()) {
        chunk += marker(view->sequence(), view->time());
        stream.push(std::move(chunk));
    }
}

std::string ListenHub::encodeResumeToken(int64_t sequence)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) {
        // Most significant byte first: sequence 258 gives six zero bytes, then 1 and 2.
        bytes[size_t(i)] = char((uint64_t(sequence) >> (56 - 8 * i)) & 0xff);
    }
    return Base64::encode(bytes);
}

std::optional<int64_t> ListenHub::decodeResumeToken(const std::string &token)
{
    const auto bytes = Base64::decode(token);
    // Tokens come from clients, so anything that does not decode to exactly eight bytes yields no
    // sequence, and open() falls back to the full set.
    if (!bytes || bytes->size() != 8) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : *bytes) {
        // The cast keeps a byte of 0x80 or more from being sign-extended, which would set all the
        // higher bits of the value.
        value = (value << 8) | uint8_t(c);
    }
    return int64_t(value);
}

// Closes a group of changes with the point they bring the client to. The token holds the commit's
// sequence, so a later resume asks only for what came after it.
std::string ListenHub::marker(int64_t sequence, int64_t time) const
{
    return line(
        json{{"targetChange",
              {{"readTime", ValueCodec::formatTimestamp(time)}, {"resumeToken", encodeResumeToken(sequence)}}}});
}

std::string ListenHub::documentChange(const StoredDocument &document, int32_t targetId, bool removed) const
{
    // Built as text: a committed document brings its encoded fields, and every stream that
    // shows it copies them instead of encoding them again.
    std::string out = R"({"documentChange":{"document":)" + document.toJsonText(m_root);
    out += removed ? R"(,"removedTargetIds":[)" : R"(,"targetIds":[)";
    // For target 7 the text ends in "targetIds":[7]}} or "removedTargetIds":[7]}}; the two braces
    // close the documentChange object and the message around it.
    out += std::to_string(targetId) + "]}}\n";
    return out;
}

// `kind` becomes the message's key: documentDelete for a document that was deleted, documentRemove
// for one that no longer belongs to the target.
std::string ListenHub::documentGone(const std::string &relativePath, int32_t targetId, const char *kind,
                                    int64_t time) const
{
    return line(json{{kind,
                      {{"document", m_root + "/" + relativePath},
                       {"removedTargetIds", json::array({targetId})},
                       {"readTime", ValueCodec::formatTimestamp(time)}}}});
}

void ListenHub::pushFullSet(ListenStream &stream, const std::vector<StoredDocument> &documents)
{
    std::string chunk;
    for (const auto &document : documents) {
        chunk += documentChange(document, stream.targetId(), false);
        // Only refresh() compares against sent(), and only limited queries are refreshed, so other
        // streams do not pay for remembering every document.
        if (stream.query().limit()) {
            stream.sent()[document.relativePath()] = document.updateTime;
        }
    }
    stream.push(std::move(chunk));
}

std::string ListenHub::deltaLines(ListenStream &stream, const DocumentStore::Delta &delta, int64_t time) const
{
    // A resume hears only of documents its user may read, or could have read before they were
    // deleted; the collection holds everyone's.
    const std::string &uid = stream.session().uid;
    const int32_t targetId = stream.targetId();
    std::string chunk;
    for (const auto &document : delta.changed) {
        const DocumentPath path = DocumentPath::parseDocument(document.relativePath());
        if (!AccessRules::mayRead(uid, path, document)) {
            continue;
        }
        if (stream.query().matches(document)) {
            chunk += documentChange(document, targetId, false);
        } else {
            // The delta brings the document as it is now, not as it was at the token, so whether
            // the client ever held it is unknown here and a removal is sent either way.
            chunk += documentGone(document.relativePath(), targetId, "documentRemove", time);
        }
    }
    for (const auto &deletion : delta.deleted) {
        const std::string relative = stream.query().collection() + "/" + deletion.id;
        // The document itself is gone, so the check works from its path and the owner recorded
        // with the deletion.
        if (AccessRules::mayHaveRead(uid, DocumentPath::parseDocument(relative), deletion.owner)) {
            chunk += documentGone(relative, targetId, "documentDelete", time);
        }
    }
    return chunk;
}

void ListenHub::setStreamsPerUser(size_t limit)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Read only when a stream opens: lowering the limit refuses new streams but leaves those
    // already open alone.
    m_streamsPerUser = limit;
}

void ListenHub::setStreamsInTotal(size_t limit)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_streamsInTotal = limit;
}

void ListenHub::setKeepAlive(std::chrono::milliseconds keepAlive)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_keepAlive = keepAlive;
}

std::shared_ptr<ListenStream> ListenHub::open(StructuredQuery query, int32_t targetId,
                                              const std::optional<std::string> &resumeToken, ListenSession session)
{
    std::shared_ptr<ListenStream> stream;
    std::unique_ptr<DocumentStore::ReadView> view;
    {
        // Held until the view is open. Commits are observed under this lock, so none can slip
        // between the sequence noted for the stream and the view its first set is read from.
        auto storeLock = m_store.lock();
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_stopped) {
                throw FirestoreError(FirestoreStatus::Unavailable, "The server is shutting down.");
            }
            // With a limit of 10, the tenth stream opens and the eleventh is refused; 0 turns the
            // check off.
            if (m_streamsPerUser > 0 && m_perUser[session.uid] >= m_streamsPerUser) {
                throw FirestoreError(FirestoreStatus::ResourceExhausted,
                                     "Too many open listen streams for this user (at most " +
                                         std::to_string(m_streamsPerUser) + "); close one first.");
            }
            if (m_streamsInTotal > 0 && m_streams.size() >= m_streamsInTotal) {
                throw FirestoreError(FirestoreStatus::ResourceExhausted,
                                     "Too many open listen streams on this server; try again later.");
            }
            // The session is copied, not moved, because its uid is needed again below to count the
            // stream.
            stream = std::make_shared<ListenStream>(std::move(query), targetId, session, m_keepAlive);
            // Commits after the view below wait in the stream until its first set is out.
            stream->snapshotting = true;
            stream->firstSequence = m_store.lastSequenceLocked();
            m_streams.insert(stream);
            ++m_perUser[session.uid];
        }
        try {
            view = m_store.openReadViewLocked();
        } catch (...) {
            // The stream is already registered and counted, so a failure has to undo both or it
            // would use up one of the user's places. forget() locks m_mutex itself, hence the call
            // outside the block above.
            forget(stream);
            throw;
        }
    }

    try {
        const json ids = json::array({targetId});
        const int64_t sequence = view->sequence();
        int64_t time = view->time();
        // A view without a commit time gets the current time instead, in microseconds like the
        // times of commits, so that the lines carry a meaningful readTime.
        if (time == 0) {
            time = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        }
        stream->push(line(json{{"targetChange", {{"targetChangeType", "ADD"}, {"targetIds", ids}}}}));
        std::optional<DocumentStore::Delta> delta;
        // Every listen but that of one's own user_stats document pins userId to the caller, and
        // the delta is read through the caller's index entries; that one document is simply
        // sent again.
        if (resumeToken && !stream->query().limit() && stream->query().equalityOn("userId")) {
            if (const auto since = decodeResumeToken(*resumeToken)) {
                delta = view->changesSince(stream->query().collection(), *since, stream->session().uid);
            }
        }
        if (delta) {
            stream->push(deltaLines(*stream, *delta, time));
        } else {
            if (resumeToken) {
                // The client came with a token and may still hold documents from before; RESET
                // makes it drop them, so ones that have since disappeared do not linger.
                stream->push(line(json{{"targetChange", {{"targetChangeType", "RESET"}, {"targetIds", ids}}}}));
            }
            pushFullSet(*stream, view->runQuery(stream->query()));
        }
        // Releases the view as soon as the documents are encoded; its sequence and time were
        // copied above for the lines that follow.
        view.reset();
        stream->push(line(json{{"targetChange",
                                {{"targetChangeType", "CURRENT"},
                                 {"targetIds", ids},
                                 {"resumeToken", encodeResumeToken(sequence)},
                                 {"readTime", ValueCodec::formatTimestamp(time)}}}}));
        stream->push(marker(sequence, time));
    } catch (...) {
        auto storeLock = m_store.lock();
        forget(stream);
        throw;
    }

    // Keeps the deliverer out until the missed commits are sent and snapshotting is cleared.
    // Otherwise a newer commit could overtake the pending ones, or be added to a list nobody reads
    // again.
    std::lock_guard<std::mutex> delivery(m_deliveryMutex);
    auto pending = std::move(stream->pending);
    stream->pending.clear();
    stream->snapshotting = false;
    if (stream->query().limit() && !pending.empty()) {
        // A limited window is read again as it is now; once is enough.
        queueRefresh(stream);
    } else {
        for (const auto &commit : pending) {
            deliver(stream, commit->sequence, commit->time, commit->changes);
        }
    }
    return stream;
}

void ListenHub::forget(const std::shared_ptr<ListenStream> &stream)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // A stream can be forgotten twice, for instance when its connection closes after stop() has
    // emptied the set. Returning here keeps the user's count from being lowered a second time.
    if (m_streams.erase(stream) == 0) {
        return;
    }
    const auto it = m_perUser.find(stream->session().uid);
    if (it != m_perUser.end() && --it->second == 0) {
        m_perUser.erase(it);
    }
}

void ListenHub::close(const std::shared_ptr<ListenStream> &stream)
{
    stream->finish();
    forget(stream);
}

void ListenHub::stop()
{
    std::set<std::shared_ptr<ListenStream>> streams;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopped = true;
        // Emptied in the same hold of the lock that sets m_stopped, so open() cannot add a stream
        // that would miss being finished below.
        streams.swap(m_streams);
        m_perUser.clear();
    }
    for (const auto &stream : streams) {
        stream->finish();
    }
}

size_t ListenHub::endWhere(const std::function<bool(const ListenStream &)> &shouldEnd)
{
    std::vector<std::shared_ptr<ListenStream>> streams;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Works on a copy because close() takes m_mutex again through forget(). Streams opened
        // after this point are not looked at.
        streams.assign(m_streams.begin(), m_streams.end());
    }
    size_t ended = 0;
    for (const auto &stream : streams) {
        if (shouldEnd(*stream)) {
            close(stream);
            ++ended;
        }
    }
    return ended;
}

size_t ListenHub::openStreams() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_streams.size();
}

void ListenHub::onCommit(int64_t sequence, int64_t commitTime, std::vector<DocumentStore::Change> changes)
{
    const auto encodedSize = [](const std::optional<StoredDocument> &document) -> size_t {
        if (!document) {
            return 0;
        }
        // A commit keeps both versions of a document in memory until it is delivered, so both
        // count: 300 bytes before and 500 after make 800. A created or deleted document has only
        // one side.
        return document->encodedFields ? document->encodedFields->size() : document->storedBytes;
    };
    size_t bytes = 0;
    for (const auto &change : changes) {
        bytes += encodedSize(change.before) + encodedSize(change.after);
    }
    // The uid is copied into the commit, since t_committer is cleared when the Writer ends, which
    // may be well before delivery.
    auto commit = std::make_shared<const ListenStream::PendingCommit>(ListenStream::PendingCommit{
        sequence, commitTime, std::move(changes), bytes, t_committer ? *t_committer : std::string()});
    {
        std::unique_lock<std::mutex> guard(m_commitsMutex);
        m_commitsChanged.wait(guard, [&] {
            // An empty queue takes a commit of any size; one larger than kMaxQueuedBytes would
            // otherwise wait forever.
            return m_delivererStop || m_commits.empty() ||
                   (m_commits.size() < kMaxQueuedCommits && m_queuedBytes + bytes <= kMaxQueuedBytes);
        });
        if (m_delivererStop) {
            return;
        }
        m_queuedBytes += bytes;
        m_queuedBytesByUser[commit->committer] += bytes;
        m_commits.push_back(std::move(commit));
    }
    // Several kinds of waiters share this condition: the deliverer, writers held back and
    // waitForDeliveries(). Waking just one could pick a thread whose condition still does not
    // hold.
    m_commitsChanged.notify_all();
}

void ListenHub::deliveryLoop()
{
    yieldToRequests();
    while (true) {
        std::shared_ptr<const ListenStream::PendingCommit> commit;
        {
            std::unique_lock<std::mutex> guard(m_commitsMutex);
            m_commitsChanged.wait(guard, [this] { return m_delivererStop || !m_commits.empty(); });
            if (m_delivererStop) {
                // Stopping drops the commits still queued, and the wake-up releases whoever waits
                // for space or for an empty queue.
                m_queuedBytes = 0;
                m_queuedBytesByUser.clear();
                m_commits.clear();
                m_commitsChanged.notify_all();
                return;
            }
            // Stays at the front until it has been handed out, so an empty queue means that
            // nothing is still being delivered, which waitForDeliveries() relies on.
            commit = m_commits.front();
        }
        if (m_deliveryObserver) {
            m_deliveryObserver();
        }
        std::vector<std::shared_ptr<ListenStream>> streams;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            streams.assign(m_streams.begin(), m_streams.end());
        }
        {
            std::lock_guard<std::mutex> delivery(m_deliveryMutex);
            for (const auto &stream : streams) {
                // A commit may still be queued when a stream opens whose view already contains it.
                // With firstSequence 40, commit 40 is skipped and 41 is delivered.
                if (commit->sequence <= stream->firstSequence) {
                    continue;
                }
                if (stream->snapshotting) {
                    stream->pending.push_back(commit);
                    continue;
                }
                try {
                    deliver(stream, commit->sequence, commit->time, commit->changes);
                } catch (const std::exception &) {
                    // Its lines cannot be made: the stream ends and its client starts again.
                    stream->finish();
                }
            }
        }
        {
            std::lock_guard<std::mutex> guard(m_commitsMutex);
            m_queuedBytes -= commit->bytes;
            const auto user = m_queuedBytesByUser.find(commit->committer);
            // Removing an entry that reaches zero keeps the map to users with commits waiting,
            // instead of everyone who ever wrote.
            if (user != m_queuedBytesByUser.end() && (user->second -= commit->bytes) == 0) {
                m_queuedBytesByUser.erase(user);
            }
            m_commits.pop_front();
        }
        m_commitsChanged.notify_all();
    }
}

// Waits before the commit rather than inside it, so a user over the limit does not hold the
// store's lock against others. The check looks at what is already queued, so a commit let through
// just below 8 MiB may take the total past it.
ListenHub::Writer::Writer(ListenHub &hub, const std::string &uid)
{
    {
        std::unique_lock<std::mutex> guard(hub.m_commitsMutex);
        hub.m_commitsChanged.wait(guard, [&] {
            const auto it = hub.m_queuedBytesByUser.find(uid);
            return hub.m_delivererStop || it == hub.m_queuedBytesByUser.end() || it->second < kMaxQueuedBytesPerUser;
        });
    }
    // Only the address is kept: uid must outlive the Writer, and the commit must run on this same
    // thread to be counted for the user.
    t_committer = &uid;
}

ListenHub::Writer::~Writer()
{
    t_committer = nullptr;
}

// Covers handing commits to the streams, not the refreshes they queue: a limited window may still
// be waiting to be read when this returns. Commits made during the wait prolong it.
void ListenHub::waitForDeliveries()
{
    std::unique_lock<std::mutex> guard(m_commitsMutex);
    m_commitsChanged.wait(guard, [this] { return m_delivererStop || m_commits.empty(); });
}

// Both callers hold m_deliveryMutex, which keeps a stream's commits in order. Nothing here may
// wait for the store's lock: a writer waiting for queue space in onCommit() holds it until the
// delivering thread makes room.
void ListenHub::deliver(const std::shared_ptr<ListenStream> &streamPointer, int64_t sequence, int64_t commitTime,
                        const std::vector<DocumentStore::Change> &changes)
{
    ListenStream &stream = *streamPointer;
    const StructuredQuery &query = stream.query();
    const int32_t targetId = stream.targetId();
    std::string chunk;
    if (query.limit()) {
        // With a limit, a document leaving the window lets another one in,
        // so the window is read again and compared with what was sent.
        bool touched = false;
        for (const auto &change : changes) {
            touched = touched || (change.before && query.matches(*change.before)) ||
                      (change.after && query.matches(*change.after));
        }
        if (touched) {
            queueRefresh(streamPointer);
        }
        return;
    } else {
        for (const auto &change : changes) {
            // Matching before and after the write decides the line. A match after it is sent as a
            // change, whether the document is new to the target or not; one that stopped matching
            // is sent with removedTargetIds; one that matched and was deleted becomes
            // documentDelete; one that matched neither time sends nothing.
            const bool was = change.before && query.matches(*change.before);
            const bool is = change.after && query.matches(*change.after);
            if (is) {
                chunk += documentChange(*change.after, targetId, false);
            } else if (was && change.after) {
                chunk += documentChange(*change.after, targetId, true);
            } else if (was) {
                chunk += documentGone(change.before->relativePath(), targetId, "documentDelete", commitTime);
            }
        }
    }
    // One marker closes all the lines of a commit. A commit that does not concern this target
    // sends none, so the client keeps its older token and a resume simply looks further back.
    if (!chunk.empty()) {
        chunk += marker(sequence, commitTime);
        stream.push(std::move(chunk));
    }
}

} // namespace quorvi::server
