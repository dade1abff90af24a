#include "sessiongate.h"

namespace quorvi::server {

namespace {

class SessionCheckingVerifier : public IdTokenVerifier
{
public:
    SessionCheckingVerifier(const IdTokenVerifier &inner, const SessionGate &gate)
        : m_inner(inner)
        , m_gate(gate)
    {}

    std::optional<IdTokenClaims> verify(std::string_view jwt, std::string *why) const override
    {
        auto claims = m_inner.verify(jwt, why);
        if (!claims)
            return std::nullopt;
        const auto iat = claims->claims.find("iat");
        const auto issuedAt = iat != claims->claims.end() && iat->is_number()
                                  ? static_cast<std::int64_t>(iat->get<double>())
                                  : std::int64_t{0};
        if (!m_gate.allows(claims->uid, issuedAt)) {
            if (why)
                *why = "account disabled or session revoked";
            return std::nullopt;
        }
        return claims;
    }

private:
    const IdTokenVerifier &m_inner;
    const SessionGate &m_gate;
};

} // namespace

SessionGate::SessionGate(AccountStore &store)
    : m_store(store)
{}

bool SessionGate::allows(const std::string &uid, std::int64_t issuedAt) const
{
    const auto state = m_store.sessionState(uid);
    return state && !state->disabled && issuedAt >= state->validSince;
}

std::uint64_t SessionGate::revision() const
{
    return m_store.revision();
}

std::unique_ptr<IdTokenVerifier> makeSessionCheckingVerifier(const IdTokenVerifier &inner, const SessionGate &gate)
{
    return std::make_unique<SessionCheckingVerifier>(inner, gate);
}

} // namespace quorvi::server
