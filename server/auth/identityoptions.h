#pragma once

#include "idtoken.h"

#include <cstdint>
#include <string>

namespace quorvi::server {

struct IdentityOptions {
    std::string projectId = "quorvi-local";
    // Reported as project_id by the token endpoint, as the hosted service reports its number.
    std::string projectNumber = "0";
    std::string apiKey = "quorvi-local-api-key";
    std::int64_t tokenLifetimeSeconds = 3600;
    // A refresh token is good for this long after it was issued. Every exchange answers with a
    // new one, so a client in use stays signed in and one left unused this long signs in again.
    std::int64_t refreshTokenLifetimeSeconds = 30 * 24 * 3600;
    // How long a replaced refresh token may still be exchanged: a client whose answer was lost
    // on the way retries with the token it has.
    std::int64_t refreshTokenGraceSeconds = 60;
    // On: unknown email and wrong password both answer INVALID_LOGIN_CREDENTIALS, so nobody can
    // probe which addresses have accounts. Off: EMAIL_NOT_FOUND and INVALID_PASSWORD.
    bool emailPrivacy = false;
    // This many wrong passwords within lockoutWindowSeconds lock the account for lockoutSeconds.
    int lockoutThreshold = 5;
    std::int64_t lockoutWindowSeconds = 900;
    std::int64_t lockoutSeconds = 300;
    // Sign-up attempts one client address may make per hour (the hosted service's default).
    int signUpsPerAddress = 100;
    // Google id_token verifier; without one, Google sign-in answers OPERATION_NOT_ALLOWED.
    const IdTokenVerifier *googleVerifier = nullptr;
    std::string googleClientId;
};

} // namespace quorvi::server
