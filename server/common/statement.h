#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvi::server {

// A prepared statement, finalised on scope exit. Values always go in through bind(), never
// into the SQL text. Errors throw std::runtime_error with sqlite's message.
class Statement
{
public:
    Statement(sqlite3 *db, std::string_view sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameters are numbered from 1, as in SQL.
    Statement &bind(int index, std::string_view text);
    Statement &bind(int index, const std::string &text) { return bind(index, std::string_view(text)); }
    Statement &bind(int index, const char *text) { return bind(index, std::string_view(text)); }
    Statement &bind(int index, std::int64_t value);
    Statement &bindNull(int index);
    Statement &bind(int index, const std::optional<std::string> &text);

    // true while a row is available; false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();
    // Changes made by the last run().
    int changes() const;

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

} // namespace quorvi::server
