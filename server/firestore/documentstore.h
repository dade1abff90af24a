#pragma once

#include "documentpath.h"
#include "documentwrite.h"
#include "storeddocument.h"
#include "structuredquery.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvi::server {

class Database;

// Documents in SQLite. Top-level scalar fields are also kept in an index
// table keyed by (collection, field, value), so equality and IN queries, and
// the per-user listen queries, read only the documents they return. Every
// commit gets a sequence number; documents remember the commit that last
// wrote them and deletions leave a marker (with the deleted document's owner),
// which lets a listener that resumes from a sequence number receive only what
// changed since. Markers older than the resume window are pruned; a resume
// from before the oldest kept marker cannot be answered with a delta.
class DocumentStore
{
public:
    class ReadView;
    struct WriteResult {
        std::optional<int64_t> updateTime;
        std::vector<nlohmann::json> transformResults;
    };
    struct CommitResult {
        int64_t sequence = 0;
        int64_t commitTime = 0;
        std::vector<WriteResult> writeResults;
        // For a commit of one write, the document it left (none for a delete).
        std::optional<StoredDocument> document;
    };
    struct Change {
        std::optional<StoredDocument> before;
        std::optional<StoredDocument> after;
    };
    struct Deletion {
        std::string id;
        // The "userId" string of the document when it was deleted, if it had one.
        std::optional<std::string> owner;
        bool operator==(const Deletion &) const = default;
    };
    struct Delta {
        std::vector<StoredDocument> changed;
        std::vector<Deletion> deleted;
    };
    // Called once per write with the document before it and the document the
    // write would leave (nullopt for none); throwing rejects the commit.
    using WriteCheck = std::function<void(const DocumentWrite &, const std::optional<StoredDocument> &before,
                                          const std::optional<StoredDocument> &after)>;
    // Called after each commit while the store is still locked, so
    // observers see commits one at a time and in order. It gets the changes
    // to keep; it should only hand them on, as every writer waits for it.
    using CommitObserver = std::function<void(int64_t sequence, int64_t commitTime, std::vector<Change> changes)>;

    static std::vector<std::string> migrations();

    explicit DocumentStore(Database &database);
    ~DocumentStore();
    DocumentStore(const DocumentStore &) = delete;
    DocumentStore &operator=(const DocumentStore &) = delete;

    void setCommitObserver(CommitObserver observer);

    // These two read through a view of their own (see openReadView) and never wait for the
    // store's lock: a long commit or query of one user holds up no other user's reads.
    std::optional<StoredDocument> get(const DocumentPath &path);
    std::vector<StoredDocument> runQuery(const StructuredQuery &query);
    // Applies all writes in order in one transaction, or none of them.
    // Throws FirestoreError for failed preconditions and checks, and INVALID_ARGUMENT when the
    // documents it reads and writes come to more than the bytes a commit may touch. The check
    // may be called more than once per write (when another commit changed a document it read,
    // the commit is worked out again); the last call is for what is committed.
    CommitResult commit(const std::vector<DocumentWrite> &writes, const WriteCheck &check = {});

    // The *Locked calls need lock() held; they let a caller read a result and
    // the sequence it belongs to with no commit in between.
    std::unique_lock<std::mutex> lock();
    std::vector<StoredDocument> runQueryLocked(const StructuredQuery &query);
    int64_t lastSequenceLocked() const { return m_lastSequence; }
    int64_t lastCommitTimeLocked() const { return m_lastTime; }
    // What changed in a collection after a sequence number; nullopt when the
    // store cannot tell (a sequence from the future or before its records).
    // With an owner, only documents whose "userId" is that owner, and only
    // their deletions: read through the owner's index entries, so the work
    // is the owner's documents, never the whole collection.
    std::optional<Delta> changesSinceLocked(const std::string &collection, int64_t sequence,
                                            const std::optional<std::string> &owner = std::nullopt);

    // A view of the store as of the last commit, read on a connection of its own, so reading
    // it (a whole vault, say) holds up no writer. Needs lock() held; the view may be read after
    // the lock is released, from one thread at a time.
    std::unique_ptr<ReadView> openReadViewLocked();
    // A view of whatever commit finished last, with its sequence and time as that commit
    // recorded them; needs no lock, so it never waits for a commit under way.
    std::unique_ptr<ReadView> openReadView();

    // Bytes of stored documents one commit may read and write together (default: 16 MiB):
    // what a commit does under the store's lock grows with them.
    void setMaxCommitBytes(size_t bytes) { m_maxCommitBytes = bytes; }
    static constexpr size_t kDefaultMaxCommitBytes = size_t(16) << 20;

    // Deletion markers older than this are pruned at the next commit (default: 7 days).
    void setResumeWindow(std::chrono::microseconds window);

    // How many stored documents have been read and decoded so far; shows that
    // indexed queries and listen deliveries read only what they need.
    uint64_t documentsRead() const { return m_documentsRead.load(); }
    // Called after each document read, on the reading thread: lets a test act in the middle of
    // a long read. Set it while nothing reads.
    void setReadObserver(std::function<void()> observer) { m_readObserver = std::move(observer); }

    // One SQLite connection with its prepared statements.
    struct Connection {
        sqlite3 *db = nullptr;
        std::map<std::string, sqlite3_stmt *> statements;
        bool owned = false;
        ~Connection();
    };

private:
    // A commit worked out, not yet stored: the documents as it found them and as it leaves
    // them, encoded, with times still to be settled when it goes in.
    struct Prepared {
        std::vector<std::string> order;
        std::map<std::string, std::optional<StoredDocument>> original;
        std::map<std::string, std::optional<StoredDocument>> current;
        std::vector<WriteResult> writeResults;
        std::optional<StoredDocument> single;
        int64_t time = 0;
        bool usesTime = false;
    };
    Prepared prepare(Connection &connection, const std::vector<DocumentWrite> &writes, const WriteCheck &check,
                     int64_t time);
    bool unchangedSinceLocked(const Prepared &prepared, int64_t seen);
    void reindexLongValuesLocked();
    void insertIndexRows(const StoredDocument &document);
    void deleteIndexRows(const StoredDocument &document);
    // Runs `sql` once for each of the document's index rows, bound as (collection, field, value, id).
    void forEachIndexRow(const char *sql, const StoredDocument &document);
    CommitResult applyLocked(Prepared prepared);
    sqlite3_stmt *statement(const char *sql) { return statement(m_main, sql); }
    sqlite3_stmt *statement(Connection &connection, const char *sql);
    std::optional<StoredDocument> load(const std::string &collection, const std::string &id)
    {
        return loadOn(m_main, collection, id);
    }
    std::optional<StoredDocument> loadOn(Connection &connection, const std::string &collection, const std::string &id);
    std::unique_ptr<Connection> takeReader();
    std::vector<StoredDocument> readDocuments(Connection &connection, sqlite3_stmt *stmt);
    std::vector<StoredDocument> runQueryOn(Connection &connection, const StructuredQuery &query);
    std::optional<Delta> changesSinceOn(Connection &connection, const std::string &collection, int64_t sequence,
                                        int64_t horizon, int64_t last, const std::optional<std::string> &owner);
    void store(const std::optional<StoredDocument> &before, const std::optional<StoredDocument> &after,
               int64_t sequence, int64_t time);
    void pruneDeletions(int64_t commitTime);
    int64_t nextCommitTime() const;
    void returnReader(std::unique_ptr<Connection> reader);

    Database &m_database;
    Connection m_main;
    CommitObserver m_observer;
    int64_t m_lastSequence = 0;
    int64_t m_lastTime = 0;
    int64_t m_deletionHorizon = 0;
    std::chrono::microseconds m_resumeWindow = std::chrono::hours(24 * 7);
    std::atomic<size_t> m_maxCommitBytes{kDefaultMaxCommitBytes};
    std::atomic<uint64_t> m_documentsRead{0};
    std::function<void()> m_readObserver;
    std::mutex m_readersMutex;
    std::vector<std::unique_ptr<Connection>> m_idleReaders;
};

class DocumentStore::ReadView
{
public:
    ~ReadView();
    ReadView(const ReadView &) = delete;
    ReadView &operator=(const ReadView &) = delete;

    // The commit this view shows, and its time.
    int64_t sequence() const { return m_sequence; }
    int64_t time() const { return m_time; }
    std::vector<StoredDocument> runQuery(const StructuredQuery &query);
    std::optional<StoredDocument> get(const DocumentPath &path);
    // As changesSinceLocked, as of this view.
    std::optional<Delta> changesSince(const std::string &collection, int64_t sequence,
                                      const std::optional<std::string> &owner = std::nullopt);
    // The ids in `collection` that start with `prefix`, of documents whose "userId" is `owner`,
    // greatest first, until `visit` returns false. Read from the owner's index entries alone:
    // no document is decoded, and other users' documents are never looked at.
    void forEachOwnedId(const std::string &collection, const std::string &owner, const std::string &prefix,
                        const std::function<bool(const std::string &id)> &visit);
    // Database pages this view has looked at since the last call (from SQLite's cache or the
    // file): shows that a read's work follows what it returns, not what others have stored.
    int64_t takePagesTouched();

private:
    friend class DocumentStore;
    ReadView(DocumentStore &store, std::unique_ptr<Connection> connection, int64_t sequence, int64_t time,
             int64_t horizon);

    DocumentStore &m_store;
    std::unique_ptr<Connection> m_connection;
    int64_t m_sequence;
    int64_t m_time;
    int64_t m_horizon;
};

} // namespace quorvi::server
