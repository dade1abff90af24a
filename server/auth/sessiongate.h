#pragma once

#include "accountstore.h"
#include "idtoken.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvi::server {

// Whether an ID token still speaks for its account: the account exists, is not disabled, and
// its sessions were not revoked after the token was issued. A signature alone cannot say so,
// since a token outlives an account's disabling by up to its lifetime.
class SessionGate
{
public:
    explicit SessionGate(AccountStore &store);

    // `issuedAt` is the token's iat in seconds.
    bool allows(const std::string &uid, std::int64_t issuedAt) const;
    // Changes whenever an account's state may have changed, in this process or another (the
    // disable-user command writes the database directly).
    std::uint64_t revision() const;

private:
    AccountStore &m_store;
};

// Verifies like `inner`, then refuses tokens `gate` does not allow.
std::unique_ptr<IdTokenVerifier> makeSessionCheckingVerifier(const IdTokenVerifier &inner, const SessionGate &gate);

} // namespace quorvi::server
