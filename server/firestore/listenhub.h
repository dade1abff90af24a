#pragma once

#include "documentstore.h"
#include "listenstream.h"
#include "structuredquery.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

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
    // CURRENT, marker; or, when resuming, what changed since the token or a
    // RESET with the full set). Nothing commits between the read and the
    // registration.
    std::shared_ptr<ListenStream> open(StructuredQuery query, int32_t targetId,
                                       const std::optional<std::string> &resumeToken);
    void close(const std::shared_ptr<ListenStream> &stream);
    // Ends every open stream and refuses new ones; for shutdown.
    void stop();
    size_t openStreams() const;

    static std::string encodeResumeToken(int64_t sequence);
    static std::optional<int64_t> decodeResumeToken(const std::string &token);

private:
    void onCommit(int64_t sequence, int64_t commitTime, const std::vector<DocumentStore::Change> &changes);
    std::string marker(int64_t sequence, int64_t time) const;
    std::string documentChange(const StoredDocument &document, int32_t targetId, bool removed) const;
    std::string documentGone(const std::string &relativePath, int32_t targetId, const char *kind, int64_t time) const;
    void pushFullSet(ListenStream &stream, const std::vector<StoredDocument> &documents);

    DocumentStore &m_store;
    std::string m_root;
    mutable std::mutex m_mutex;
    std::set<std::shared_ptr<ListenStream>> m_streams;
    bool m_stopped = false;
};

} // namespace quorvi::server
