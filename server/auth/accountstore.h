#pragma once

#include "common/database.h"
#include "common/statement.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::server {

struct Account {
    std::string uid;
    std::optional<std::string> email; // canonical (lower-case)
    std::optional<std::string> passwordHash;
    bool emailVerified = false;
    std::optional<std::string> displayName;
    std::optional<std::string> photoUrl;
    bool disabled = false;
    std::int64_t createdAtMs = 0;
    std::int64_t lastLoginAtMs = 0;
    std::int64_t passwordUpdatedAtMs = 0;
    std::int64_t validSince = 0;  // seconds; ID tokens issued before this are stale
    std::int64_t lockedUntil = 0; // seconds
};

struct ProviderLink {
    std::string providerId;
    std::string rawId;
    std::optional<std::string> email;
    std::optional<std::string> displayName;
    std::optional<std::string> photoUrl;
};

struct SessionState {
    bool disabled = false;
    std::int64_t validSince = 0;
};

struct RefreshSession {
    std::string uid;
    std::int64_t authTime = 0;
    std::string provider;
    bool revoked = false;
    std::int64_t createdAtMs = 0;
    // When an exchange replaced this token.
    std::optional<std::int64_t> rotatedAtMs;
};

// Accounts, their linked sign-in providers and refresh sessions in identity.sqlite. Refresh
// tokens are stored only as SHA-256 hashes, so the file alone does not let anyone sign in.
class AccountStore
{
public:
    explicit AccountStore(const std::string &path);

    static std::vector<std::string> migrations();
    Database &database() { return *m_db; }

    std::optional<Account> byUid(const std::string &uid);
    std::optional<Account> byEmail(const std::string &canonicalEmail);
    std::optional<Account> byProvider(const std::string &providerId, const std::string &rawId);
    std::vector<ProviderLink> providers(const std::string &uid);

    // false when the email is already taken.
    bool create(const Account &account);
    void link(const std::string &uid, const ProviderLink &link);

    // A successful sign-in: clears the failure count and any lock.
    void recordLogin(const std::string &uid, std::int64_t nowMs);
    // Disabling also revokes every refresh session and marks earlier ID tokens stale. false when
    // no account has that email.
    bool setDisabled(const std::string &canonicalEmail, bool disabled, std::int64_t nowSeconds);

    // A provider that verified the account's email takes over an account whose address nobody
    // had proven: the password and every other sign-in link (made by whoever typed or claimed the
    // address) are dropped, every earlier session is revoked and ID tokens issued before
    // `validSince` stop counting, all at once.
    void takeOverUnverified(const std::string &uid, const ProviderLink &link, std::int64_t validSince);

    // The state an ID token is checked against; nullopt when no such account.
    std::optional<SessionState> sessionState(const std::string &uid);
    // Changes whenever accounts may have changed: a commit by another connection (another process
    // such as disable-user) or a revocation in this one.
    std::uint64_t revision();
    // Changes whenever this process revoked or disabled an account; other processes' changes
    // are not counted.
    std::uint64_t localRevision() const { return m_localRevision.load(); }

    void addRefreshSession(const std::string &tokenHash, const RefreshSession &session, std::int64_t nowMs);
    // Adds the session only if the account still is as it was when the caller checked it: enabled,
    // not revoked after `issuedAt`, and (when given) with the same password hash. false otherwise,
    // and the caller's tokens must not be handed out.
    bool addRefreshSessionIfCurrent(const std::string &tokenHash, const RefreshSession &session, std::int64_t nowMs,
                                    std::int64_t issuedAt, const std::optional<std::string> &passwordHash);
    std::optional<RefreshSession> refreshSession(const std::string &tokenHash);
    // Replaces a refresh token with a new one of the same session, all at once: true only when
    // the old one was still good (not revoked, issued within lifetimeMs, and not replaced more
    // than graceMs ago) and its account is enabled. Also forgets tokens twice their lifetime old.
    bool rotateRefreshSession(const std::string &oldHash, const std::string &newHash, std::int64_t nowMs,
                              std::int64_t graceMs, std::int64_t lifetimeMs);

private:
    // The caller holds the database's mutex.
    void insertLink(const std::string &uid, const ProviderLink &link);
    std::optional<Account> selectOne(const char *where, const std::string &value);

    std::unique_ptr<Database> m_db;
    std::unique_ptr<Statement> m_sessionStateQuery;
    std::atomic<std::uint64_t> m_localRevision{0};
};

} // namespace quorvi::server
