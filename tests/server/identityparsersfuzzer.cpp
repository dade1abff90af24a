// Feeds arbitrary bytes to every parser that reads identity requests: JSON bodies, form bodies
// (the token endpoint and signInWithIdp's postBody), JWTs, JWK sets and email addresses.
#include "auth/identityroutes.h"
#include "auth/idtoken.h"
#include "auth/jwt.h"
#include "common/http.h"

#include <openssl/rsa.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace quorvi::server;

const IdTokenVerifier &verifier()
{
    static const auto instance = [] {
        EvpPkeyPtr key(EVP_RSA_gen(2048));
        return makeJwksVerifier({{"keys", nlohmann::json::array({rsaPublicJwk(key.get(), "kid")})}}, "proj");
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    httplib::Request req;
    req.body = text;
    httplib::Response res;
    if (const auto body = readJsonBody(req, res)) {
        for (const char *key : {"email", "password", "idToken", "postBody"}) {
            if (body->contains(key) && (*body)[key].is_string())
                (void)isValidEmail((*body)[key].get<std::string>());
        }
        (void)dumpJson(*body);
        if (body->contains("keys")) {
            try {
                (void)makeJwksVerifier(*body, "proj");
            } catch (const std::runtime_error &) {
            }
        }
    } else if (res.body.empty()) {
        __builtin_trap(); // a refused body must always be explained
    }

    for (const auto &[key, value] : parseForm(text)) {
        (void)percentDecode(key, true);
        (void)verifier().verify(value);
    }
    (void)base64UrlDecode(text);
    if (const auto jwt = parseJwt(text)) {
        (void)rsaPublicKeyFromJwk(jwt->header);
    }
    std::string why;
    if (verifier().verify(text, &why))
        __builtin_trap(); // nobody can forge a token without the key
    (void)canonicalEmail(text);
    (void)isValidEmail(text);

    req.headers.emplace("Authorization", text);
    (void)bearerToken(req);
    return 0;
}
