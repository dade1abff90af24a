/*
 * Keeps JSON documents in SQLite and gives each commit a sequence number and a time, both rising.
 * prepare works out the writes, normally on a read-only snapshot, and applyLocked stores them in
 * one transaction on the main connection. The database mutex guards that connection and the
 * counters in memory; methods ending in Locked expect the caller to hold it. Ordinary reads go
 * through a ReadView on a pooled connection and do not take that mutex. Commits keep documents, an
 * index of their top-level values and deletion markers in step, so that a listener's delta can be
 * read from them.
 */
#include "documentstore.h"

#include "common/database.h"
#include "firestoreerror.h"
#include "valuecodec.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

namespace quorvi::server {

using nlohmann::json;

namespace {

constexpr size_t kMaxDocumentBytes = 1024 * 1024;

// As the hosted service words it.
FirestoreError transactionTooBig()
{
    return invalidArgument("Transaction too big. Decrease transaction size.");
}

// Resets a cached statement however the caller leaves, so it can be reused.
class StatementUse
{
public:
    explicit StatementUse(sqlite3_stmt *stmt)
        : m_stmt(stmt)
    {}
    // The reset alone would keep the old bindings. Clearing them matters to forEachOwnedId, which
    // may leave a parameter unbound and counts on it being NULL.
    ~StatementUse()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    StatementUse(const StatementUse &) = delete;
    StatementUse &operator=(const StatementUse &) = delete;

private:
    sqlite3_stmt *m_stmt;
};

FirestoreError storageError(sqlite3 *db)
{
    return FirestoreError(FirestoreStatus::Internal, std::string("storage error: ") + sqlite3_errmsg(db));
}

// SQLITE_TRANSIENT makes SQLite copy the text at once, so callers can pass temporaries such as
// path.collection() that are gone before the statement is stepped.
void bindText(sqlite3_stmt *stmt, int index, const std::string &text)
{
    sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

// The text is fetched before its size, since a conversion to UTF-8 can change the byte count. NULL
// comes back as an empty string; a caller that must tell the two apart tests the column type
// first, as changesSinceOn does.
std::string columnText(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, size_t(sqlite3_column_bytes(stmt, column))) : std::string();
}

// JSON numbers have no form for NaN or the infinities, and the JSON library would dump them as
// null, so these travel as strings in the proto3 JSON spelling.
json doubleValue(double d)
{
    if (std::isnan(d)) {
        return json{{"doubleValue", "NaN"}};
    }
    if (std::isinf(d)) {
        return json{{"doubleValue", d > 0 ? "Infinity" : "-Infinity"}};
    }
    return json{{"doubleValue", d}};
}

// A field that is missing or holds no number takes the operand itself, so incrementing a string by
// 3 leaves 3. Two integers give an integer; with a double on either side the sum is a double, so 5
// plus 2.5 gives 7.5. The operand must already be a number.
json increment(const json *current, const json &operand)
{
    const auto currentInt = current ? ValueCodec::integerOf(*current) : std::nullopt;
    const auto currentDouble = current ? ValueCodec::doubleOf(*current) : std::nullopt;
    if (!currentInt && !currentDouble) {
        return operand;
    }
    const auto operandInt = ValueCodec::integerOf(operand);
    if (currentInt && operandInt) {
        int64_t sum = 0;
        // Overflow clamps instead of wrapping: 9223372036854775807 plus 1 stays
        // 9223372036854775807. Integers overflow only when both have the same sign, so the
        // operand's sign tells which end to clamp to.
        if (__builtin_add_overflow(*currentInt, *operandInt, &sum)) {
            sum = *operandInt > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        }
        return json{{"integerValue", std::to_string(sum)}};
    }
    const double a = currentInt ? double(*currentInt) : *currentDouble;
    const double b = operandInt ? double(*operandInt) : *ValueCodec::doubleOf(operand);
    return doubleValue(a + b);
}

// Gives a name and key for each top-level field whose value has an index key; nested fields get no
// entry of their own. Insertion and removal both compute their rows here, so a change to how keys
// are made leaves old rows that deletion cannot find, unless the index is rewritten as well.
std::vector<std::pair<std::string, std::string>> indexEntries(const StoredDocument &document)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &[name, value] : document.fields.items()) {
        if (auto key = ValueCodec::indexKey(value)) {
            out.emplace_back(name, std::move(*key));
        }
    }
    return out;
}

// {"userId": {"stringValue": "u1"}} yields "u1"; a missing field or a value of another type yields
// nullopt. The deletion marker stores this plain text, not an index key, and changesSinceOn
// compares it in the same form.
std::optional<std::string> ownerOf(const StoredDocument &document)
{
    const auto it = document.fields.find("userId");
    if (it == document.fields.end() || !it->is_object()) {
        return std::nullopt;
    }
    const auto value = it->find("stringValue");
    if (value == it->end() || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Later scripts alter and copy what earlier ones created, so their order matters and new steps
// belong at the end. The three fs_meta rows seeded first must exist, because commits update them
// and do not insert them.
std::vector<std::string> DocumentStore::migrations()
{
    return {
        R"sql(
CREATE TABLE fs_documents(
  collection TEXT NOT NULL,
  id TEXT NOT NULL,
  fields TEXT NOT NULL,
  create_time INTEGER NOT NULL,
  update_time INTEGER NOT NULL,
  update_seq INTEGER NOT NULL,
  PRIMARY KEY (collection, id)) WITHOUT ROWID;
CREATE INDEX fs_documents_by_seq ON fs_documents(collection, update_seq);
CREATE TABLE fs_field_index(
  collection TEXT NOT NULL,
  field TEXT NOT NULL,
  value TEXT NOT NULL,
  id TEXT NOT NULL,
  PRIMARY KEY (collection, field, value, id)) WITHOUT ROWID;
CREATE TABLE fs_deletions(
  collection TEXT NOT NULL,
  id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (collection, id)) WITHOUT ROWID;
CREATE INDEX fs_deletions_by_seq ON fs_deletions(collection, seq);
CREATE TABLE fs_meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO fs_meta(key, value) VALUES ('last_seq', 0), ('last_time', 0), ('deletion_horizon', 0);
)sql",
        // Deletion markers keep who owned the document, so a resuming listener hears only of
        // deletions it may know about, and when, so old ones can be pruned. Markers written
        // before carry no owner: they are dropped, and resumes from before this point get a
        // full reset.
        R"sql(
ALTER TABLE fs_deletions ADD COLUMN owner TEXT;
ALTER TABLE fs_deletions ADD COLUMN time INTEGER NOT NULL DEFAULT 0;
CREATE INDEX fs_deletions_by_time ON fs_deletions(time);
DELETE FROM fs_deletions;
UPDATE fs_meta SET value = (SELECT value FROM fs_meta WHERE key = 'last_seq') WHERE key = 'deletion_horizon';
)sql",
        // A resume reads one owner's deletions, not everyone's.
        R"sql(
CREATE INDEX fs_deletions_by_owner ON fs_deletions(collection, owner, seq);
)sql",
        // Documents move to a table with row ids: a table without them keeps whole rows in its
        // search tree, and SQLite reads a long row whole each time a search passes it, so one
        // user's large documents slowed every other user's reads and writes. Index rows of long
        // values are written again under their bounded key when the store opens.
        R"sql(
CREATE TABLE fs_documents_rows(
  collection TEXT NOT NULL,
  id TEXT NOT NULL,
  fields TEXT NOT NULL,
  create_time INTEGER NOT NULL,
  update_time INTEGER NOT NULL,
  update_seq INTEGER NOT NULL,
  UNIQUE (collection, id));
INSERT INTO fs_documents_rows(collection, id, fields, create_time, update_time, update_seq)
  SELECT collection, id, fields, create_time, update_time, update_seq FROM fs_documents;
DROP TABLE fs_documents;
ALTER TABLE fs_documents_rows RENAME TO fs_documents;
CREATE INDEX fs_documents_by_seq ON fs_documents(collection, update_seq);
DELETE FROM fs_field_index WHERE length(CAST(value AS BLOB)) > 200;
INSERT INTO fs_meta(key, value) VALUES ('reindex_long_values', 1);
)sql",
    };
}

// takeReader marks its handles as owned, so they are closed here, also after a failed open, which
// still needs a close. The main handle is borrowed from the Database.
DocumentStore::Connection::~Connection()
{
    for (auto &[sql, stmt] : statements) {
        sqlite3_finalize(stmt);
    }
    if (owned) {
        sqlite3_close_v2(db);
    }
}

// Takes up the counters where the last commit left them, so sequences and times go on rising
// across restarts. A pending index rebuild runs before the constructor returns, so no query meets
// an index that lacks the rows the migration deleted.
DocumentStore::DocumentStore(Database &database)
    : m_database(database)
{
    m_main.db = m_database.handle();
    auto guard = lock();
    bool reindex = false;
    {
        sqlite3_stmt *stmt = statement("SELECT key, value FROM fs_meta");
        StatementUse use(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const std::string key = columnText(stmt, 0);
            const int64_t value = sqlite3_column_int64(stmt, 1);
            if (key == "last_seq") {
                m_lastSequence = value;
            } else if (key == "last_time") {
                m_lastTime = value;
            } else if (key == "deletion_horizon") {
                m_deletionHorizon = value;
            } else if (key == "reindex_long_values") {
                reindex = true;
            }
        }
    }
    if (reindex) {
        reindexLongValuesLocked();
    }
}

// Writes again the index rows the last migration removed. The marker row goes in the same
// transaction as the inserts, so a failure part way leaves it in place and the whole work is
// repeated at the next start.
void DocumentStore::reindexLongValuesLocked()
{
    // Only a document with a field longer than an index key can have had a long key.
    m_database.exec("BEGIN IMMEDIATE");
    try {
        // The cast makes length count bytes, where text would be counted in characters. Testing
        // the whole fields text may pick documents without a long value, which costs time but adds
        // no wrong rows.
        sqlite3_stmt *documents = statement("SELECT collection, id, fields, create_time, update_time, update_seq "
                                            "FROM fs_documents WHERE length(CAST(fields AS BLOB)) > ?1");
        StatementUse use(documents);
        sqlite3_bind_int64(documents, 1, int64_t(ValueCodec::kMaxIndexKeyBytes));
        for (const auto &document : readDocuments(m_main, documents)) {
            insertIndexRows(document);
        }
        m_database.exec("DELETE FROM fs_meta WHERE key = 'reindex_long_values'");
        m_database.exec("COMMIT");
    } catch (...) {
        m_database.exec("ROLLBACK");
        throw;
    }
}

void DocumentStore::insertIndexRows(const StoredDocument &document)
{
    // OR IGNORE lets the rebuild run over documents whose short values still have their rows.
    forEachIndexRow("INSERT OR IGNORE INTO fs_field_index(collection, field, value, id) VALUES (?1, ?2, ?3, ?4)",
                    document);
}

// Expects the version as stored, since rows are found by its keys; given the new version, changed
// values would leave their old rows behind.
void DocumentStore::deleteIndexRows(const StoredDocument &document)
{
    forEachIndexRow("DELETE FROM fs_field_index WHERE collection = ?1 AND field = ?2 AND value = ?3 AND id = ?4",
                    document);
}

// Both callers' statements number their parameters alike: collection, field, key, id. The
// StatementUse sits inside the loop because SQLite refuses new bindings on a stepped statement
// until it is reset.
void DocumentStore::forEachIndexRow(const char *sql, const StoredDocument &document)
{
    sqlite3_stmt *stmt = statement(sql);
    for (const auto &[field, key] : indexEntries(document)) {
        StatementUse use(stmt);
        bindText(stmt, 1, document.collection);
        bindText(stmt, 2, field);
        bindText(stmt, 3, key);
        bindText(stmt, 4, document.id);
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            throw storageError(m_database.handle());
        }
    }
}

// The statements belong to this store but the handle to the Database, so they are finalized here
// under the mutex. Clearing the map keeps Connection's destructor from finalizing them a second
// time.
DocumentStore::~DocumentStore()
{
    auto guard = lock();
    for (auto &[sql, stmt] : m_main.statements) {
        sqlite3_finalize(stmt);
    }
    m_main.statements.clear();
}

void DocumentStore::setResumeWindow(std::chrono::microseconds window)
{
    auto guard = lock();
    m_resumeWindow = window;
}

void DocumentStore::setCommitObserver(CommitObserver observer)
{
    auto guard = lock();
    m_observer = std::move(observer);
}

// The mutex is the Database's own and not recursive: a thread holding the guard may call the
// Locked methods but must not call commit or lock again.
std::unique_lock<std::mutex> DocumentStore::lock()
{
    return std::unique_lock<std::mutex>(m_database.mutex());
}

// Prepares an SQL text on first use and then hands out the same statement for that connection. Two
// uses of one text share cursor and bindings, so the first must be finished before the second
// starts.
sqlite3_stmt *DocumentStore::statement(Connection &connection, const char *sql)
{
    const auto it = connection.statements.find(sql);
    if (it != connection.statements.end()) {
        return it->second;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(connection.db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        throw storageError(connection.db);
    }
    connection.statements.emplace(sql, stmt);
    return stmt;
}

// Expects collection, id, fields, create_time, update_time and update_seq in that order, with the
// parameters already bound. It gathers all rows in memory before returning, so callers can reset
// or reuse the statement straight away.
std::vector<StoredDocument> DocumentStore::readDocuments(Connection &connection, sqlite3_stmt *stmt)
{
    std::vector<StoredDocument> out;
    while (true) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            break;
        }
        if (rc != SQLITE_ROW) {
            throw storageError(connection.db);
        }
        StoredDocument document;
        document.collection = columnText(stmt, 0);
        document.id = columnText(stmt, 1);
        const auto *text = static_cast<const char *>(sqlite3_column_blob(stmt, 2));
        document.storedBytes = size_t(sqlite3_column_bytes(stmt, 2));
        document.fields = json::parse(text, text + document.storedBytes);
        document.createTime = sqlite3_column_int64(stmt, 3);
        document.updateTime = sqlite3_column_int64(stmt, 4);
        document.updateSeq = sqlite3_column_int64(stmt, 5);
        out.push_back(std::move(document));
        ++m_documentsRead;
        if (m_readObserver) {
            m_readObserver();
        }
    }
    return out;
}

std::optional<StoredDocument> DocumentStore::loadOn(Connection &connection, const std::string &collection,
                                                    const std::string &id)
{
    sqlite3_stmt *stmt = statement(connection, "SELECT collection, id, fields, create_time, update_time, update_seq "
                                               "FROM fs_documents WHERE collection = ?1 AND id = ?2");
    StatementUse use(stmt);
    bindText(stmt, 1, collection);
    bindText(stmt, 2, id);
    auto documents = readDocuments(connection, stmt);
    if (documents.empty()) {
        return std::nullopt;
    }
    return std::move(documents.front());
}

// The temporary view lasts until the end of the full expression, then its reader goes back to the
// pool. Two calls in a row may see different commits; a caller that needs one state across reads
// keeps a ReadView.
std::optional<StoredDocument> DocumentStore::get(const DocumentPath &path)
{
    return openReadView()->get(path);
}

std::vector<StoredDocument> DocumentStore::runQuery(const StructuredQuery &query)
{
    return openReadView()->runQuery(query);
}

std::vector<StoredDocument> DocumentStore::runQueryLocked(const StructuredQuery &query)
{
    return runQueryOn(m_main, query);
}

// Gathers candidates by a direct lookup when the query pins an id, through the index when a filter
// allows it, else from the whole collection. At most one filter and the owner narrow them, so
// every path ends in query.apply, which is left to deal with the rest of the query.
std::vector<StoredDocument> DocumentStore::runQueryOn(Connection &connection, const StructuredQuery &query)
{
    if (const auto id = query.pinnedId()) {
        std::vector<StoredDocument> candidates;
        if (auto document = loadOn(connection, query.collection(), *id)) {
            candidates.push_back(std::move(*document));
        }
        return query.apply(std::move(candidates));
    }
    // Pick one indexed filter to read candidates through: an IN list is
    // usually the narrowest, then any equality; without one, read the
    // whole collection.
    const StructuredQuery::Filter *chosen = nullptr;
    // The index holds whole top-level fields, and a value without a key has no row. One such value
    // in an IN list rules the filter out, since documents matching it would be missed. The first
    // usable filter is taken, but the first usable IN replaces an equality: of status = "a" and
    // lang IN ["de", "fr"], lang is chosen.
    for (const auto &filter : query.filters()) {
        if (!filter.field.isTopLevel() || filter.field.isDocumentName()) {
            continue;
        }
        bool indexable = true;
        for (const auto &value : filter.values) {
            indexable = indexable && ValueCodec::indexKey(value).has_value();
        }
        if (indexable && (chosen == nullptr || (filter.isIn && !chosen->isIn))) {
            chosen = &filter;
        }
    }
    // Every query a user may run pins userId to that user. Candidates found through another
    // filter are then taken only where the owner's index entry says they are the caller's: a
    // filter on a value all users share reads index rows, never other users' documents.
    const json *owner = query.equalityOn("userId");
    const auto ownerKey = owner ? ValueCodec::indexKey(*owner) : std::nullopt;
    const bool byOwnerToo = chosen != nullptr && ownerKey && chosen->field.segments().front() != "userId";
    std::vector<StoredDocument> candidates;
    if (chosen == nullptr) {
        sqlite3_stmt *stmt = statement(connection, "SELECT collection, id, fields, create_time, update_time, "
                                                   "update_seq FROM fs_documents WHERE collection = ?1");
        StatementUse use(stmt);
        bindText(stmt, 1, query.collection());
        candidates = readDocuments(connection, stmt);
    } else {
        sqlite3_stmt *stmt =
            byOwnerToo ? statement(connection,
                                   "SELECT d.collection, d.id, d.fields, d.create_time, d.update_time, d.update_seq "
                                   "FROM fs_field_index i JOIN fs_field_index u ON u.collection = i.collection AND "
                                   "u.field = 'userId' AND u.value = ?4 AND u.id = i.id JOIN fs_documents d ON "
                                   "d.collection = i.collection AND d.id = i.id "
                                   "WHERE i.collection = ?1 AND i.field = ?2 AND i.value = ?3")
                       : statement(connection,
                                   "SELECT d.collection, d.id, d.fields, d.create_time, d.update_time, d.update_seq "
                                   "FROM fs_field_index i JOIN fs_documents d ON d.collection = i.collection AND "
                                   "d.id = i.id WHERE i.collection = ?1 AND i.field = ?2 AND i.value = ?3");
        // Equal values in the list give equal keys, and the set reads each key once. A document
        // has at most one row per field, so different keys do not bring it in twice.
        std::set<std::string> keys;
        for (const auto &value : chosen->values) {
            keys.insert(*ValueCodec::indexKey(value));
        }
        for (const auto &key : keys) {
            StatementUse use(stmt);
            bindText(stmt, 1, query.collection());
            bindText(stmt, 2, chosen->field.segments().front());
            bindText(stmt, 3, key);
            if (byOwnerToo) {
                bindText(stmt, 4, *ownerKey);
            }
            auto found = readDocuments(connection, stmt);
            std::move(found.begin(), found.end(), std::back_inserter(candidates));
        }
    }
    return query.apply(std::move(candidates));
}

// Gives a time later than the last commit even if the clock stalls or steps back: with the last at
// 1000 and the clock at 990 it gives 1001. It reads m_lastTime, so the caller holds the mutex.
int64_t DocumentStore::nextCommitTime() const
{
    return std::max(nowMicros(), m_lastTime + 1);
}

// Moves one document from its state before the commit to its state after, inside applyLocked's
// transaction. Both present means an update, only after a creation, only before a deletion.
// Several writes to one document arrive here as one step, so versions in between are not stored.
void DocumentStore::store(const std::optional<StoredDocument> &before, const std::optional<StoredDocument> &after,
                          int64_t sequence, int64_t time)
{
    sqlite3 *db = m_database.handle();
    // Old index rows go before the new ones are added; the other way round, rows of unchanged
    // values would be deleted again.
    if (before)
        deleteIndexRows(*before);
    if (after) {
        {
            sqlite3_stmt *stmt = statement("INSERT OR REPLACE INTO fs_documents(collection, id, fields, create_time, "
                                           "update_time, update_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            StatementUse use(stmt);
            bindText(stmt, 1, after->collection);
            bindText(stmt, 2, after->id);
            // SQLITE_STATIC saves copying up to 1 MiB. It holds because after keeps the string
            // alive until the StatementUse clears the bindings at the end of this block.
            if (after->encodedFields) {
                sqlite3_bind_text(stmt, 3, after->encodedFields->data(), int(after->encodedFields->size()),
                                  SQLITE_STATIC);
            } else {
                bindText(stmt, 3, after->fields.dump());
            }
            sqlite3_bind_int64(stmt, 4, after->createTime);
            sqlite3_bind_int64(stmt, 5, after->updateTime);
            sqlite3_bind_int64(stmt, 6, sequence);
            if (sqlite3_step(stmt) != SQLITE_DONE) {
                throw storageError(db);
            }
        }
        insertIndexRows(*after);
        // A document that comes back must lose its marker, or a delta would report it as both
        // changed and deleted. An existing document has no marker, so updates skip this.
        if (!before) {
            sqlite3_stmt *forget = statement("DELETE FROM fs_deletions WHERE collection = ?1 AND id = ?2");
            StatementUse use(forget);
            bindText(forget, 1, after->collection);
            bindText(forget, 2, after->id);
            if (sqlite3_step(forget) != SQLITE_DONE) {
                throw storageError(db);
            }
        }
    } else if (before) {
        {
            sqlite3_stmt *stmt = statement("DELETE FROM fs_documents WHERE collection = ?1 AND id = ?2");
            StatementUse use(stmt);
            bindText(stmt, 1, before->collection);
            bindText(stmt, 2, before->id);
            if (sqlite3_step(stmt) != SQLITE_DONE) {
                throw storageError(db);
            }
        }
        sqlite3_stmt *stmt = statement("INSERT OR REPLACE INTO fs_deletions(collection, id, seq, owner, time) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5)");
        StatementUse use(stmt);
        bindText(stmt, 1, before->collection);
        bindText(stmt, 2, before->id);
        sqlite3_bind_int64(stmt, 3, sequence);
        // The owner comes from the version being deleted, the last place it is known. NULL stands
        // for none, and a delta filtered by owner does not match it.
        if (const auto owner = ownerOf(*before)) {
            bindText(stmt, 4, *owner);
        } else {
            sqlite3_bind_null(stmt, 4);
        }
        sqlite3_bind_int64(stmt, 5, time);
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            throw storageError(db);
        }
    }
}

// Drops markers older than the resume window and raises the horizon to the newest of them.
// Deletion goes by sequence so that one number marks the limit: if the newest expired marker has
// sequence 40, all up to 40 go, and a resume from 40 or later still gets a delta. With nothing
// expired, max gives NULL, which reads as 0 and ends the work.
void DocumentStore::pruneDeletions(int64_t commitTime)
{
    const int64_t cutoff = commitTime - m_resumeWindow.count();
    int64_t newest = 0;
    {
        sqlite3_stmt *stmt = statement("SELECT max(seq) FROM fs_deletions WHERE time < ?1");
        StatementUse use(stmt);
        sqlite3_bind_int64(stmt, 1, cutoff);
        if (sqlite3_step(stmt) != SQLITE_ROW) {
            throw storageError(m_main.db);
        }
        newest = sqlite3_column_int64(stmt, 0);
    }
    if (newest <= m_deletionHorizon) {
        return;
    }
    // Everything up to the newest expired marker goes, and with it the ability to answer a
    // resume from before it with a delta.
    for (const char *sql :
         {"DELETE FROM fs_deletions WHERE seq <= ?1", "UPDATE fs_meta SET value = ?1 WHERE key = 'deletion_horizon'"}) {
        // m_deletionHorizon is left alone here, since a rollback would leave it ahead of the
        // table; applyLocked reads it back after COMMIT.
        sqlite3_stmt *stmt = statement(sql);
        StatementUse use(stmt);
        sqlite3_bind_int64(stmt, 1, newest);
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            throw storageError(m_main.db);
        }
    }
}

// Works out the results of all writes without storing anything, so the outcome can be thrown away
// and computed again. Writes apply in order, and a later write to the same document sees the
// earlier one's result. A failure throws and abandons the whole commit. The time is provisional:
// applyLocked may replace it unless usesTime is set.
DocumentStore::Prepared DocumentStore::prepare(Connection &connection, const std::vector<DocumentWrite> &writes,
                                               const WriteCheck &check, int64_t time)
{
    Prepared out;
    out.time = time;
    // The state as this commit sees it, write by write; `original` keeps what was stored
    // before the commit for the index update, the conflict check and the observers.
    size_t loadedBytes = 0;
    for (const DocumentWrite &write : writes) {
        const std::string key = write.path.relative();
        // Each document is loaded once, at its first write; order keeps that sequence for storing
        // and for the observer.
        if (!out.current.contains(key)) {
            auto loaded = loadOn(connection, write.path.collection(), write.path.id());
            if (loaded) {
                loadedBytes += loaded->storedBytes;
                if (loadedBytes > m_maxCommitBytes) {
                    throw transactionTooBig();
                }
            }
            out.current[key] = loaded;
            out.original[key] = std::move(loaded);
            out.order.push_back(key);
        }
        const std::optional<StoredDocument> &before = out.current[key];
        WriteResult writeResult;
        std::optional<StoredDocument> after;
        if (write.kind == DocumentWrite::Kind::Update) {
            StoredDocument document;
            if (before) {
                document = *before;
                // An earlier write in this commit may have left its encoding on the document. It
                // would be stale after the changes below, and store would write it in place of the
                // new fields.
                document.encodedFields.reset();
            } else {
                document.collection = write.path.collection();
                document.id = write.path.id();
                document.createTime = time;
            }
            if (write.mask) {
                // A masked path with a value is set, one without is removed, and the rest stays.
                // With {a: 1, b: 2, c: 3} stored, a mask of a and b, and fields {a: 9}, the result
                // is {a: 9, c: 3}.
                for (const FieldPath &path : *write.mask) {
                    if (const json *value = path.find(write.fields)) {
                        path.set(document.fields, *value);
                    } else {
                        path.erase(document.fields);
                    }
                }
            } else {
                document.fields = write.fields;
            }
            // Transforms run after the plain fields and in order, so an increment counts from the
            // value just written and two increments of one field add up. A request time is
            // formatted into the fields here, which is why usesTime then binds the commit to this
            // time.
            for (const auto &transform : write.transforms) {
                out.usesTime = out.usesTime || transform.kind == DocumentWrite::Transform::Kind::RequestTime;
                json value = transform.kind == DocumentWrite::Transform::Kind::Increment
                                 ? increment(transform.field.find(document.fields), transform.operand)
                                 : json{{"timestampValue", ValueCodec::formatTimestamp(time)}};
                transform.field.set(document.fields, value);
                writeResult.transformResults.push_back(std::move(value));
            }
            document.updateTime = time;
            writeResult.updateTime = time;
            after = std::move(document);
        }
        // The check comes first: what a precondition or a size limit says about a document is
        // for those who may reach it, or they could probe other users' documents with it.
        if (check) {
            check(write, before, after);
        }
        const auto &pre = write.precondition;
        if (pre.exists && *pre.exists && !before) {
            throw FirestoreError(FirestoreStatus::NotFound, "No document to update: " + key);
        }
        if (pre.exists && !*pre.exists && before) {
            throw FirestoreError(FirestoreStatus::AlreadyExists, "Document already exists: " + key);
        }
        // A missing document fails this precondition too, as it has no time to match.
        if (pre.updateTime && (!before || before->updateTime != *pre.updateTime)) {
            throw FirestoreError(FirestoreStatus::FailedPrecondition,
                                 "The document's update time does not match the precondition: " + key);
        }
        if (after) {
            auto encoded = std::make_shared<const std::string>(after->fields.dump());
            if (encoded->size() > kMaxDocumentBytes) {
                throw invalidArgument("document would be larger than 1 MiB: " + key);
            }
            after->encodedFields = std::move(encoded);
        }
        out.current[key] = std::move(after);
        out.writeResults.push_back(std::move(writeResult));
    }
    // Only the final version of each document counts as written, on top of what was loaded: 300 KB
    // rewritten as 310 KB counts 610 KB. Each document left in current came out of a write above,
    // so its encoding is set.
    size_t writtenBytes = 0;
    for (const auto &[key, document] : out.current) {
        writtenBytes += document ? document->encodedFields->size() : 0;
    }
    if (loadedBytes + writtenBytes > m_maxCommitBytes) {
        throw transactionTooBig();
    }
    // A copy, so that it can be returned to the caller while the one in the map goes to the
    // observer. It is empty after a deletion.
    if (writes.size() == 1) {
        out.single = out.current.begin()->second;
    }
    return out;
}

// Tells whether the documents prepare read are still as they were. Comparing update_seq is enough,
// because each stored version carries the sequence of its commit.
bool DocumentStore::unchangedSinceLocked(const Prepared &prepared, int64_t seen)
{
    if (seen == m_lastSequence) {
        return true;
    }
    // Another commit came in between: this one stands only if none of its documents moved.
    sqlite3_stmt *stmt = statement("SELECT update_seq FROM fs_documents WHERE collection = ?1 AND id = ?2");
    return std::ranges::all_of(prepared.original, [&](const auto &entry) {
        const auto &[key, original] = entry;
        const DocumentPath path = DocumentPath::parseDocument(key);
        StatementUse use(stmt);
        bindText(stmt, 1, path.collection());
        bindText(stmt, 2, path.id());
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            throw storageError(m_main.db);
        }
        // For a document loaded at sequence 12, finding 15 or no row is a conflict. Deletion and
        // re-creation shows as well, since the new row has a higher sequence; absent then and
        // absent now counts as unchanged.
        const std::optional<int64_t> now =
            rc == SQLITE_ROW ? std::optional<int64_t>(sqlite3_column_int64(stmt, 0)) : std::nullopt;
        const std::optional<int64_t> then = original ? std::optional<int64_t>(original->updateSeq) : std::nullopt;
        return now == then;
    });
}

// The check may run up to five times for one write, four times on views and once under the mutex,
// so it must bear repetition and must not take the mutex itself. An error from prepare ends the
// commit and is not retried.
DocumentStore::CommitResult DocumentStore::commit(const std::vector<DocumentWrite> &writes, const WriteCheck &check)
{
    // Loading, merging and encoding the documents is the costly part and is done on a view of
    // the store, with no lock held: one account's large commit holds up no other user's
    // writes or listen opens. Under the lock, the documents it read are checked to be as the
    // view showed them, and the results go in; if another commit changed one meanwhile, the
    // work is done again on a newer view. After a few such rounds it is done under the lock,
    // bounded by the size a commit may touch, so a commit always ends.
    constexpr int kOptimisticRounds = 4;
    for (int round = 0; round < kOptimisticRounds; ++round) {
        Prepared prepared;
        int64_t seen = 0;
        {
            // This block ends the view before the lock is taken, so no snapshot or reader is held
            // while waiting.
            auto view = openReadView();
            seen = view->sequence();
            // The provisional time is later than every commit in the view, so no loaded document
            // has it as its creation time; applyLocked relies on that to recognise documents
            // created here.
            prepared = prepare(*view->m_connection, writes, check, std::max(nowMicros(), view->time() + 1));
        }
        auto guard = lock();
        // A commit that wrote its own time into fields keeps it, and must come after the last.
        if ((prepared.usesTime && prepared.time <= m_lastTime) || !unchangedSinceLocked(prepared, seen)) {
            continue;
        }
        return applyLocked(std::move(prepared));
    }
    auto guard = lock();
    // The mutex is held from reading to storing, so nothing can change in between and no conflict
    // check is needed.
    return applyLocked(prepare(m_main, writes, check, nextCommitTime()));
}

// Puts the final time and sequence into the documents, then stores rows, pruning and counters in
// one transaction. The members change and the observer is called after COMMIT; an error before
// that rolls back and leaves the members as they were.
DocumentStore::CommitResult DocumentStore::applyLocked(Prepared prepared)
{
    CommitResult result;
    result.sequence = m_lastSequence + 1;
    result.commitTime = prepared.usesTime ? prepared.time : nextCommitTime();
    const int64_t provisional = prepared.time;
    // Times written into fields were checked to stand; the others are this commit's own,
    // later than any before it.
    const auto stamp = [&](StoredDocument &document) {
        // A creation time equal to the provisional one marks a document created in this commit;
        // older documents keep theirs.
        if (document.createTime == provisional) {
            document.createTime = result.commitTime;
        }
        document.updateTime = result.commitTime;
        document.updateSeq = result.sequence;
    };
    for (auto &[key, document] : prepared.current) {
        if (document) {
            stamp(*document);
        }
    }
    if (prepared.single) {
        stamp(*prepared.single);
        result.document = std::move(prepared.single);
    }
    for (auto &writeResult : prepared.writeResults) {
        if (writeResult.updateTime) {
            writeResult.updateTime = result.commitTime;
        }
    }
    result.writeResults = std::move(prepared.writeResults);

    sqlite3 *db = m_database.handle();
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw storageError(db);
    }
    try {
        // A document absent before and after, because it never existed or was created and deleted
        // in this commit, leaves no row, marker or change. The commit still uses up a sequence
        // number.
        for (const std::string &key : prepared.order) {
            if (prepared.original[key] || prepared.current[key]) {
                store(prepared.original[key], prepared.current[key], result.sequence, result.commitTime);
            }
        }
        // Pruning shares the transaction, so a reader's snapshot shows the markers together with
        // the horizon that belongs to them.
        pruneDeletions(result.commitTime);
        sqlite3_stmt *meta = statement("UPDATE fs_meta SET value = ?2 WHERE key = ?1");
        for (const auto &[name, value] :
             {std::pair<std::string, int64_t>{"last_seq", result.sequence}, {"last_time", result.commitTime}}) {
            StatementUse use(meta);
            bindText(meta, 1, name);
            sqlite3_bind_int64(meta, 2, value);
            if (sqlite3_step(meta) != SQLITE_DONE) {
                throw storageError(db);
            }
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw storageError(db);
        }
    } catch (...) {
        // Some errors, such as a full disk, can make SQLite roll back by itself; autocommit is
        // then on again and a second ROLLBACK would fail.
        if (!sqlite3_get_autocommit(db)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
    }
    // Raised only after COMMIT, so that a failed commit leaves its sequence to the next one.
    m_lastSequence = result.sequence;
    m_lastTime = result.commitTime;
    {
        sqlite3_stmt *stmt = statement("SELECT value FROM fs_meta WHERE key = 'deletion_horizon'");
        StatementUse use(stmt);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            m_deletionHorizon = sqlite3_column_int64(stmt, 0);
        }
    }
    // Runs with the mutex still held, so the observer hears of commits in sequence order, with one
    // change per document however many writes touched it. It must not commit or take the lock
    // itself.
    if (m_observer) {
        std::vector<Change> changes;
        for (const std::string &key : prepared.order) {
            if (prepared.original[key] || prepared.current[key]) {
                changes.push_back(Change{std::move(prepared.original[key]), std::move(prepared.current[key])});
            }
        }
        m_observer(result.sequence, result.commitTime, std::move(changes));
    }
    return result;
}

std::optional<DocumentStore::Delta> DocumentStore::changesSinceLocked(const std::string &collection, int64_t sequence,
                                                                      const std::optional<std::string> &owner)
{
    return changesSinceOn(m_main, collection, sequence, m_deletionHorizon, m_lastSequence, owner);
}

// Collects what happened to a collection after a given sequence. Changed documents come in their
// latest version, so five edits of one document give one entry. nullopt means no delta can be
// given from that point.
std::optional<DocumentStore::Delta> DocumentStore::changesSinceOn(Connection &connection, const std::string &collection,
                                                                  int64_t sequence, int64_t horizon, int64_t last,
                                                                  const std::optional<std::string> &owner)
{
    // With horizon 40 and last 90, a resume from 39 is refused because markers up to 40 are gone,
    // 40 to 90 are answered, and 91 has not been reached yet. A resume from 90 gives an empty
    // delta.
    if (sequence < horizon || sequence > last || sequence < 0) {
        return std::nullopt;
    }
    const auto ownerKey = owner ? ValueCodec::indexKey(json{{"stringValue", *owner}}) : std::nullopt;
    Delta delta;
    {
        sqlite3_stmt *stmt =
            ownerKey ? statement(connection,
                                 "SELECT d.collection, d.id, d.fields, d.create_time, d.update_time, d.update_seq "
                                 "FROM fs_field_index i JOIN fs_documents d ON d.collection = i.collection AND "
                                 "d.id = i.id WHERE i.collection = ?1 AND i.field = 'userId' AND i.value = ?3 AND "
                                 "d.update_seq > ?2")
                     : statement(connection, "SELECT collection, id, fields, create_time, update_time, "
                                             "update_seq FROM fs_documents WHERE collection = ?1 AND "
                                             "update_seq > ?2");
        StatementUse use(stmt);
        bindText(stmt, 1, collection);
        sqlite3_bind_int64(stmt, 2, sequence);
        if (ownerKey) {
            bindText(stmt, 3, *ownerKey);
        }
        delta.changed = readDocuments(connection, stmt);
    }
    sqlite3_stmt *stmt =
        owner ? statement(connection,
                          "SELECT id, owner FROM fs_deletions WHERE collection = ?1 AND owner = ?3 AND seq > ?2")
              : statement(connection, "SELECT id, owner FROM fs_deletions WHERE collection = ?1 AND seq > ?2");
    StatementUse use(stmt);
    bindText(stmt, 1, collection);
    sqlite3_bind_int64(stmt, 2, sequence);
    if (owner) {
        bindText(stmt, 3, *owner);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // columnText would turn NULL into an empty string, so the type is tested to keep a missing
        // owner apart from an empty one.
        Deletion deletion{columnText(stmt, 0), std::nullopt};
        if (sqlite3_column_type(stmt, 1) != SQLITE_NULL) {
            deletion.owner = columnText(stmt, 1);
        }
        delta.deleted.push_back(std::move(deletion));
    }
    return delta;
}

// Hands out sole use of a connection, an idle one with its prepared statements or else a new one.
// The readers' mutex covers only the list, so opening a file holds up no other reader.
std::unique_ptr<DocumentStore::Connection> DocumentStore::takeReader()
{
    std::unique_ptr<Connection> reader;
    {
        std::lock_guard<std::mutex> guard(m_readersMutex);
        if (!m_idleReaders.empty()) {
            reader = std::move(m_idleReaders.back());
            m_idleReaders.pop_back();
        }
    }
    if (!reader) {
        reader = std::make_unique<Connection>();
        reader->owned = true;
        // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking, so a view must not be used by two
        // threads at once. The owned flag is set first so that a failed open is closed too.
        if (sqlite3_open_v2(m_database.path().c_str(), &reader->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            throw storageError(reader->db);
        }
        sqlite3_busy_timeout(reader->db, 5000);
    }
    return reader;
}

// Opens a snapshot without the database mutex. The counters come from the snapshot's own meta
// rows, because the members may already belong to a newer commit.
std::unique_ptr<DocumentStore::ReadView> DocumentStore::openReadView()
{
    auto reader = takeReader();
    if (sqlite3_exec(reader->db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw storageError(reader->db);
    }
    // The snapshot is taken by this first read: the meta rows are those of the commit it shows.
    int64_t sequence = 0;
    int64_t time = 0;
    int64_t horizon = 0;
    {
        sqlite3_stmt *stmt = statement(*reader, "SELECT key, value FROM fs_meta");
        StatementUse use(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const std::string key = columnText(stmt, 0);
            const int64_t value = sqlite3_column_int64(stmt, 1);
            if (key == "last_seq") {
                sequence = value;
            } else if (key == "last_time") {
                time = value;
            } else if (key == "deletion_horizon") {
                horizon = value;
            }
        }
    }
    return std::unique_ptr<ReadView>(new ReadView(*this, std::move(reader), sequence, time, horizon));
}

// For a caller that holds the mutex and needs a view equal to the state in memory: later commits,
// and so their observer calls, can only come after the mutex is released.
std::unique_ptr<DocumentStore::ReadView> DocumentStore::openReadViewLocked()
{
    auto reader = takeReader();
    // The read transaction's snapshot is taken by its first read, here, while no commit can run:
    // it shows exactly the last commit.
    if (sqlite3_exec(reader->db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw storageError(reader->db);
    }
    int64_t seen = -1;
    {
        sqlite3_stmt *stmt = statement(*reader, "SELECT value FROM fs_meta WHERE key = 'last_seq'");
        StatementUse use(stmt);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            seen = sqlite3_column_int64(stmt, 0);
        }
    }
    if (seen != m_lastSequence) {
        sqlite3_exec(reader->db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw FirestoreError(FirestoreStatus::Internal, "storage error: a read view does not match the store");
    }
    return std::unique_ptr<ReadView>(
        new ReadView(*this, std::move(reader), m_lastSequence, m_lastTime, m_deletionHorizon));
}

// Ends the read transaction, since otherwise the old snapshot would stay pinned and the next BEGIN
// on this connection would fail. Up to four readers are kept with their statements; a further one
// is closed by its destructor.
void DocumentStore::returnReader(std::unique_ptr<Connection> reader)
{
    sqlite3_exec(reader->db, "ROLLBACK", nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> guard(m_readersMutex);
    if (m_idleReaders.size() < 4) {
        m_idleReaders.push_back(std::move(reader));
    }
}

DocumentStore::ReadView::ReadView(DocumentStore &store, std::unique_ptr<Connection> connection, int64_t sequence,
                                  int64_t time, int64_t horizon)
    : m_store(store)
    , m_connection(std::move(connection))
    , m_sequence(sequence)
    , m_time(time)
    , m_horizon(horizon)
{}

// Reads ids from the index alone, in descending order, until visit returns false. With prefix "ab"
// the range runs from "ab" up to but not including "ac"; an empty prefix covers all of the owner's
// ids. visit must not call this method again on the same view, as both walks would share one
// statement.
void DocumentStore::ReadView::forEachOwnedId(const std::string &collection, const std::string &owner,
                                             const std::string &prefix,
                                             const std::function<bool(const std::string &id)> &visit)
{
    const auto ownerKey = ValueCodec::indexKey(json{{"stringValue", owner}});
    // The owner's index rows are one range of the primary key, walked backwards from the end
    // of the prefix's range.
    sqlite3_stmt *stmt =
        m_store.statement(*m_connection, "SELECT id FROM fs_field_index WHERE collection = ?1 AND field = 'userId' "
                                         "AND value = ?2 AND id >= ?3 AND (?4 IS NULL OR id < ?4) ORDER BY id DESC");
    StatementUse use(stmt);
    bindText(stmt, 1, collection);
    bindText(stmt, 2, *ownerKey);
    bindText(stmt, 3, prefix);
    // Past the prefix's range: the prefix with its last byte raised, unless that byte is the
    // greatest (then the range ends with the owner's rows, and the check below stops it).
    if (!prefix.empty() && static_cast<unsigned char>(prefix.back()) < 0xff) {
        std::string end = prefix;
        end.back() = char(static_cast<unsigned char>(end.back()) + 1);
        bindText(stmt, 4, end);
    }
    while (true) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            return;
        }
        if (rc != SQLITE_ROW) {
            throw storageError(m_connection->db);
        }
        const std::string id = columnText(stmt, 0);
        if (id.compare(0, prefix.size(), prefix) == 0 && !visit(id)) {
            return;
        }
    }
}

// Adds up page requests served from cache and from disk, as a measure of the work done. The last
// argument resets each counter as it is read, so a second call counts only what came after the
// first.
int64_t DocumentStore::ReadView::takePagesTouched()
{
    int64_t pages = 0;
    for (const int counter : {SQLITE_DBSTATUS_CACHE_HIT, SQLITE_DBSTATUS_CACHE_MISS}) {
        int current = 0;
        int highest = 0;
        sqlite3_db_status(m_connection->db, counter, &current, &highest, 1);
        pages += current;
    }
    return pages;
}

// Goes through m_store, so a view must be destroyed before its store.
DocumentStore::ReadView::~ReadView()
{
    m_store.returnReader(std::move(m_connection));
}

std::vector<StoredDocument> DocumentStore::ReadView::runQuery(const StructuredQuery &query)
{
    return m_store.runQueryOn(*m_connection, query);
}

std::optional<StoredDocument> DocumentStore::ReadView::get(const DocumentPath &path)
{
    return m_store.loadOn(*m_connection, path.collection(), path.id());
}

// Uses the view's own horizon and sequence: pruning done since has not touched the markers this
// snapshot shows, and a sequence beyond the view is refused even if the store has reached it.
std::optional<DocumentStore::Delta> DocumentStore::ReadView::changesSince(const std::string &collection,
                                                                          int64_t sequence,
                                                                          const std::optional<std::string> &owner)
{
    return m_store.changesSinceOn(*m_connection, collection, sequence, m_horizon, m_sequence, owner);
}

} // namespace quorvi::server
