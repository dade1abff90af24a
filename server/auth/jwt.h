#pragma once

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::server {

struct EvpPkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

std::string base64UrlEncode(std::string_view bytes);
// Accepts the unpadded URL-safe alphabet (padding tolerated); nullopt on any other character.
std::optional<std::string> base64UrlDecode(std::string_view text);

// A compact JWS split into its parts. Parsing checks only the shape: three segments, JSON object
// header and payload. Nothing here says the token is trustworthy.
struct Jwt {
    nlohmann::json header;
    nlohmann::json payload;
    std::string signingInput;
    std::string signature;
};
std::optional<Jwt> parseJwt(std::string_view token);

// {"kty":"RSA","n","e"} to a public key; nullptr when the JWK is not a usable RSA key.
EvpPkeyPtr rsaPublicKeyFromJwk(const nlohmann::json &jwk);
// The public half of an RSA key as a JWK with the given kid.
nlohmann::json rsaPublicJwk(EVP_PKEY *key, const std::string &kid);

bool verifyRs256(EVP_PKEY *key, std::string_view signingInput, std::string_view signature);
std::string signRs256(EVP_PKEY *key, std::string_view signingInput);
// header and payload serialised, signed with RS256: "h.p.s".
std::string makeJwt(EVP_PKEY *key, const std::string &kid, const nlohmann::json &payload);

} // namespace quorvi::server
