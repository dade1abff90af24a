#pragma once

// An OpenID issuer made up by a test: its own RSA key, its JWK set, and tokens signed with it
// (or deliberately not), so verification is tested against real signatures.

#include "auth/jwt.h"

#include <nlohmann/json.hpp>
#include <openssl/rsa.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace quorvi::test {

class TestIssuer
{
public:
    explicit TestIssuer(std::string kid = "test-kid")
        : m_key(EVP_RSA_gen(2048))
        , m_kid(std::move(kid))
    {
        if (!m_key)
            throw std::runtime_error("cannot generate a test key");
    }

    static long long now()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    const std::string &kid() const { return m_kid; }
    nlohmann::json jwks() const
    {
        return {{"keys", nlohmann::json::array({quorvi::server::rsaPublicJwk(m_key.get(), m_kid)})}};
    }

    std::string sign(const nlohmann::json &payload) const
    {
        return quorvi::server::makeJwt(m_key.get(), m_kid, payload);
    }

    // Same header and payload, with an alg of "none" and no signature.
    static std::string unsigned_(const nlohmann::json &payload, const std::string &kid)
    {
        using quorvi::server::base64UrlEncode;
        const nlohmann::json header = {{"alg", "none"}, {"kid", kid}, {"typ", "JWT"}};
        return base64UrlEncode(header.dump()) + "." + base64UrlEncode(payload.dump()) + ".";
    }

    // A token with the claims a deployment's ID token carries.
    static nlohmann::json idTokenClaims(const std::string &projectId, const std::string &uid, long long lifetime = 3600)
    {
        const auto t = now();
        return {{"iss", "https://securetoken.google.com/" + projectId},
                {"aud", projectId},
                {"sub", uid},
                {"user_id", uid},
                {"iat", t},
                {"exp", t + lifetime},
                {"auth_time", t}};
    }

    // Google id_token claims.
    static nlohmann::json googleClaims(const std::string &issuer, const std::string &clientId, const std::string &sub,
                                       const std::string &email, bool emailVerified = true)
    {
        const auto t = now();
        return {{"iss", issuer},
                {"aud", clientId},
                {"sub", sub},
                {"email", email},
                {"iat", t},
                {"exp", t + 3600},
                {"name", "Ada L"},
                {"given_name", "Ada"},
                {"family_name", "L"},
                {"email_verified", emailVerified},
                {"picture", "https://example.test/a.png"}};
    }

private:
    quorvi::server::EvpPkeyPtr m_key;
    std::string m_kid;
};

} // namespace quorvi::test
