#include "listenhub.h"

#include "base64.h"
#include "firestoreerror.h"
#include "valuecodec.h"

#include <chrono>

namespace quorvi::server {

using nlohmann::json;

namespace {

std::string line(const json &message)
{
    return message.dump() + "\n";
}

} // namespace

ListenHub::ListenHub(DocumentStore &store, std::string root)
    : m_store(store)
    , m_root(std::move(root))
{
    m_store.setCommitObserver(
        [this](int64_t sequence, int64_t time, const std::vector<DocumentStore::Change> &changes) {
            onCommit(sequence, time, changes);
        });
}

ListenHub::~ListenHub()
{
    m_store.setCommitObserver({});
    stop();
}

std::string ListenHub::encodeResumeToken(int64_t sequence)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) {
        bytes[size_t(i)] = char((uint64_t(sequence) >> (56 - 8 * i)) & 0xff);
    }
    return Base64::encode(bytes);
}

std::optional<int64_t> ListenHub::decodeResumeToken(const std::string &token)
{
    const auto bytes = Base64::decode(token);
    if (!bytes || bytes->size() != 8) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : *bytes) {
        value = (value << 8) | uint8_t(c);
    }
    return int64_t(value);
}

std::string ListenHub::marker(int64_t sequence, int64_t time) const
{
    return line(
        json{{"targetChange",
              {{"readTime", ValueCodec::formatTimestamp(time)}, {"resumeToken", encodeResumeToken(sequence)}}}});
}

std::string ListenHub::documentChange(const StoredDocument &document, int32_t targetId, bool removed) const
{
    json change{{"document", document.toJson(m_root)}};
    change[removed ? "removedTargetIds" : "targetIds"] = json::array({targetId});
    return line(json{{"documentChange", std::move(change)}});
}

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
        if (stream.query().limit()) {
            stream.sent()[document.relativePath()] = document.updateTime;
        }
    }
    stream.push(std::move(chunk));
}

std::shared_ptr<ListenStream> ListenHub::open(StructuredQuery query, int32_t targetId,
                                              const std::optional<std::string> &resumeToken)
{
    auto stream = std::make_shared<ListenStream>(std::move(query), targetId);
    const json ids = json::array({targetId});
    auto storeLock = m_store.lock();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stopped) {
            throw FirestoreError(FirestoreStatus::Unavailable, "The server is shutting down.");
        }
    }
    const int64_t sequence = m_store.lastSequenceLocked();
    int64_t time = m_store.lastCommitTimeLocked();
    if (time == 0) {
        time =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
    }
    const std::string token = encodeResumeToken(sequence);
    stream->push(line(json{{"targetChange", {{"targetChangeType", "ADD"}, {"targetIds", ids}}}}));

    std::optional<DocumentStore::Delta> delta;
    if (resumeToken && !stream->query().limit()) {
        if (const auto since = decodeResumeToken(*resumeToken)) {
            delta = m_store.changesSinceLocked(stream->query().collection(), *since);
        }
    }
    if (delta) {
        std::string chunk;
        for (const auto &document : delta->changed) {
            if (stream->query().matches(document)) {
                chunk += documentChange(document, targetId, false);
            } else {
                chunk += documentGone(document.relativePath(), targetId, "documentRemove", time);
            }
        }
        for (const auto &id : delta->deletedIds) {
            chunk += documentGone(stream->query().collection() + "/" + id, targetId, "documentDelete", time);
        }
        stream->push(std::move(chunk));
    } else {
        if (resumeToken) {
            stream->push(line(json{{"targetChange", {{"targetChangeType", "RESET"}, {"targetIds", ids}}}}));
        }
        pushFullSet(*stream, m_store.runQueryLocked(stream->query()));
    }
    stream->push(line(json{{"targetChange",
                            {{"targetChangeType", "CURRENT"},
                             {"targetIds", ids},
                             {"resumeToken", token},
                             {"readTime", ValueCodec::formatTimestamp(time)}}}}));
    stream->push(marker(sequence, time));
    std::lock_guard<std::mutex> guard(m_mutex);
    m_streams.insert(stream);
    return stream;
}

void ListenHub::close(const std::shared_ptr<ListenStream> &stream)
{
    stream->finish();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_streams.erase(stream);
}

void ListenHub::stop()
{
    std::set<std::shared_ptr<ListenStream>> streams;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopped = true;
        streams.swap(m_streams);
    }
    for (const auto &stream : streams) {
        stream->finish();
    }
}

size_t ListenHub::openStreams() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_streams.size();
}

void ListenHub::onCommit(int64_t sequence, int64_t commitTime, const std::vector<DocumentStore::Change> &changes)
{
    std::set<std::shared_ptr<ListenStream>> streams;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        streams = m_streams;
    }
    for (const auto &stream : streams) {
        const StructuredQuery &query = stream->query();
        const int32_t targetId = stream->targetId();
        std::string chunk;
        if (query.limit()) {
            // With a limit, a document leaving the window lets another one in,
            // so the window is read again and compared with what was sent.
            bool touched = false;
            for (const auto &change : changes) {
                touched = touched || (change.before && query.matches(*change.before)) ||
                          (change.after && query.matches(*change.after));
            }
            if (!touched) {
                continue;
            }
            std::map<std::string, int64_t> now;
            for (const auto &document : m_store.runQueryLocked(query)) {
                now[document.relativePath()] = document.updateTime;
                const auto it = stream->sent().find(document.relativePath());
                if (it == stream->sent().end() || it->second != document.updateTime) {
                    chunk += documentChange(document, targetId, false);
                }
            }
            for (const auto &[path, updateTime] : stream->sent()) {
                if (!now.contains(path)) {
                    chunk += documentGone(path, targetId, "documentRemove", commitTime);
                }
            }
            stream->sent() = std::move(now);
        } else {
            for (const auto &change : changes) {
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
        if (!chunk.empty()) {
            chunk += marker(sequence, commitTime);
            stream->push(std::move(chunk));
        }
    }
}

} // namespace quorvi::server
