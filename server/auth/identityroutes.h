#pragma once

#include "accountstore.h"
#include "identityoptions.h"
#include "idtoken.h"
#include "loginthrottle.h"
#include "passwordhasher.h"
#include "signingkey.h"
#include "signuplimit.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace quorvi::server {

// The identity endpoints: accounts:signUp, accounts:signInWithPassword, accounts:signInWithIdp,
// accounts:lookup under /identitytoolkit.googleapis.com/v1/, the token refresh under
// /securetoken.googleapis.com/v1/, and the public key set at /.well-known/jwks.json.
class IdentityRoutes
{
public:
    IdentityRoutes(AccountStore &store, const SigningKey &key, const PasswordHasher &hasher,
                   const IdTokenVerifier &localVerifier, IdentityOptions options);

    void registerOn(httplib::Server &server);

private:
    using Handler = void (IdentityRoutes::*)(const nlohmann::json &, const httplib::Request &, httplib::Response &);

    bool checkApiKey(const httplib::Request &req, httplib::Response &res) const;
    void signUp(const nlohmann::json &body, const httplib::Request &req, httplib::Response &res);
    void signInWithPassword(const nlohmann::json &body, const httplib::Request &, httplib::Response &res);
    void signInWithIdp(const nlohmann::json &body, const httplib::Request &, httplib::Response &res);
    void lookup(const nlohmann::json &body, const httplib::Request &, httplib::Response &res);
    void token(const httplib::Request &req, httplib::Response &res);

    struct Tokens {
        std::string idToken;
        std::string refreshToken;
    };
    // nullopt when the account changed since the caller read it (disabled, its sessions revoked,
    // or, with `passwordHash`, its password replaced): such tokens must not be handed out.
    static std::string newRefreshToken();
    std::optional<Tokens> issueTokens(const Account &account, const std::string &provider,
                                      const std::optional<std::string> &passwordHash = std::nullopt);
    std::string mintIdToken(const Account &account, const std::string &provider, std::int64_t authTime) const;
    nlohmann::json identities(const Account &account) const;

    AccountStore &m_store;
    const SigningKey &m_key;
    const PasswordHasher &m_hasher;
    const IdTokenVerifier &m_localVerifier;
    IdentityOptions m_options;
    LoginThrottle m_throttle;
    SignUpLimit m_signUps;
    // With email privacy on, an unknown address is checked against this hash, so its answer
    // takes as long as a wrong password's.
    std::string m_dummyHash;
};

// Identity error: HTTP 400 (unless told) with the code (and " : detail") as the message.
void sendIdentityError(httplib::Response &res, const std::string &code, const std::string &detail = {},
                       int httpStatus = 400);

// Email checks shared with the admin command.
bool isValidEmail(const std::string &email);
std::string canonicalEmail(const std::string &email);

} // namespace quorvi::server
