#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::server {

struct IdTokenClaims {
    std::string uid;
    std::string email;
    nlohmann::json claims;
};

// Checks an ID token: RS256 signature by the key its kid names, aud, iss, sub, exp and iat.
// Unsigned tokens (alg "none") and unknown kids are refused.
class IdTokenVerifier
{
public:
    virtual ~IdTokenVerifier() = default;
    virtual std::optional<IdTokenClaims> verify(std::string_view jwt, std::string *why = nullptr) const = 0;
};

// Verifies this deployment's ID tokens (iss "https://securetoken.google.com/<projectId>",
// aud projectId) over a JWK set {"keys":[{"kty":"RSA","alg":"RS256","kid","n","e"}]}.
std::unique_ptr<IdTokenVerifier> makeJwksVerifier(const nlohmann::json &jwks, std::string projectId);

// Verifies tokens of an OpenID issuer (Google's id_token) over its JWK set: iss must be one of
// `issuers`, aud must be `audience`.
std::unique_ptr<IdTokenVerifier> makeOpenIdVerifier(const nlohmann::json &jwks, std::vector<std::string> issuers,
                                                    std::string audience);

// A JWK set from inline JSON text, a file, or an http(s) URL (fetched once). Throws
// std::runtime_error saying what was wrong.
nlohmann::json loadJwks(const std::string &source);

} // namespace quorvi::server
