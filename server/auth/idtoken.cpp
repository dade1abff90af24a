/*
 * Turns a JWK set into a verifier that accepts or refuses signed ID tokens. loadJwks reads and
 * parses the set, and one of the two factory functions builds a JwksVerifier from it, holding the
 * RSA keys by kid with the accepted issuers and audience. verify then parses a token, finds the
 * key its header names, checks the signature and after that the claims. Both factories share that
 * path and differ in the issuers and in a flag that picks the time rules.
 */
#include "idtoken.h"

#include "jwt.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace quorvi::server {

namespace {

// Clocks of two machines are never exactly equal; a token minted "now" elsewhere may carry an
// iat a moment ahead of ours.
constexpr long long kClockSkewSeconds = 60;
// Google's id_tokens live an hour. One that claims to live for years is forged or leaked, and
// accepting it would let it sign in for as long as it says.
constexpr long long kMaxOpenIdLifetimeSeconds = 24 * 3600;

// Returns false so a check can record its reason and refuse in one statement.
bool fail(std::string *why, const char *reason)
{
    if (why)
        *why = reason;
    return false;
}

class JwksVerifier : public IdTokenVerifier
{
public:
    // Throws rather than build a verifier without keys, so a bad set shows up at construction
    // instead of as refused tokens later.
    JwksVerifier(const nlohmann::json &jwks, std::vector<std::string> issuers, std::string audience, bool firebase)
        : m_issuers(std::move(issuers))
        , m_audience(std::move(audience))
        , m_firebase(firebase)
    {
        if (!jwks.is_object() || !jwks.contains("keys") || !jwks["keys"].is_array())
            throw std::runtime_error("a JWK set needs a \"keys\" array");
        for (const auto &jwk : jwks["keys"]) {
            // check finds keys by kid alone, so an entry without one could not be used; it is
            // skipped and the rest still load.
            if (!jwk.is_object() || !jwk.contains("kid") || !jwk["kid"].is_string())
                continue;
            // A missing alg is accepted, while another value such as "ES256" skips the key.
            if (jwk.contains("alg") && jwk["alg"] != "RS256")
                continue;
            // Null means the entry gave no usable RSA key. When two entries share a kid, emplace
            // keeps the first.
            if (auto key = rsaPublicKeyFromJwk(jwk))
                m_keys.emplace(jwk["kid"].get<std::string>(), std::move(key));
        }
        if (m_keys.empty())
            throw std::runtime_error("the JWK set holds no usable RS256 key");
    }

    std::optional<IdTokenClaims> verify(std::string_view token, std::string *why) const override
    {
        // Tested before parsing, so an oversized token costs no decoding. Exactly 16384 bytes
        // still pass.
        if (token.size() > 16 * 1024) {
            fail(why, "token too long");
            return std::nullopt;
        }
        auto jwt = parseJwt(token);
        if (!jwt) {
            fail(why, "not a JWT");
            return std::nullopt;
        }
        // Must come before the reads below: it establishes that sub is a string of 1 to 128 bytes.
        if (!check(*jwt, why))
            return std::nullopt;
        IdTokenClaims claims;
        claims.uid = jwt->payload["sub"].get<std::string>();
        if (jwt->payload.contains("email") && jwt->payload["email"].is_string())
            claims.email = jwt->payload["email"].get<std::string>();
        // Moved last, because uid and email are copied out of the same payload.
        claims.claims = std::move(jwt->payload);
        return claims;
    }

private:
    bool check(const Jwt &jwt, std::string *why) const
    {
        const auto &h = jwt.header;
        if (!h.contains("alg") || h["alg"] != "RS256")
            return fail(why, "alg is not RS256");
        if (!h.contains("kid") || !h["kid"].is_string())
            return fail(why, "no kid");
        const auto key = m_keys.find(h["kid"].get<std::string>());
        if (key == m_keys.end())
            return fail(why, "unknown kid");
        // The signature is checked before the claims are looked at.
        if (!verifyRs256(key->second.get(), jwt.signingInput, jwt.signature))
            return fail(why, "bad signature");

        const auto &p = jwt.payload;
        // aud has to be a single string; an array is refused even if it contains the audience.
        if (!p.contains("aud") || !p["aud"].is_string() || p["aud"] != m_audience)
            return fail(why, "wrong aud");
        if (!p.contains("iss") || !p["iss"].is_string() ||
            std::find(m_issuers.begin(), m_issuers.end(), p["iss"].get<std::string>()) == m_issuers.end())
            return fail(why, "wrong iss");
        if (!p.contains("sub") || !p["sub"].is_string() || p["sub"].get<std::string>().empty() ||
            p["sub"].get<std::string>().size() > 128)
            return fail(why, "bad sub");
        const long long now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        if (!p.contains("exp") || !p["exp"].is_number())
            return fail(why, "no exp");
        // No skew allowance here: with now at 1000, exp 1000 is refused and 1001 passes.
        if (p["exp"].get<double>() <= static_cast<double>(now))
            return fail(why, "expired");
        if (!p.contains("iat") || !p["iat"].is_number() ||
            p["iat"].get<double>() > static_cast<double>(now + kClockSkewSeconds))
            return fail(why, "bad iat");
        // The cap counts from now, not from iat: with now at 1000, the latest exp accepted is 1000
        // + 86400 + 60 = 87460.
        if (!m_firebase && p["exp"].get<double>() > static_cast<double>(now + kMaxOpenIdLifetimeSeconds) +
                                                        static_cast<double>(kClockSkewSeconds))
            return fail(why, "exp too far ahead");
        // auth_time may be absent, but when present it must be a number at most 60 seconds ahead.
        if (m_firebase && p.contains("auth_time") &&
            (!p["auth_time"].is_number() ||
             p["auth_time"].get<double>() > static_cast<double>(now + kClockSkewSeconds)))
            return fail(why, "bad auth_time");
        return true;
    }

    std::map<std::string, EvpPkeyPtr> m_keys;
    std::vector<std::string> m_issuers;
    std::string m_audience;
    bool m_firebase;
};

} // namespace

std::unique_ptr<IdTokenVerifier> makeJwksVerifier(const nlohmann::json &jwks, std::string projectId)
{
    // Built before the next line moves projectId away.
    std::vector<std::string> issuers{"https://securetoken.google.com/" + projectId};
    return std::make_unique<JwksVerifier>(jwks, std::move(issuers), std::move(projectId), true);
}

std::unique_ptr<IdTokenVerifier> makeOpenIdVerifier(const nlohmann::json &jwks, std::vector<std::string> issuers,
                                                    std::string audience)
{
    return std::make_unique<JwksVerifier>(jwks, std::move(issuers), std::move(audience), false);
}

nlohmann::json loadJwks(const std::string &source)
{
    std::string text;
    if (!source.empty() && source.front() == '{') {
        text = source;
    } else if (source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0) {
        // Skips the scheme's own slashes, so the next search finds the one that starts the path.
        // Without a path, pathStart is npos, origin takes the whole source and "/" is requested.
        const auto schemeEnd = source.find("://") + 3;
        const auto pathStart = source.find('/', schemeEnd);
        const std::string origin = source.substr(0, pathStart);
        const std::string path = pathStart == std::string::npos ? "/" : source.substr(pathStart);
        httplib::Client client(origin);
        client.set_connection_timeout(10);
        client.set_read_timeout(10);
        client.set_follow_location(true);
        auto res = client.Get(path);
        if (!res)
            throw std::runtime_error("cannot fetch the key set from " + source + ": " +
                                     httplib::to_string(res.error()));
        if (res->status != 200)
            throw std::runtime_error("fetching the key set from " + source + " answered " +
                                     std::to_string(res->status));
        text = res->body;
    } else {
        std::ifstream in(source, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read the key set file " + source);
        std::ostringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    }
    // With exceptions off, a syntax error yields a discarded value, so it ends in the same error
    // as a wrong shape.
    auto jwks = nlohmann::json::parse(text, nullptr, false);
    if (jwks.is_discarded() || !jwks.is_object() || !jwks.contains("keys") || !jwks["keys"].is_array())
        throw std::runtime_error("the key set from " + source + " is not a JWK set");
    return jwks;
}

} // namespace quorvi::server
