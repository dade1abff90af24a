#pragma once

#include "common/database.h"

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

struct RefreshSession {
    std::string uid;
    std::int64_t authTime = 0;
    std::string provider;
    bool revoked = false;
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

    void recordLogin(const std::string &uid, std::int64_t nowMs);
    // Counts a failed password; once `threshold` failures fall within `windowSeconds` the account
    // is locked for `lockSeconds`. Returns the lock end (0 when not locked).
    std::int64_t recordFailure(const std::string &uid, std::int64_t nowSeconds, int threshold,
                               std::int64_t windowSeconds, std::int64_t lockSeconds);

    // Disabling also revokes every refresh session and marks earlier ID tokens stale. false when
    // no account has that email.
    bool setDisabled(const std::string &canonicalEmail, bool disabled, std::int64_t nowSeconds);

    void addRefreshSession(const std::string &tokenHash, const RefreshSession &session, std::int64_t nowMs);
    std::optional<RefreshSession> refreshSession(const std::string &tokenHash);

private:
    std::optional<Account> selectOne(const char *where, const std::string &value);

    std::unique_ptr<Database> m_db;
};

} // namespace quorvi::server
