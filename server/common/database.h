#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace quorvi::server {

// One SQLite connection in WAL mode. synchronous=FULL makes a write durable once its
// transaction commits, so a write the server has acknowledged survives kill -9.
// The connection is shared by request threads: callers hold mutex() around every use.
class Database
{
public:
    // migrations[i] takes the schema from user_version i to i + 1; each step runs in its own
    // transaction. A database whose user_version is beyond migrations.size() was written by a
    // newer build and is refused rather than misread. Throws std::runtime_error.
    static std::unique_ptr<Database> open(const std::string &path, const std::vector<std::string> &migrations);
    ~Database();

    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    sqlite3 *handle() const { return m_db; }
    std::mutex &mutex() { return m_mutex; }
    const std::string &path() const { return m_path; }

    // Runs one or more statements without results. Throws std::runtime_error with sqlite's message.
    void exec(const std::string &sql);
    int userVersion();

private:
    Database(sqlite3 *db, std::string path);
    void migrate(const std::vector<std::string> &migrations);

    sqlite3 *m_db = nullptr;
    std::string m_path;
    std::mutex m_mutex;
};

} // namespace quorvi::server
