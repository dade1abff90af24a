/*
 * Stores accounts, their provider links and refresh sessions in one SQLite database. Public
 * queries take the database's mutex before touching the connection, so threads use it in turn,
 * while insertLink relies on its caller's lock. Work that spans several statements runs between
 * BEGIN IMMEDIATE and COMMIT, and an exception rolls it back and goes on to the caller. Conditions
 * that must hold at the moment of a write, such as an account still being enabled, are part of the
 * SQL itself rather than checked beforehand. Changes that make ID tokens stale also raise
 * m_localRevision once they are committed.
 */
#include "accountstore.h"

#include "common/statement.h"

#include <sqlite3.h>

#include <stdexcept>

namespace quorvi::server {

namespace {

// readAccount reads these columns by position, so the order here and the indexes there must change
// together. A new column belongs at the end of both.
constexpr const char *kAccountColumns =
    "uid, email, password_hash, email_verified, display_name, photo_url, disabled, created_at, last_login_at, "
    "password_updated_at, valid_since, locked_until";

// Needs a statement that selected kAccountColumns and whose last step() returned a row. The
// columns that may be NULL go through optionalText, so an account without a password is told apart
// from one with an empty text.
Account readAccount(const Statement &s)
{
    Account a;
    a.uid = s.text(0);
    a.email = s.optionalText(1);
    a.passwordHash = s.optionalText(2);
    a.emailVerified = s.integer(3) != 0;
    a.displayName = s.optionalText(4);
    a.photoUrl = s.optionalText(5);
    a.disabled = s.integer(6) != 0;
    a.createdAtMs = s.integer(7);
    a.lastLoginAtMs = s.integer(8);
    a.passwordUpdatedAtMs = s.integer(9);
    a.validSince = s.integer(10);
    a.lockedUntil = s.integer(11);
    return a;
}

} // namespace

// m_db is declared before m_sessionStateQuery and so is destroyed after it: the cached statement
// is gone before its connection closes.
AccountStore::AccountStore(const std::string &path)
    : m_db(Database::open(path, migrations()))
{}

// The second step alters a table that the first one creates, so the order of the list matters.
// SQLite treats NULLs as distinct in a UNIQUE column, so many accounts may have no email while a
// given address belongs to one. The primary key of provider_links ties an identity to a single
// account.
std::vector<std::string> AccountStore::migrations()
{
    // rotated_at has no default: sessions that exist when the column is added read as NULL, which
    // means never replaced.
    return {
        R"sql(
CREATE TABLE accounts (
    uid TEXT PRIMARY KEY,
    email TEXT UNIQUE,
    password_hash TEXT,
    email_verified INTEGER NOT NULL DEFAULT 0,
    display_name TEXT,
    photo_url TEXT,
    disabled INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    last_login_at INTEGER NOT NULL DEFAULT 0,
    password_updated_at INTEGER NOT NULL DEFAULT 0,
    valid_since INTEGER NOT NULL DEFAULT 0,
    failed_attempts INTEGER NOT NULL DEFAULT 0,
    first_failure_at INTEGER NOT NULL DEFAULT 0,
    locked_until INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE provider_links (
    provider_id TEXT NOT NULL,
    raw_id TEXT NOT NULL,
    uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,
    email TEXT,
    display_name TEXT,
    photo_url TEXT,
    PRIMARY KEY (provider_id, raw_id)
);
CREATE INDEX provider_links_uid ON provider_links(uid);
CREATE TABLE refresh_sessions (
    token_hash TEXT PRIMARY KEY,
    uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,
    auth_time INTEGER NOT NULL,
    provider TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX refresh_sessions_uid ON refresh_sessions(uid);
)sql",
        // Every exchange replaces the refresh token; the replaced one is remembered, with when,
        // for a short grace and so that later uses can be told apart from unknown tokens.
        R"sql(
ALTER TABLE refresh_sessions ADD COLUMN rotated_at INTEGER;
CREATE INDEX refresh_sessions_created ON refresh_sessions(created_at);
)sql",
    };
}

// `where` is pasted into the SQL, so it must be a constant of this class with ?1 as its one
// parameter; only `value` is bound. Both callers compare a unique column, so the first row is the
// only one. It takes the mutex itself.
std::optional<Account> AccountStore::selectOne(const char *where, const std::string &value)
{
    std::lock_guard lock(m_db->mutex());
    Statement s(m_db->handle(), std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE " + where);
    s.bind(1, value);
    if (!s.step())
        return std::nullopt;
    return readAccount(s);
}

std::optional<Account> AccountStore::byUid(const std::string &uid)
{
    return selectOne("uid = ?1", uid);
}

std::optional<Account> AccountStore::byEmail(const std::string &canonicalEmail)
{
    return selectOne("email = ?1", canonicalEmail);
}

std::optional<Account> AccountStore::byProvider(const std::string &providerId, const std::string &rawId)
{
    std::lock_guard lock(m_db->mutex());
    // The inner query gives at most one uid, as the pair is the primary key. Without such a link
    // it gives NULL, and uid = NULL matches no row, so the result is nullopt.
    Statement s(m_db->handle(), std::string("SELECT ") + kAccountColumns +
                                    " FROM accounts WHERE uid = (SELECT uid FROM provider_links WHERE provider_id = ?1 "
                                    "AND raw_id = ?2)");
    s.bind(1, providerId).bind(2, rawId);
    if (!s.step())
        return std::nullopt;
    return readAccount(s);
}

// An unknown uid and an account without links both give an empty vector. Sorting keeps the
// providers in the same order from call to call.
std::vector<ProviderLink> AccountStore::providers(const std::string &uid)
{
    std::lock_guard lock(m_db->mutex());
    Statement s(m_db->handle(), "SELECT provider_id, raw_id, email, display_name, photo_url FROM provider_links "
                                "WHERE uid = ?1 ORDER BY provider_id");
    s.bind(1, uid);
    std::vector<ProviderLink> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.optionalText(2), s.optionalText(3), s.optionalText(4)});
    return out;
}

// The failure columns and locked_until are left to their defaults, so a.lockedUntil is not stored.
// A row that breaks a constraint gives false; other errors are thrown on.
bool AccountStore::create(const Account &a)
{
    std::lock_guard lock(m_db->mutex());
    Statement s(m_db->handle(), "INSERT INTO accounts (uid, email, password_hash, email_verified, display_name, "
                                "photo_url, disabled, created_at, last_login_at, password_updated_at, valid_since) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    s.bind(1, a.uid)
        .bind(2, a.email)
        .bind(3, a.passwordHash)
        .bind(4, std::int64_t{a.emailVerified})
        .bind(5, a.displayName)
        .bind(6, a.photoUrl)
        .bind(7, std::int64_t{a.disabled})
        .bind(8, a.createdAtMs)
        .bind(9, a.lastLoginAtMs)
        .bind(10, a.passwordUpdatedAtMs)
        .bind(11, a.validSince);
    try {
        s.run();
    } catch (const std::runtime_error &) {
        // The low byte of an extended code is its primary code: a duplicate email gives 2067 and a
        // duplicate uid 1555, and both leave 19, SQLITE_CONSTRAINT. The mutex is still held, so no
        // other call on the connection can have replaced the code in the meantime.
        if ((sqlite3_extended_errcode(m_db->handle()) & 0xff) == SQLITE_CONSTRAINT)
            return false;
        throw;
    }
    return true;
}

// Takes no lock, so that takeOverUnverified can call it inside its own transaction. An identity
// that is already linked is replaced as a whole: its email, name and picture are refreshed, and it
// moves to `uid` if it belonged to another account.
void AccountStore::insertLink(const std::string &uid, const ProviderLink &link)
{
    Statement s(m_db->handle(), "INSERT OR REPLACE INTO provider_links (provider_id, raw_id, uid, email, display_name, "
                                "photo_url) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s.bind(1, link.providerId)
        .bind(2, link.rawId)
        .bind(3, uid)
        .bind(4, link.email)
        .bind(5, link.displayName)
        .bind(6, link.photoUrl)
        .run();
}

void AccountStore::link(const std::string &uid, const ProviderLink &link)
{
    std::lock_guard lock(m_db->mutex());
    insertLink(uid, link);
}

// An unknown uid changes nothing and is not reported. The revision stays as it is, because neither
// `disabled` nor valid_since is touched.
void AccountStore::recordLogin(const std::string &uid, std::int64_t nowMs)
{
    std::lock_guard lock(m_db->mutex());
    Statement s(m_db->handle(), "UPDATE accounts SET last_login_at = ?2, failed_attempts = 0, first_failure_at = 0, "
                                "locked_until = 0 WHERE uid = ?1");
    s.bind(1, uid).bind(2, nowMs).run();
}

void AccountStore::takeOverUnverified(const std::string &uid, const ProviderLink &link, std::int64_t validSince)
{
    std::lock_guard lock(m_db->mutex());
    // IMMEDIATE takes the write lock at the start, so another process cannot write between these
    // statements.
    m_db->exec("BEGIN IMMEDIATE");
    try {
        Statement account(m_db->handle(), "UPDATE accounts SET password_hash = NULL, email_verified = 1, "
                                          "valid_since = max(valid_since, ?2), failed_attempts = 0, "
                                          "first_failure_at = 0, locked_until = 0 WHERE uid = ?1");
        // max() keeps valid_since from moving back: with 1005 stored and 1001 passed it stays
        // 1005, and tokens that were already stale remain so.
        account.bind(1, uid).bind(2, validSince).run();
        Statement revoke(m_db->handle(), "UPDATE refresh_sessions SET revoked = 1 WHERE uid = ?1");
        revoke.bind(1, uid).run();
        // Every earlier link goes, not only the password: an identity whose provider never vouched
        // for the address (a Google sign-in without email_verified) would otherwise still lead
        // straight to the account, as sign-in looks accounts up by their links first.
        Statement unlink(m_db->handle(), "DELETE FROM provider_links WHERE uid = ?1");
        unlink.bind(1, uid).run();
        // Must follow the DELETE, which would otherwise remove the new link along with the old
        // ones.
        insertLink(uid, link);
        m_db->exec("COMMIT");
    } catch (...) {
        m_db->exec("ROLLBACK");
        throw;
    }
    // Reached only after COMMIT; a rollback throws on and leaves the count alone.
    ++m_localRevision;
}

// The prepared statement is shared by all callers, so it may be bound, stepped and reset only
// under the mutex.
std::optional<SessionState> AccountStore::sessionState(const std::string &uid)
{
    std::lock_guard lock(m_db->mutex());
    // Asked on every authenticated request: prepared once, not each time.
    if (!m_sessionStateQuery)
        m_sessionStateQuery =
            std::make_unique<Statement>(m_db->handle(), "SELECT disabled, valid_since FROM accounts WHERE uid = ?1");
    Statement &s = *m_sessionStateQuery;
    // SQLite refuses to bind a statement that is in the middle of a run. This reset covers an
    // earlier call that threw before reaching the one at the end.
    s.reset();
    s.bind(1, uid);
    std::optional<SessionState> state;
    if (s.step())
        state = SessionState{s.integer(0) != 0, s.integer(1)};
    // Reset at once, so no read stays open on the connection between requests.
    s.reset();
    return state;
}

// data_version moves only for commits made by other connections, so the count of this object's own
// changes is added. With data_version 3 and two local changes the result is 5. The number is only
// good for comparing with an earlier one from the same store; it is not kept across restarts.
std::uint64_t AccountStore::revision()
{
    std::lock_guard lock(m_db->mutex());
    Statement s(m_db->handle(), "PRAGMA data_version");
    const std::uint64_t version = s.step() ? static_cast<std::uint64_t>(s.integer(0)) : 0;
    return version + m_localRevision.load();
}

// Enabling only clears the flag: valid_since and the revoked sessions stay, so the user has to
// sign in again.
bool AccountStore::setDisabled(const std::string &canonicalEmail, bool disabled, std::int64_t nowSeconds)
{
    std::lock_guard lock(m_db->mutex());
    m_db->exec("BEGIN IMMEDIATE");
    try {
        // Tokens issued up to the end of this second are stale: one issued a moment before the
        // disabling, in the same second, would otherwise count again once the account is enabled.
        Statement update(m_db->handle(), disabled ? "UPDATE accounts SET disabled = 1, valid_since = "
                                                    "max(valid_since, ?2) WHERE email = ?1"
                                                  : "UPDATE accounts SET disabled = 0 WHERE email = ?1 AND ?2 = ?2");
        // Disabling at second 1000 stores 1001, so a token issued at 1000 is stale. The enabling
        // statement has no use for the time; its ?2 = ?2 is there so that the same two binds fit
        // both.
        update.bind(1, canonicalEmail).bind(2, nowSeconds + 1).run();
        // SQLite counts matched rows even when their values do not change, so disabling an account
        // twice still reports it as found.
        const bool found = update.changes() > 0;
        if (found && disabled) {
            // Rows are kept, marked revoked, so a later refresh can say why it was refused.
            Statement revoke(m_db->handle(), "UPDATE refresh_sessions SET revoked = 1 WHERE uid = (SELECT uid FROM "
                                             "accounts WHERE email = ?1)");
            revoke.bind(1, canonicalEmail).run();
        }
        m_db->exec("COMMIT");
        ++m_localRevision;
        return found;
    } catch (...) {
        m_db->exec("ROLLBACK");
        throw;
    }
}

// Inserts without looking at the account's state. Of `session` only uid, authTime and provider are
// used: the creation time is nowMs, and the new row starts neither revoked nor replaced.
void AccountStore::addRefreshSession(const std::string &tokenHash, const RefreshSession &session, std::int64_t nowMs)
{
    std::lock_guard lock(m_db->mutex());
    Statement s(m_db->handle(), "INSERT INTO refresh_sessions (token_hash, uid, auth_time, provider, created_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5)");
    s.bind(1, tokenHash).bind(2, session.uid).bind(3, session.authTime).bind(4, session.provider).bind(5, nowMs).run();
}

// Check and insert are one statement, so the account cannot change between them. If the caller
// read valid_since 990 and passes issuedAt 1000, but a takeover has since stored 1001, then 1001
// <= 1000 fails, nothing is inserted and the result is false.
bool AccountStore::addRefreshSessionIfCurrent(const std::string &tokenHash, const RefreshSession &session,
                                              std::int64_t nowMs, std::int64_t issuedAt,
                                              const std::optional<std::string> &passwordHash)
{
    std::lock_guard lock(m_db->mutex());
    Statement s(m_db->handle(),
                std::string("INSERT INTO refresh_sessions (token_hash, uid, auth_time, provider, created_at) "
                            "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM accounts WHERE uid = ?2 AND "
                            "disabled = 0 AND valid_since <= ?6") +
                    (passwordHash ? " AND password_hash = ?7)" : ")"));
    s.bind(1, tokenHash).bind(2, session.uid).bind(3, session.authTime).bind(4, session.provider).bind(5, nowMs);
    s.bind(6, issuedAt);
    // ?7 is in the SQL only when a hash was given; binding it otherwise would be out of range.
    if (passwordHash)
        s.bind(7, *passwordHash);
    s.run();
    return s.changes() > 0;
}

// Revoked, replaced and expired sessions are returned too, so the caller can choose its answer.
// nullopt means that no row has this hash.
std::optional<RefreshSession> AccountStore::refreshSession(const std::string &tokenHash)
{
    std::lock_guard lock(m_db->mutex());
    Statement s(m_db->handle(), "SELECT uid, auth_time, provider, revoked, created_at, rotated_at FROM "
                                "refresh_sessions WHERE token_hash = ?1");
    s.bind(1, tokenHash);
    if (!s.step())
        return std::nullopt;
    // NULL has to be asked for explicitly, since SQLite reads it as the integer 0, which would
    // look like a replacement time.
    return RefreshSession{s.text(0),    s.integer(1),
                          s.text(2),    s.integer(3) != 0,
                          s.integer(4), s.isNull(5) ? std::nullopt : std::optional<std::int64_t>(s.integer(5))};
}

bool AccountStore::rotateRefreshSession(const std::string &oldHash, const std::string &newHash, std::int64_t nowMs,
                                        std::int64_t graceMs, std::int64_t lifetimeMs)
{
    std::lock_guard lock(m_db->mutex());
    m_db->exec("BEGIN IMMEDIATE");
    try {
        // The first exchange marks the token replaced; a retry within the grace (its answer
        // lost on the way) may exchange it again, later ones may not.
        Statement mark(m_db->handle(), "UPDATE refresh_sessions SET rotated_at = coalesce(rotated_at, ?2) "
                                       "WHERE token_hash = ?1 AND revoked = 0 AND created_at > ?2 - ?4 AND "
                                       "(rotated_at IS NULL OR rotated_at > ?2 - ?3)");
        // With now 100000 and a grace of 60000, a token replaced at 50000 may be exchanged again,
        // one replaced at 40000 may not. coalesce keeps the time of the first exchange, so retries
        // do not extend the grace.
        mark.bind(1, oldHash).bind(2, nowMs).bind(3, graceMs).bind(4, lifetimeMs).run();
        bool done = mark.changes() > 0;
        if (done) {
            Statement add(m_db->handle(),
                          "INSERT INTO refresh_sessions (token_hash, uid, auth_time, provider, created_at) "
                          "SELECT ?1, r.uid, r.auth_time, r.provider, ?3 FROM refresh_sessions r JOIN accounts a "
                          "ON a.uid = r.uid WHERE r.token_hash = ?2 AND a.disabled = 0");
            // The new row inherits uid, auth_time and provider but gets its own creation time, so
            // its lifetime starts afresh. A disabled account yields no row to copy and the result
            // is false.
            add.bind(1, newHash).bind(2, oldHash).bind(3, nowMs).run();
            done = add.changes() > 0;
        }
        // Rows long past their lifetime say nothing a refusal needs.
        Statement prune(m_db->handle(), "DELETE FROM refresh_sessions WHERE created_at < ?1");
        // With a lifetime of 30 days, rows are kept for 60: in between, refreshSession still finds
        // an expired token, and afterwards it is like one never issued. This runs on refused
        // exchanges too.
        prune.bind(1, nowMs - 2 * lifetimeMs).run();
        m_db->exec("COMMIT");
        return done;
    } catch (...) {
        m_db->exec("ROLLBACK");
        throw;
    }
}

} // namespace quorvi::server
