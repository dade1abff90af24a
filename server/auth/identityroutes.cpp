/*
 * Answers sign-up, sign-in, account lookup and token refresh requests in the format of Google's
 * Identity Toolkit and Secure Token services, and publishes the signing key set. registerOn puts
 * the API key check before each POST handler and JSON parsing before the accounts handlers. A
 * handler checks its fields in turn, answers the first failure and returns, and only then works
 * with the AccountStore. The sign-up and sign-in paths end in issueTokens, which hands out tokens
 * only if the account still is as it was read. token() instead swaps a refresh token for its
 * successor, and both ways build the ID token in mintIdToken.
 */
#include "identityroutes.h"

#include "common/http.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <chrono>

namespace quorvi::server {

namespace {

using nlohmann::json;

// httplib matches this as a regular expression, hence the escaped dots. The service's host name is
// the first part of the path here, not the host being called.
constexpr const char *kIdentityPrefix = R"(/identitytoolkit\.googleapis\.com/v1/accounts:)";
// Counted in characters, not bytes. The WEAK_PASSWORD text in signUp repeats the number and must
// change with it.
constexpr std::size_t kMinPasswordLength = 6;

// Whole seconds, the unit of iat, exp, auth_time and validSince.
std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Milliseconds, the unit of the store's nowMs arguments and of the account's ...AtMs fields.
// Passing seconds there would put the times off by a factor of 1000.
std::int64_t nowMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// sizeof counts the closing NUL, so one is taken off to leave the 62 characters.
// randombytes_uniform picks each with equal chance, which a plain remainder would not. The 28
// characters used for a uid carry about 166 bits, so no check for duplicates comes first; the
// primary key would refuse one.
std::string randomString(std::size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(length, '\0');
    for (auto &c : out)
        c = alphabet[randombytes_uniform(sizeof(alphabet) - 1)];
    return out;
}

// Gives 64 lower-case digits, high half of each byte first: 0xAF becomes "af". Refresh sessions
// are found by this exact text, so another spelling or a salt would make the stored ones
// unfindable.
std::string sha256Hex(std::string_view text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

// Counts the bytes that start a character and skips UTF-8 continuation bytes, which have the form
// 10xxxxxx. "é" is C3 A9: C3 counts, A9 does not, so the length is 1.
std::size_t utf8Length(const std::string &text)
{
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

// A field of the request: absent or null gives nullopt; any other non-string is a type error
// that the caller reports as INVALID_ARGUMENT.
struct Field {
    bool present = false;
    bool wrongType = false;
    std::string value;
};

Field stringField(const json &body, const char *name)
{
    Field f;
    const auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return f;
    // Set before the type is checked, so a number gives both present and wrongType with an empty
    // value. Callers test wrongType first, or they would report the field as missing.
    f.present = true;
    if (!it->is_string()) {
        f.wrongType = true;
        return f;
    }
    f.value = it->get<std::string>();
    return f;
}

void sendTypeError(httplib::Response &res, const char *field)
{
    sendStatus(res, 400, std::string("Invalid JSON payload received. Invalid value at '") + field + "' (TYPE_STRING)");
}

// Accepts the JSON value true and the string "true", nothing else: 1, "True" and null are false.
// For email_verified that means an unclear claim counts as not verified.
bool isTrue(const json &value)
{
    return (value.is_boolean() && value.get<bool>()) || (value.is_string() && value.get<std::string>() == "true");
}

} // namespace

// A detail is joined to the code, as in "WEAK_PASSWORD : Password should be at least 6
// characters"; without one the message is the bare code. The same text is repeated in the `errors`
// array.
void sendIdentityError(httplib::Response &res, const std::string &code, const std::string &detail, int httpStatus)
{
    const std::string message = detail.empty() ? code : code + " : " + detail;
    json body = statusBody(httpStatus, message);
    body["error"]["errors"] = json::array({{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}});
    sendJson(res, body, httpStatus);
}

// Checks the shape only, not whether the address exists. The limit of 320 is in bytes, and a
// domain without a dot, as in "user@localhost", passes.
bool isValidEmail(const std::string &email)
{
    if (email.empty() || email.size() > 320)
        return false;
    const auto at = email.find('@');
    // Refuses a missing @, nothing before it, nothing after it, and a second one.
    if (at == std::string::npos || at == 0 || at + 1 >= email.size() || email.find('@', at + 1) != std::string::npos)
        return false;
    // Spaces and control characters are refused. Bytes above 0x7f pass, so addresses in UTF-8 are
    // accepted.
    for (unsigned char c : email) {
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    // The check above leaves at least one character after the @, which front() and back() need.
    const auto domain = email.substr(at + 1);
    return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string::npos;
}

std::string canonicalEmail(const std::string &email)
{
    std::string out = email;
    for (auto &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// `options` is moved from, so the throttles read m_options, which therefore has to be declared
// before them. The store is held by reference and must outlive this object.
IdentityRoutes::IdentityRoutes(AccountStore &store, const SigningKey &key, const PasswordHasher &hasher,
                               const IdTokenVerifier &localVerifier, IdentityOptions options)
    : m_store(store)
    , m_key(key)
    , m_hasher(hasher)
    , m_localVerifier(localVerifier)
    , m_options(std::move(options))
    , m_throttle(m_options.lockoutThreshold, m_options.lockoutWindowSeconds, m_options.lockoutSeconds)
    , m_signUps(m_options.signUpsPerAddress)
{
    // A hash of random bytes that are then forgotten. Checking a password against it costs what a
    // real check costs, which hides whether there was an account to check. It is used only with
    // email privacy on, so otherwise the hashing is skipped.
    if (m_options.emailPrivacy) {
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        m_dummyHash = m_hasher.hash(std::string_view(reinterpret_cast<const char *>(random), sizeof random));
    }
}

// The routes capture `this`, so this object must live as long as the server can call them.
void IdentityRoutes::registerOn(httplib::Server &server)
{
    const std::pair<const char *, Handler> routes[] = {
        {"signUp", &IdentityRoutes::signUp},
        {"signInWithPassword", &IdentityRoutes::signInWithPassword},
        {"signInWithIdp", &IdentityRoutes::signInWithIdp},
        {"lookup", &IdentityRoutes::lookup},
    };
    for (const auto &[name, handler] : routes) {
        // `routes` is gone when registerOn returns, so the lambda keeps its own copy of the
        // handler pointer. It names it in the capture because C++17 does not allow capturing a
        // structured binding directly.
        server.Post(std::string(kIdentityPrefix) + name,
                    [this, handler = handler](const httplib::Request &req, httplib::Response &res) {
                        // Answers carry tokens or account details: no cache may keep them.
                        res.set_header("Cache-Control", "no-store");
                        // checkApiKey has already written the refusal when it returns false, so
                        // there is nothing to add.
                        if (!checkApiKey(req, res))
                            return;
                        const auto body = readJsonBody(req, res);
                        if (!body)
                            return;
                        (this->*handler)(*body, req, res);
                    });
    }
    // Registered apart from the others because its body may be a form instead of JSON, so token()
    // does its own parsing.
    server.Post(R"(/securetoken\.googleapis\.com/v1/token)",
                [this](const httplib::Request &req, httplib::Response &res) {
                    res.set_header("Cache-Control", "no-store");
                    if (checkApiKey(req, res))
                        token(req, res);
                });
    server.Get("/.well-known/jwks.json", [this](const httplib::Request &, httplib::Response &res) {
        // The key set is public and the same for everyone, so caches may keep it, unlike the other
        // answers. A client may go on using its copy for an hour after the keys change.
        res.set_header("Cache-Control", "public, max-age=3600");
        sendJson(res, m_key.jwks());
    });
}

// The query parameter wins over the header, and an empty one counts as absent. No key answers 403,
// a wrong one 400. On false the answer is already written.
bool IdentityRoutes::checkApiKey(const httplib::Request &req, httplib::Response &res) const
{
    std::string key = req.get_param_value("key");
    if (key.empty())
        key = req.get_header_value("x-goog-api-key");
    if (key.empty()) {
        json body = statusBody(403, "Method doesn't allow unregistered callers (callers without established identity). "
                                    "Please use API Key or other form of API consumer identity to call this API.");
        body["error"]["errors"] =
            json::array({{{"message", body["error"]["message"]}, {"domain", "global"}, {"reason", "forbidden"}}});
        sendJson(res, body, 403);
        return false;
    }
    if (key != m_options.apiKey) {
        json body = statusBody(400, "API key not valid. Please pass a valid API key.");
        body["error"]["errors"] = json::array({{{"message", "API key not valid. Please pass a valid API key."},
                                                {"domain", "global"},
                                                {"reason", "keyInvalid"}}});
        sendJson(res, body, 400);
        return false;
    }
    return true;
}

void IdentityRoutes::signUp(const json &body, const httplib::Request &req, httplib::Response &res)
{
    const auto email = stringField(body, "email");
    const auto password = stringField(body, "password");
    if (email.wrongType)
        return sendTypeError(res, "email");
    if (password.wrongType)
        return sendTypeError(res, "password");
    if (!email.present || email.value.empty())
        return sendIdentityError(res, "MISSING_EMAIL");
    if (!password.present || password.value.empty())
        return sendIdentityError(res, "MISSING_PASSWORD");
    if (!isValidEmail(email.value))
        return sendIdentityError(res, "INVALID_EMAIL");
    // Taken after the format checks, so malformed requests use up no attempt, but before the
    // address is looked up, so asking which addresses exist does count.
    if (!m_signUps.take(req.remote_addr, nowSeconds()))
        return sendIdentityError(res, "TOO_MANY_ATTEMPTS_TRY_LATER",
                                 "We have blocked all requests from this device due to unusual activity. Try again "
                                 "later.");
    const auto canonical = canonicalEmail(email.value);
    if (m_store.byEmail(canonical))
        return sendIdentityError(res, "EMAIL_EXISTS");
    if (utf8Length(password.value) < kMinPasswordLength)
        return sendIdentityError(res, "WEAK_PASSWORD", "Password should be at least 6 characters");

    // emailVerified stays false, as nobody has proven the address yet. A later Google sign-in with
    // the same verified address therefore takes this account over.
    Account account;
    account.uid = randomString(28);
    account.email = canonical;
    account.passwordHash = m_hasher.hash(password.value);
    account.createdAtMs = nowMillis();
    account.lastLoginAtMs = account.createdAtMs;
    account.passwordUpdatedAtMs = account.createdAtMs;
    // The token issued below gets an iat of at least this second, and a token is stale only when
    // its iat is lower, so it counts at once.
    account.validSince = nowSeconds();
    // Two sign-ups for one address can both pass the lookup above while the password is being
    // hashed. The UNIQUE column lets one through, and the other gets the same answer as if it had
    // come later.
    if (!m_store.create(account))
        return sendIdentityError(res, "EMAIL_EXISTS");
    // The "password" link makes this way of signing in show up in lookup. identities() leaves it
    // out of tokens.
    m_store.link(account.uid, {"password", canonical, canonical, std::nullopt, std::nullopt});

    // No password hash is passed, so only the account's state is checked again: disabled, or taken
    // over since create, means no tokens.
    const auto tokens = issueTokens(account, "password");
    if (!tokens)
        return sendIdentityError(res, "USER_DISABLED", "The user account has been disabled by an administrator.");
    sendJson(res, {{"kind", "identitytoolkit#SignupNewUserResponse"},
                   {"localId", account.uid},
                   {"email", canonical},
                   {"idToken", tokens->idToken},
                   {"refreshToken", tokens->refreshToken},
                   {"expiresIn", std::to_string(m_options.tokenLifetimeSeconds)}});
}

void IdentityRoutes::signInWithPassword(const json &body, const httplib::Request &, httplib::Response &res)
{
    const auto email = stringField(body, "email");
    const auto password = stringField(body, "password");
    if (email.wrongType)
        return sendTypeError(res, "email");
    if (password.wrongType)
        return sendTypeError(res, "password");
    // Unlike in signUp, an empty address is not reported as missing; isValidEmail refuses it as
    // INVALID_EMAIL.
    if (!email.present)
        return sendIdentityError(res, "MISSING_EMAIL");
    if (!isValidEmail(email.value))
        return sendIdentityError(res, "INVALID_EMAIL");
    if (!password.present || password.value.empty())
        return sendIdentityError(res, "MISSING_PASSWORD");

    const bool privacy = m_options.emailPrivacy;
    // With email privacy on, every way an address can fail answers the same, after the same
    // work: an unknown address, a locked or disabled account and a wrong password alike.
    const auto refuse = [&](const char *openCode, const char *openDetail = "") {
        // Code and detail are dropped here, so a caller of refuse() may name the true reason
        // without revealing it.
        if (privacy)
            return sendIdentityError(res, "INVALID_LOGIN_CREDENTIALS");
        return sendIdentityError(res, openCode, openDetail);
    };
    auto account = m_store.byEmail(canonicalEmail(email.value));
    // The result of the dummy check is thrown away; it is run for the time it takes.
    if (!account) {
        if (privacy)
            m_hasher.verify(m_dummyHash, password.value);
        return refuse("EMAIL_NOT_FOUND");
    }
    // With privacy on, a disabled account goes on through the throttle and the hash like any
    // other, and is only named once the password has matched.
    if (account->disabled && !privacy)
        return sendIdentityError(res, "USER_DISABLED", "The user account has been disabled by an administrator.");
    // Counted before the hash runs: a burst of guesses cannot all get past the lock check before
    // the first of them is counted.
    if (!m_throttle.begin(account->uid, nowSeconds())) {
        if (privacy)
            m_hasher.verify(m_dummyHash, password.value);
        return refuse("TOO_MANY_ATTEMPTS_TRY_LATER", "Access to this account has been temporarily disabled due to "
                                                     "many failed login attempts. Try again later.");
    }
    // An account made through Google has no password hash, so `matches` stays false whatever was
    // sent.
    bool matches = false;
    if (account->passwordHash)
        matches = m_hasher.verify(*account->passwordHash, password.value);
    else if (privacy)
        m_hasher.verify(m_dummyHash, password.value);
    if (!matches)
        return refuse("INVALID_PASSWORD");
    // Only someone who knows the password learns that the account exists but is disabled.
    if (account->disabled)
        return sendIdentityError(res, "USER_DISABLED", "The user account has been disabled by an administrator.");

    // The password may have been replaced while it was being checked (a verified owner taking the
    // account over): then these tokens are not issued.
    const auto tokens = issueTokens(*account, "password", account->passwordHash);
    // Also reached when the account was disabled during the check. The answer is that of a wrong
    // password, although the old one did match.
    if (!tokens)
        return refuse("INVALID_PASSWORD");
    // Comes only after the session is stored. begin() has already counted this attempt, so the
    // refusals above need no call of their own.
    m_throttle.succeeded(account->uid);
    m_store.recordLogin(account->uid, nowMillis());
    sendJson(res, {{"kind", "identitytoolkit#VerifyPasswordResponse"},
                   {"localId", account->uid},
                   {"email", account->email.value_or("")},
                   {"displayName", account->displayName.value_or("")},
                   {"idToken", tokens->idToken},
                   {"registered", true},
                   {"refreshToken", tokens->refreshToken},
                   {"expiresIn", std::to_string(m_options.tokenLifetimeSeconds)}});
}

// Finds the account in three steps: by the Google identity, then by email address, and otherwise
// it creates one. An address match alone is not enough; Google must also say that it verified the
// address.
void IdentityRoutes::signInWithIdp(const json &body, const httplib::Request &, httplib::Response &res)
{
    const auto requestUri = stringField(body, "requestUri");
    const auto postBody = stringField(body, "postBody");
    if (requestUri.wrongType)
        return sendTypeError(res, "requestUri");
    if (postBody.wrongType)
        return sendTypeError(res, "postBody");
    if (!m_options.googleVerifier)
        return sendIdentityError(res, "OPERATION_NOT_ALLOWED",
                                 "Google sign-in is not enabled on this server (no OpenID issuer is configured).");
    if (!requestUri.present || requestUri.value.empty())
        return sendIdentityError(res, "MISSING_REQUEST_URI");
    if (!postBody.present || postBody.value.empty())
        return sendIdentityError(res, "INVALID_IDP_RESPONSE", "Invalid Idp Response: postBody is missing.");

    // postBody is a urlencoded form carried inside a JSON string, as in
    // "id_token=...&providerId=google.com". A missing field and an empty one are treated alike.
    const auto form = parseForm(postBody.value);
    const auto field = [&form](const char *name) {
        const auto it = form.find(name);
        return it == form.end() ? std::string() : it->second;
    };
    const auto providerId = field("providerId");
    if (providerId.empty())
        return sendIdentityError(res, "MISSING_PROVIDER_ID");
    if (providerId != "google.com")
        return sendIdentityError(res, "INVALID_PROVIDER_ID", "Provider Id is not supported.");
    const auto googleToken = field("id_token");
    if (googleToken.empty())
        return sendIdentityError(res, "INVALID_IDP_RESPONSE",
                                 "Invalid Idp Response: this server accepts Google sign-in with an id_token only.");

    std::string why;
    // The texts "wrong aud" and "expired" are compared exactly below, so the verifier's wording
    // and these branches must change together.
    const auto google = m_options.googleVerifier->verify(googleToken, &why);
    if (!google) {
        if (why == "wrong aud")
            return sendIdentityError(res, "INVALID_IDP_RESPONSE",
                                     "Invalid Idp Response: the Google id_token is not allowed to be used with this "
                                     "application. Its audience (OAuth 2.0 client ID) is not " +
                                         m_options.googleClientId + ".");
        return sendIdentityError(res, "INVALID_IDP_RESPONSE",
                                 "Invalid Idp Response: the Google id_token is " +
                                     (why == "expired" ? std::string("expired.") : "not valid (" + why + ")."));
    }
    const auto &claims = google->claims;
    // A claim that is missing, empty or not a string gives nullopt, and the answer then leaves its
    // field out.
    const auto claim = [&claims](const char *name) -> std::optional<std::string> {
        const auto it = claims.find(name);
        if (it == claims.end() || !it->is_string() || it->get<std::string>().empty())
            return std::nullopt;
        return it->get<std::string>();
    };
    // contains() has to come first: [] on a constant JSON object is undefined for a missing key.
    // Without the claim the address counts as unverified.
    const bool emailVerified = claims.contains("email_verified") && isTrue(claims["email_verified"]);
    // A malformed address is dropped, not refused: the sign-in goes on, and the account is known
    // by its Google identity alone.
    std::optional<std::string> email;
    if (auto e = claim("email"); e && isValidEmail(*e))
        email = canonicalEmail(*e);

    const ProviderLink link{"google.com", google->uid, email, claim("name"), claim("picture")};
    const auto disabled = [&res] {
        sendIdentityError(res, "USER_DISABLED", "The user account has been disabled by an administrator.");
    };
    bool isNewUser = false;
    // The identity is looked up before the address, so a user whose Google address has changed
    // still reaches the same account.
    auto account = m_store.byProvider("google.com", google->uid);
    if (!account && email) {
        if (auto existing = m_store.byEmail(*email)) {
            // Google vouches for the address only when it says it verified it; otherwise taking
            // over an existing account by its email would hand it to whoever typed that address.
            if (!emailVerified) {
                // Nothing is linked and no tokens are sent; the client only learns that the
                // address already has an account.
                sendJson(res, {{"kind", "identitytoolkit#VerifyAssertionResponse"},
                               {"providerId", "google.com"},
                               {"federatedId", "https://accounts.google.com/" + google->uid},
                               {"email", *email},
                               {"needConfirmation", true},
                               {"errorMessage", "EMAIL_EXISTS"}});
                return;
            }
            // Checked before the takeover, so a disabled account keeps its password and links.
            if (existing->disabled)
                return disabled();
            if (!existing->emailVerified) {
                // Nothing ever proved that whoever made this account owns the address: they may
                // have signed it up first to wait for the owner. The owner, now proven, gets it
                // alone: the password and every earlier session stop working.
                m_store.takeOverUnverified(existing->uid, link, nowSeconds() + 1);
                // Read again because the takeover changed validSince. At second 1000 it stores
                // 1001; with the old value issueTokens would pass 1000, the store would find 1001
                // <= 1000 false, and the rightful owner would get no tokens.
                existing = m_store.byUid(existing->uid);
            } else {
                // The account's address was already proven, so the Google identity is added and
                // the password keeps working.
                m_store.link(existing->uid, link);
            }
            account = existing;
        }
    }
    if (!account) {
        Account created;
        created.uid = randomString(28);
        created.email = email;
        created.emailVerified = emailVerified;
        created.displayName = link.displayName;
        created.photoUrl = link.photoUrl;
        created.createdAtMs = nowMillis();
        created.validSince = nowSeconds();
        // Fails when another request has taken the address since the lookup. Without an address
        // there is nothing to collide with, since NULLs are not duplicates.
        if (!m_store.create(created))
            return sendIdentityError(res, "EMAIL_EXISTS");
        m_store.link(created.uid, link);
        account = created;
        isNewUser = true;
    } else {
        if (account->disabled)
            return disabled();
        // Linking again replaces the stored row, so the email, name and picture from Google stay
        // current. The account's own displayName and photoUrl are not changed by this.
        m_store.link(account->uid, link);
    }
    if (!account || account->disabled)
        return disabled();

    const auto tokens = issueTokens(*account, "google.com");
    if (!tokens)
        return disabled();
    m_store.recordLogin(account->uid, nowMillis());
    // emailVerified is what Google said in this token, not the account's stored flag. rawUserInfo
    // is the claims as JSON text inside a string, not a nested object.
    json out = {{"kind", "identitytoolkit#VerifyAssertionResponse"},
                {"providerId", "google.com"},
                {"federatedId", "https://accounts.google.com/" + google->uid},
                {"localId", account->uid},
                {"emailVerified", emailVerified},
                {"rawUserInfo", dumpJson(claims)},
                {"isNewUser", isNewUser},
                {"idToken", tokens->idToken},
                {"refreshToken", tokens->refreshToken},
                {"expiresIn", std::to_string(m_options.tokenLifetimeSeconds)}};
    if (email)
        out["email"] = *email;
    if (link.displayName) {
        out["displayName"] = *link.displayName;
        out["fullName"] = *link.displayName;
    }
    if (auto given = claim("given_name"))
        out["firstName"] = *given;
    if (auto family = claim("family_name"))
        out["lastName"] = *family;
    if (link.photoUrl)
        out["photoUrl"] = *link.photoUrl;
    // The Google tokens are sent back only on request. The access token is the one from postBody
    // and is left out when there was none.
    if (body.contains("returnIdpCredential") && isTrue(body["returnIdpCredential"])) {
        out["oauthIdToken"] = googleToken;
        if (auto access = field("access_token"); !access.empty())
            out["oauthAccessToken"] = access;
    }
    sendJson(res, out);
}

void IdentityRoutes::lookup(const json &body, const httplib::Request &, httplib::Response &res)
{
    const auto idToken = stringField(body, "idToken");
    if (idToken.wrongType)
        return sendTypeError(res, "idToken");
    if (!idToken.present || idToken.value.empty())
        return sendIdentityError(res, "MISSING_ID_TOKEN");
    // The verifier judges the token alone. Whether the account still exists, is enabled and has
    // not had its tokens revoked takes the store, hence the checks that follow.
    const auto claims = m_localVerifier.verify(idToken.value);
    if (!claims)
        return sendIdentityError(res, "INVALID_ID_TOKEN");
    const auto account = m_store.byUid(claims->uid);
    if (!account)
        return sendIdentityError(res, "USER_NOT_FOUND");
    if (account->disabled)
        return sendIdentityError(res, "USER_DISABLED", "The user account has been disabled by an administrator.");
    // A token from the very second of validSince still counts: with validSince 1001, an iat of
    // 1001 passes and 1000 answers TOKEN_EXPIRED. Both sides are compared as doubles because a
    // JSON number may have a fraction.
    if (claims->claims["iat"].get<double>() < static_cast<double>(account->validSince))
        return sendIdentityError(res, "TOKEN_EXPIRED");

    // The "password" link is listed too, with the email address as its rawId and so as its
    // federatedId.
    json providerInfo = json::array();
    for (const auto &link : m_store.providers(account->uid)) {
        json info = {{"providerId", link.providerId}, {"rawId", link.rawId}};
        info["federatedId"] =
            link.providerId == "google.com" ? "https://accounts.google.com/" + link.rawId : link.rawId;
        if (link.email)
            info["email"] = *link.email;
        if (link.displayName)
            info["displayName"] = *link.displayName;
        if (link.photoUrl)
            info["photoUrl"] = *link.photoUrl;
        providerInfo.push_back(info);
    }
    // validSince is in seconds, createdAt and lastLoginAt in milliseconds, all three as strings.
    // passwordUpdatedAt below is a plain number and appears only when there is a password.
    json user = {{"localId", account->uid},
                 {"emailVerified", account->emailVerified},
                 {"disabled", account->disabled},
                 {"providerUserInfo", providerInfo},
                 {"validSince", std::to_string(account->validSince)},
                 {"createdAt", std::to_string(account->createdAtMs)},
                 {"lastLoginAt", std::to_string(account->lastLoginAtMs)}};
    if (account->email)
        user["email"] = *account->email;
    if (account->displayName)
        user["displayName"] = *account->displayName;
    if (account->photoUrl)
        user["photoUrl"] = *account->photoUrl;
    if (account->passwordHash)
        user["passwordUpdatedAt"] = account->passwordUpdatedAtMs;
    sendJson(res, {{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", json::array({user})}});
}

void IdentityRoutes::token(const httplib::Request &req, httplib::Response &res)
{
    // The documented form is urlencoded with snake_case keys; SDKs post JSON in camelCase.
    std::string grantType;
    std::string refreshToken;
    bool grantPresent = false;
    bool refreshPresent = false;
    // Both spellings are accepted whatever the format of the body. If a key occurs twice, the last
    // one read wins; other keys are ignored.
    const auto take = [&](const std::string &key, const std::string &value) {
        if (key == "grant_type" || key == "grantType") {
            grantType = value;
            grantPresent = true;
        } else if (key == "refresh_token" || key == "refreshToken") {
            refreshToken = value;
            refreshPresent = true;
        }
    };
    const auto contentType = req.get_header_value("Content-Type");
    // Any content type containing "json" is read as JSON. Without a content type, a body that
    // starts with { is too, and everything else is taken as a form.
    const bool isJson = contentType.find("json") != std::string::npos ||
                        (contentType.empty() && !req.body.empty() && req.body.front() == '{');
    if (isJson) {
        const auto body = readJsonBody(req, res);
        if (!body)
            return;
        // A null counts as absent, while any other value that is not a string refuses the request,
        // even under a key that is not used here.
        for (const auto &[key, value] : body->items()) {
            if (value.is_null())
                continue;
            if (!value.is_string())
                return sendStatus(res, 400, "Invalid JSON payload received. Invalid value at '" + key + "'");
            take(key, value.get<std::string>());
        }
    } else {
        // Only the body: a refresh token in the URL would end up in logs and histories.
        for (const auto &[key, value] : parseForm(req.body))
            take(key, value);
    }
    if (!grantPresent || grantType.empty())
        return sendIdentityError(res, "MISSING_GRANT_TYPE");
    if (grantType != "refresh_token")
        return sendIdentityError(res, "INVALID_GRANT_TYPE");
    if (!refreshPresent || refreshToken.empty())
        return sendIdentityError(res, "MISSING_REFRESH_TOKEN");
    // Revoked and expired sessions are found as well, so INVALID_REFRESH_TOKEN is left for tokens
    // that have no row at all.
    const auto session = m_store.refreshSession(sha256Hex(refreshToken));
    if (!session)
        return sendIdentityError(res, "INVALID_REFRESH_TOKEN");
    const auto account = m_store.byUid(session->uid);
    if (!account)
        return sendIdentityError(res, "USER_NOT_FOUND");
    // Disabling also revokes the sessions, so this has to come before the revoked check, or a
    // disabled user would be told TOKEN_EXPIRED.
    if (account->disabled)
        return sendIdentityError(res, "USER_DISABLED", "The user account has been disabled by an administrator.");
    if (session->revoked)
        return sendIdentityError(res, "TOKEN_EXPIRED");
    // A token is used once: the answer carries its successor. A stolen copy is good only until
    // its owner's next exchange (and the short grace after it), and an unused one expires.
    const std::string next = newRefreshToken();
    // The checks above only pick the error to report; this call decides, in one transaction. It
    // refuses a token that is too old, was replaced longer ago than the grace, or was revoked in
    // the meantime. The options are in seconds and the store wants milliseconds: a grace of 60
    // becomes 60000.
    if (!m_store.rotateRefreshSession(sha256Hex(refreshToken), sha256Hex(next), nowMillis(),
                                      m_options.refreshTokenGraceSeconds * 1000,
                                      m_options.refreshTokenLifetimeSeconds * 1000))
        return sendIdentityError(res, "TOKEN_EXPIRED");

    // Signed only after the exchange has succeeded. auth_time stays that of the original sign-in,
    // however often the session is refreshed. The same token is sent as access_token and id_token.
    const auto idToken = mintIdToken(*account, session->provider, session->authTime);
    sendJson(res, {{"access_token", idToken},
                   {"expires_in", std::to_string(m_options.tokenLifetimeSeconds)},
                   {"token_type", "Bearer"},
                   {"refresh_token", next},
                   {"id_token", idToken},
                   {"user_id", account->uid},
                   {"project_id", m_options.projectNumber}});
}

// 48 random bytes become 64 base64url characters, with no padding as 48 divides by 3. The "AMf-"
// in front is part of the token: the hash in the store covers all 68 characters.
std::string IdentityRoutes::newRefreshToken()
{
    unsigned char random[48];
    randombytes_buf(random, sizeof random);
    return "AMf-" + base64UrlEncode(std::string_view(reinterpret_cast<const char *>(random), sizeof random));
}

// The refresh token itself exists only in the result; the store gets its hash. nullopt means that
// the account changed since it was read, and the ID token already minted is dropped. Pass
// passwordHash when the sign-in rested on a password, so that a replaced one is noticed.
std::optional<IdentityRoutes::Tokens> IdentityRoutes::issueTokens(const Account &account, const std::string &provider,
                                                                  const std::optional<std::string> &passwordHash)
{
    const auto authTime = nowSeconds();
    Tokens tokens;
    tokens.idToken = mintIdToken(account, provider, authTime);
    tokens.refreshToken = newRefreshToken();
    // Right after a takeover at second 1000, validSince is 1001, so 1001 is used and the store's
    // check passes. With an older validSince it is the current second, and a takeover in that same
    // second still makes the check fail.
    const auto issuedAt = std::max(authTime, account.validSince);
    // The insert ignores the last three members of the session; they only fill the struct.
    if (!m_store.addRefreshSessionIfCurrent(sha256Hex(tokens.refreshToken),
                                            {account.uid, authTime, provider, false, 0, std::nullopt}, nowMillis(),
                                            issuedAt, passwordHash))
        return std::nullopt;
    return tokens;
}

json IdentityRoutes::identities(const Account &account) const
{
    json ids = json::object();
    for (const auto &link : m_store.providers(account.uid)) {
        if (link.providerId == "password")
            continue;
        // A provider seen for the first time gives a null value, which push_back turns into an
        // array; further identities of the same provider are appended.
        ids[link.providerId].push_back(link.rawId);
    }
    if (account.email)
        ids["email"] = json::array({*account.email});
    return ids;
}

// Signs what the given Account says, so callers have to pass one that was read after any change
// they made.
std::string IdentityRoutes::mintIdToken(const Account &account, const std::string &provider,
                                        std::int64_t authTime) const
{
    // A token is stale when issued before its account's validSince, which a revocation sets to
    // the second after it; one issued in that same second, after the revocation, says so.
    const auto iat = std::max(nowSeconds(), account.validSince);
    // With validSince 1001 and the clock at 1000, iat is 1001 and lookup accepts the token. The
    // lifetime runs from iat, so with 3600 seconds exp is 4601.
    json payload = {{"iss", "https://securetoken.google.com/" + m_options.projectId},
                    {"aud", m_options.projectId},
                    {"auth_time", authTime},
                    {"user_id", account.uid},
                    {"sub", account.uid},
                    {"iat", iat},
                    {"exp", iat + m_options.tokenLifetimeSeconds},
                    {"firebase", {{"identities", identities(account)}, {"sign_in_provider", provider}}}};
    // email_verified is sent only along with an address, since it says nothing without one.
    if (account.email) {
        payload["email"] = *account.email;
        payload["email_verified"] = account.emailVerified;
    }
    if (account.displayName)
        payload["name"] = *account.displayName;
    if (account.photoUrl)
        payload["picture"] = *account.photoUrl;
    return m_key.sign(payload);
}

} // namespace quorvi::server
