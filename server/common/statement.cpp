/*
 * Wraps one SQLite prepared statement from compiling to reading columns. Values are bound first,
 * then step() or run() executes, and the column readers apply to the row for which step() last
 * returned true. reset() comes before binding for another execution. Error texts come from m_db,
 * so the connection must outlive the statement.
 */
#include "statement.h"

#include <sqlite3.h>

#include <stdexcept>

namespace quorvi::server {

Statement::Statement(sqlite3 *db, std::string_view sql)
    : m_db(db)
{
    // The length is passed, so the SQL needs no terminating null. On failure SQLite leaves m_stmt
    // null, so nothing is left to finalise.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("cannot prepare statement: ") + sqlite3_errmsg(db));
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement &Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need only last for this call.
    if (sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(m_db));
    return *this;
}

Statement &Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(m_db));
    return *this;
}

Statement &Statement::bindNull(int index)
{
    if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(m_db));
    return *this;
}

Statement &Statement::bind(int index, const std::optional<std::string> &text)
{
    return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw std::runtime_error(sqlite3_errmsg(m_db));
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    // sqlite3_reset keeps the bound values; without this they would carry into the next execution.
    sqlite3_clear_bindings(m_stmt);
}

int Statement::changes() const
{
    return sqlite3_changes(m_db);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    // The byte count is asked after sqlite3_column_text, which may convert the value and change
    // its size. NULL becomes an empty string; optionalText() keeps the two apart.
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
}

std::optional<std::string> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

} // namespace quorvi::server
