/*
 * Runs a loopback HTTP server that plays the authorization-code flow with PKCE for tests. A
 * request to /auth is checked and, if approved, stores its challenge and redirect URI under a
 * fresh code; a request to /token takes that code out again, checks the verifier against the
 * challenge and answers with tokens. The handlers run on the server's threads while the test
 * steers and reads from its own, so the answer mode, the grants and the record of requests share
 * one mutex. The TestIssuer is held by reference and must outlive the provider.
 */
#pragma once

#include "../server/testissuer.h"
#include "auth/jwt.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::test {

// A small OAuth 2.0 authorization server on 127.0.0.1: an authorization
// endpoint that approves at once (or refuses, as a user pressing cancel
// would) and sends the browser back to the loopback redirect URI, and a token
// endpoint that exchanges the code only for the PKCE verifier of its
// challenge. Its id_tokens are signed by a TestIssuer.
class TestOAuthProvider
{
public:
    // The mode is read while a request is handled, so it can be changed between the two steps.
    // Deny acts at the authorization endpoint; the three failures after it act at the token
    // endpoint, once code and verifier have been accepted.
    enum class Answer {
        Approve,
        Deny,          // the user refuses: error=access_denied
        NoIdToken,     // the token answer lacks id_token
        TokenError,    // the token endpoint answers invalid_grant
        WrongAudience, // the id_token is meant for another client
    };

    TestOAuthProvider(const TestIssuer &issuer, std::string clientId)
        : m_issuer(issuer)
        , m_clientId(std::move(clientId))
    {
        // Routes are registered before the port is bound, so no request can arrive ahead of its
        // handler.
        m_server.Get("/auth", [this](const httplib::Request &req, httplib::Response &res) { authorize(req, res); });
        m_server.Post("/token", [this](const httplib::Request &req, httplib::Response &res) { exchange(req, res); });
        // The system picks the port and it is bound here, not on the thread, so baseUrl() is right
        // as soon as the constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // A throw has to come before the thread starts, since destroying a joinable std::thread
        // ends the process.
        if (m_port <= 0)
            throw std::runtime_error("the OAuth provider cannot listen");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    ~TestOAuthProvider()
    {
        // stop() makes listen_after_bind() return; joining first would wait for ever. After the
        // join no handler can touch members that are being destroyed.
        m_server.stop();
        m_thread.join();
    }

    // The route handlers capture this, so the object has to stay where it was built.
    TestOAuthProvider(const TestOAuthProvider &) = delete;
    TestOAuthProvider &operator=(const TestOAuthProvider &) = delete;

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string authUrl() const { return baseUrl() + "/auth"; }
    std::string tokenUrl() const { return baseUrl() + "/token"; }
    // The issuer its id_tokens name.
    std::string issuerName() const { return baseUrl(); }
    const std::string &clientId() const { return m_clientId; }

    // The Google account that approves.
    std::string sub = "110248495921238986420";
    std::string email = "ada.lovelace@example.com";

    void setAnswer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = answer;
    }

    struct Seen {
        int authorizations = 0;
        int verifiedExchanges = 0;         // token requests that proved their code's challenge
        // Filled by both endpoints in order. A chosen Deny or TokenError is not listed, as neither
        // goes through refuse().
        std::vector<std::string> refusals; // why requests were turned away
        // Recorded before the checks, so a reused or unknown code appears too, and a missing one
        // as an empty string.
        std::vector<std::string> codesPresented;
    };
    Seen seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // Clears the record alone: codes already granted stay valid and the answer mode is kept.
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_seen = {};
    }

    // RFC 7636's S256, computed here rather than by the client under test.
    static std::string s256(const std::string &verifier)
    {
        // The buffer fits the largest digest; size then says that SHA-256 filled 32 bytes, which
        // unpadded base64url turns into 43 characters, the length authorize() insists on.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
        return quorvi::server::base64UrlEncode(std::string_view(reinterpret_cast<const char *>(digest), size));
    }

private:
    struct Grant {
        std::string challenge;
        std::string redirectUri;
    };

    // Callers hold m_mutex, which is not recursive, so this must not lock it. Returning the reason
    // lets one expression record it and put it in the answer.
    std::string refuse(const std::string &why)
    {
        m_seen.refusals.push_back(why);
        return why;
    }

    // Joins with '?' unless the URI has a query already, then with '&': /cb with a=1 and b=2 gives
    // /cb?a=1&b=2, and /cb?x=0 gives /cb?x=0&a=1&b=2. Values are encoded but keys are not.
    static std::string withQuery(const std::string &uri, const std::vector<std::pair<std::string, std::string>> &items)
    {
        std::string out = uri;
        char separator = uri.find('?') == std::string::npos ? '?' : '&';
        for (const auto &[key, value] : items) {
            out += separator + key + "=" + httplib::detail::encode_query_param(value);
            separator = '&';
        }
        return out;
    }

    std::string randomCode()
    {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        // Both bounds are inclusive: sizeof counts 62 characters and the terminating zero, so 63 -
        // 2 = 61 is the index of the last digit.
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
        std::string code = "4/";
        for (int i = 0; i < 40; ++i)
            code += kAlphabet[pick(m_random)];
        return code;
    }

    void authorize(const httplib::Request &req, httplib::Response &res)
    {
        std::lock_guard lock(m_mutex);
        ++m_seen.authorizations;
        const auto param = [&req](const char *name) { return req.get_param_value(name); };
        std::string why;
        // The whole string has to match: the numeric loopback host, a port without a leading zero
        // and the bare path. The name localhost or a longer path is refused.
        static const std::regex loopback(R"(http://127\.0\.0\.1:[1-9][0-9]{0,4}/)");
        if (param("client_id") != m_clientId)
            why = refuse("unknown client_id");
        else if (!std::regex_match(param("redirect_uri"), loopback))
            why = refuse("redirect_uri is not a loopback URI: " + param("redirect_uri"));
        else if (param("response_type") != "code")
            why = refuse("response_type is not code");
        else if (param("code_challenge_method") != "S256")
            why = refuse("code_challenge_method is not S256");
        else if (param("code_challenge").size() != 43)
            why = refuse("code_challenge is not a SHA-256 digest");
        else if (param("state").empty())
            why = refuse("no state");
        // Answered as plain text and not by a redirect, since the redirect URI may itself be what
        // is wrong.
        if (!why.empty()) {
            res.status = 400;
            res.set_content(why, "text/plain");
            return;
        }
        const std::string redirectUri = param("redirect_uri");
        if (m_answer == Answer::Deny) {
            res.set_redirect(withQuery(redirectUri, {{"error", "access_denied"}, {"state", param("state")}}), 302);
            return;
        }
        const std::string code = randomCode();
        m_grants[code] = Grant{param("code_challenge"), redirectUri};
        res.set_redirect(
            withQuery(redirectUri, {{"state", param("state")}, {"code", code}, {"scope", "openid email profile"}}),
            302);
    }

    void exchange(const httplib::Request &req, httplib::Response &res)
    {
        std::lock_guard lock(m_mutex);
        const auto param = [&req](const char *name) { return req.get_param_value(name); };
        const auto fail = [&res](const std::string &error, const std::string &description) {
            res.status = 400;
            res.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(),
                            "application/json");
        };
        m_seen.codesPresented.push_back(param("code"));
        if (param("grant_type") != "authorization_code")
            return fail("unsupported_grant_type", refuse("grant_type is not authorization_code"));
        if (param("client_id") != m_clientId)
            return fail("invalid_client", refuse("unknown client_id"));
        const auto grant = m_grants.find(param("code"));
        if (grant == m_grants.end())
            return fail("invalid_grant", refuse("unknown or used code"));
        // Copied because the erase invalidates the iterator. The code is spent before the
        // remaining checks, so a second try with a corrected verifier gets "unknown or used code".
        const Grant issued = grant->second;
        m_grants.erase(grant); // a code is good for one exchange only
        if (param("redirect_uri") != issued.redirectUri)
            return fail("invalid_grant", refuse("redirect_uri differs from the authorization request"));
        const std::string verifier = param("code_verifier");
        static const std::regex verifierForm(R"([A-Za-z0-9._~-]{43,128})");
        if (!std::regex_match(verifier, verifierForm))
            return fail("invalid_grant", refuse("code_verifier is not of RFC 7636's form"));
        if (s256(verifier) != issued.challenge)
            return fail("invalid_grant", refuse("code_verifier does not match the code_challenge"));
        // Counted before the answer mode is looked at, so a TokenError run still shows that the
        // client proved its challenge.
        ++m_seen.verifiedExchanges;

        if (m_answer == Answer::TokenError)
            return fail("invalid_grant", "Bad Request");
        nlohmann::json body = {{"access_token", "ya29.test-access-token"},
                               {"token_type", "Bearer"},
                               {"expires_in", 3599},
                               {"scope", "openid email profile"}};
        if (m_answer != Answer::NoIdToken) {
            // Just the audience differs; the token is signed as usual, so the client's audience
            // check has to catch it.
            const std::string audience = m_answer == Answer::WrongAudience ? "another-client.example" : m_clientId;
            body["id_token"] = m_issuer.sign(TestIssuer::googleClaims(issuerName(), audience, sub, email));
        }
        res.set_content(body.dump(), "application/json");
    }

    const TestIssuer &m_issuer;
    std::string m_clientId;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    Answer m_answer = Answer::Approve;
    std::map<std::string, Grant> m_grants;
    Seen m_seen;
    std::mt19937 m_random{std::random_device{}()};
};

} // namespace quorvi::test
