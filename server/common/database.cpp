#include "database.h"

#include <sqlite3.h>

#include <stdexcept>

namespace quorvi::server {

namespace {

std::runtime_error sqliteError(sqlite3 *db, const std::string &what)
{
    return std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

Database::Database(sqlite3 *db, std::string path)
    : m_db(db)
    , m_path(std::move(path))
{}

Database::~Database()
{
    sqlite3_close_v2(m_db);
}

std::unique_ptr<Database> Database::open(const std::string &path, const std::vector<std::string> &migrations)
{
    sqlite3 *raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
        // The message is built before the close because it is read from the handle. SQLite can
        // return a handle even when opening fails, so it must be closed here; closing a null one
        // does nothing.
        auto error = sqliteError(raw, "cannot open " + path);
        sqlite3_close_v2(raw);
        throw error;
    }
    std::unique_ptr<Database> db(new Database(raw, path));
    // Lets a statement wait up to 5 seconds for another connection's lock before it fails as busy.
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_extended_result_codes(raw, 1);
    db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    db->migrate(migrations);
    return db;
}

void Database::exec(const std::string &sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

int Database::userVersion()
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK)
        throw sqliteError(m_db, "cannot read the schema version");
    int version = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
}

void Database::migrate(const std::vector<std::string> &migrations)
{
    const int current = userVersion();
    if (current < 0 || static_cast<size_t>(current) > migrations.size())
        throw std::runtime_error(m_path + " has schema version " + std::to_string(current) +
                                 ", newer than this build understands (" + std::to_string(migrations.size()) + ")");
    for (size_t step = static_cast<size_t>(current); step < migrations.size(); ++step) {
        exec("BEGIN IMMEDIATE");
        try {
            exec(migrations[step]);
            // Set inside the step's transaction, so the schema change and its number commit or
            // roll back together. A database at version 2 with four migrations runs indexes 2 and
            // 3, which leave it at versions 3 and then 4; a failure in the second keeps version 3.
            exec("PRAGMA user_version = " + std::to_string(step + 1));
            exec("COMMIT");
        } catch (const std::exception &e) {
            exec("ROLLBACK");
            throw std::runtime_error(m_path + ": schema step " + std::to_string(step + 1) + " failed: " + e.what());
        }
    }
}

} // namespace quorvi::server
