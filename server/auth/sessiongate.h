#pragma once

#include "accountstore.h"
#include "idtoken.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvi::server {

// Whether an ID token still speaks for its account: the account exists, is not disabled, and
// its sessions were not revoked after the token was issued. A signature alone cannot say so,
// since a token outlives an account's disabling by up to its lifetime.
//
// Every authenticated request asks, so the answers are kept until the account database may have
// changed: a change made here bumps the store's revision, and a write by another process (the
// disable-user command) is seen through a watch on the database's directory, whose events are
// queued by the writer's own write() before its commit returns. Where no watch can be set up,
// every call asks the database.
class SessionGate
{
public:
    explicit SessionGate(AccountStore &store);
    ~SessionGate();
    SessionGate(const SessionGate &) = delete;
    SessionGate &operator=(const SessionGate &) = delete;

    // `issuedAt` is the token's iat in seconds.
    bool allows(const std::string &uid, std::int64_t issuedAt) const;
    // Changes whenever an account's state may have changed, in this process or another (the
    // disable-user command writes the database directly).
    std::uint64_t revision() const;

private:
    std::optional<SessionState> stateOf(const std::string &uid) const;
    // Reads the watch's queued events; true when any may concern the database (or the watch
    // was lost, after which nothing is kept any more). Called with m_mutex held.
    bool databaseMayHaveChanged() const;

    AccountStore &m_store;
    mutable int m_watch = -1;
    std::string m_fileName;
    mutable std::mutex m_mutex;
    mutable std::uint64_t m_knownRevision = 0;
    mutable std::unordered_map<std::string, std::optional<SessionState>> m_known;
};

// Verifies like `inner`, then refuses tokens `gate` does not allow.
std::unique_ptr<IdTokenVerifier> makeSessionCheckingVerifier(const IdTokenVerifier &inner, const SessionGate &gate);

} // namespace quorvi::server
