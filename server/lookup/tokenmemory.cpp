/*
 * Wraps a token verifier so that a token already accepted is answered from memory until it
 * expires. A call looks the exact token string up under a mutex, and on a miss asks the wrapped
 * verifier and stores a successful result that carries a numeric expiry. The wrapped verifier is
 * held by reference and must outlive the wrapper.
 */
#include "tokenmemory.h"

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvi::server {
namespace {

class RememberingVerifier : public IdTokenVerifier
{
public:
    RememberingVerifier(const IdTokenVerifier &inner, std::size_t capacity, std::function<std::int64_t()> now)
        : m_inner(inner)
        , m_capacity(capacity)
        , m_now(std::move(now))
    {
        // The default clock counts seconds since the epoch, the unit of the "exp" claim it is
        // compared with.
        if (!m_now)
            m_now = [] {
                return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
            };
    }

    std::optional<IdTokenClaims> verify(std::string_view jwt, std::string *why) const override
    {
        const std::int64_t now = m_now();
        {
            const std::lock_guard lock(m_mutex);
            if (const auto it = m_known.find(std::string(jwt)); it != m_known.end()) {
                // The expiry second itself no longer counts: with expires 1000, a call at 999 is a
                // hit and one at 1000 verifies again. A hit leaves `why` untouched.
                if (now < it->second.expires)
                    return it->second.claims;
                m_known.erase(it);
            }
        }
        // Runs without the lock, so a slow check does not hold up other callers. Two threads may
        // verify the same token at once; insert_or_assign below lets the later result replace the
        // earlier.
        auto claims = m_inner.verify(jwt, why);
        // Failures are not remembered, and a capacity of 0 turns the memory off.
        if (!claims || m_capacity == 0)
            return claims;
        const auto exp = claims->claims.find("exp");
        // Without a numeric expiry there is no moment to forget the token, so it is verified on
        // each call.
        if (exp == claims->claims.end() || !exp->is_number())
            return claims;
        const auto expires = static_cast<std::int64_t>(exp->get<double>());
        const std::lock_guard lock(m_mutex);
        if (m_known.size() >= m_capacity) {
            std::erase_if(m_known, [now](const auto &entry) { return entry.second.expires <= now; });
            // Still full of live tokens: start over rather than keep books on which is oldest.
            if (m_known.size() >= m_capacity)
                m_known.clear();
        }
        m_known.insert_or_assign(std::string(jwt), Known{*claims, expires});
        return claims;
    }

private:
    struct Known {
        IdTokenClaims claims;
        std::int64_t expires;
    };
    const IdTokenVerifier &m_inner;
    std::size_t m_capacity;
    std::function<std::int64_t()> m_now;
    // verify is const but updates the map, hence mutable; m_known is touched only while this is
    // held.
    mutable std::mutex m_mutex;
    mutable std::unordered_map<std::string, Known> m_known;
};

} // namespace

std::unique_ptr<IdTokenVerifier> makeRememberingVerifier(const IdTokenVerifier &inner, std::size_t capacity,
                                                         std::function<std::int64_t()> now)
{
    return std::make_unique<RememberingVerifier>(inner, capacity, std::move(now));
}

} // namespace quorvi::server
