#include "auth/idtoken.h"
#include "auth/jwt.h"
#include "auth/signingkey.h"
#include "serverprocess.h"
#include "testissuer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quorvi::server;
using quorvi::test::TemporaryDirectory;
using quorvi::test::TestIssuer;

TEST(Base64Url, RoundTripsEveryLengthAndRejectsForeignCharacters)
{
    std::string bytes;
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(bytes)), bytes);
        bytes.push_back(static_cast<char>(i * 37));
    }
    EXPECT_EQ(base64UrlEncode("\xfb\xff"), "-_8");
    EXPECT_EQ(base64UrlDecode("aGk="), "hi");
    EXPECT_FALSE(base64UrlDecode("a b"));
    EXPECT_FALSE(base64UrlDecode("a")); // no byte fits in six bits
    EXPECT_FALSE(base64UrlDecode("é"));
}

TEST(Jwt, ParsesOnlyThreeSegmentsWithJsonObjects)
{
    const auto good = base64UrlEncode(R"({"alg":"RS256"})") + "." + base64UrlEncode(R"({"sub":"u"})") + ".c2ln";
    ASSERT_TRUE(parseJwt(good));
    EXPECT_EQ(parseJwt(good)->signature, "sig");
    for (const std::string &bad : {std::string(), std::string("a.b"), good + ".x", std::string(".."),
                                   base64UrlEncode("[]") + "." + base64UrlEncode("{}") + ".",
                                   base64UrlEncode("{") + "." + base64UrlEncode("{}") + "."}) {
        EXPECT_FALSE(parseJwt(bad)) << bad;
    }
}

TEST(IdTokenVerifier, AcceptsAGoodTokenAndReturnsItsClaims)
{
    TestIssuer issuer;
    const auto verifier = makeJwksVerifier(issuer.jwks(), "proj");
    auto claims = TestIssuer::idTokenClaims("proj", "uid-1");
    claims["email"] = "a@b.c";
    std::string why;
    const auto result = verifier->verify(issuer.sign(claims), &why);
    ASSERT_TRUE(result) << why;
    EXPECT_EQ(result->uid, "uid-1");
    EXPECT_EQ(result->email, "a@b.c");
    EXPECT_EQ(result->claims["aud"], "proj");
}

TEST(IdTokenVerifier, RefusesEveryFlawedToken)
{
    TestIssuer issuer;
    TestIssuer stranger; // same kid, different key: a forgery
    const auto verifier = makeJwksVerifier(issuer.jwks(), "proj");
    const auto base = TestIssuer::idTokenClaims("proj", "uid-1");
    const auto with = [&base](const char *key, nlohmann::json value) {
        auto c = base;
        if (value.is_null())
            c.erase(key);
        else
            c[key] = std::move(value);
        return c;
    };
    const auto now = TestIssuer::now();
    const std::string good = issuer.sign(base);
    std::string tampered = good;
    tampered[tampered.find('.') + 5] ^= 1;

    struct Case {
        const char *name;
        std::string token;
    };
    const Case cases[] = {
        {"unsigned", TestIssuer::unsigned_(base, issuer.kid())},
        {"forged", stranger.sign(base)},
        {"tampered payload", tampered},
        {"signature cut", good.substr(0, good.rfind('.') + 1)},
        {"unknown kid", TestIssuer("other").sign(base)},
        {"wrong aud", issuer.sign(with("aud", "other"))},
        {"wrong iss", issuer.sign(with("iss", "https://securetoken.google.com/other"))},
        {"no sub", issuer.sign(with("sub", nullptr))},
        {"empty sub", issuer.sign(with("sub", ""))},
        {"long sub", issuer.sign(with("sub", std::string(129, 'u')))},
        {"numeric sub", issuer.sign(with("sub", 5))},
        {"expired", issuer.sign(with("exp", now - 1))},
        {"no exp", issuer.sign(with("exp", nullptr))},
        {"exp as text", issuer.sign(with("exp", std::to_string(now + 100)))},
        {"iat in the future", issuer.sign(with("iat", now + 3600))},
        {"no iat", issuer.sign(with("iat", nullptr))},
        {"auth_time in the future", issuer.sign(with("auth_time", now + 3600))},
        {"garbage", "not a token"},
        {"huge", std::string(100000, 'a')},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_FALSE(verifier->verify(c.token, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
}

TEST(IdTokenVerifier, RefusesKeySetsWithoutUsableKeys)
{
    EXPECT_THROW(makeJwksVerifier(nlohmann::json::object(), "p"), std::runtime_error);
    EXPECT_THROW(makeJwksVerifier({{"keys", nlohmann::json::array()}}, "p"), std::runtime_error);
    const nlohmann::json weird = {{"keys", {{{"kty", "RSA"}, {"kid", "k"}, {"n", "!!"}, {"e", "AQAB"}}}}};
    EXPECT_THROW(makeJwksVerifier(weird, "p"), std::runtime_error);
}

TEST(OpenIdVerifier, ChecksIssuerListAndAudience)
{
    TestIssuer issuer;
    const auto verifier =
        makeOpenIdVerifier(issuer.jwks(), {"https://accounts.google.com", "accounts.google.com"}, "client-1");
    EXPECT_TRUE(
        verifier->verify(issuer.sign(TestIssuer::googleClaims("accounts.google.com", "client-1", "g1", "a@b.c"))));
    EXPECT_TRUE(verifier->verify(
        issuer.sign(TestIssuer::googleClaims("https://accounts.google.com", "client-1", "g1", "a@b.c"))));
    std::string why;
    EXPECT_FALSE(verifier->verify(
        issuer.sign(TestIssuer::googleClaims("https://accounts.google.com", "client-2", "g1", "a@b.c")), &why));
    EXPECT_EQ(why, "wrong aud");
    EXPECT_FALSE(
        verifier->verify(issuer.sign(TestIssuer::googleClaims("https://evil.test", "client-1", "g1", "a@b.c"))));
}

TEST(Jwks, LoadsFromTextFileAndRejectsJunk)
{
    TestIssuer issuer;
    TemporaryDirectory dir;
    const auto path = dir.path() + "/jwks.json";
    std::ofstream(path) << issuer.jwks().dump();
    EXPECT_EQ(loadJwks(path), issuer.jwks());
    EXPECT_EQ(loadJwks(issuer.jwks().dump()), issuer.jwks());
    EXPECT_THROW(loadJwks(dir.path() + "/missing.json"), std::runtime_error);
    std::ofstream(path) << "{\"keys\": 5}";
    EXPECT_THROW(loadJwks(path), std::runtime_error);
    EXPECT_THROW(loadJwks("http://127.0.0.1:1/jwks.json"), std::runtime_error);
}

TEST(Jwks, FetchesFromAUrlOnce)
{
    TestIssuer issuer;
    httplib::Server server;
    int fetched = 0;
    server.Get("/certs", [&](const httplib::Request &, httplib::Response &res) {
        ++fetched;
        res.set_content(issuer.jwks().dump(), "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    const auto jwks = loadJwks("http://127.0.0.1:" + std::to_string(port) + "/certs");
    server.stop();
    thread.join();
    EXPECT_EQ(jwks, issuer.jwks());
    EXPECT_EQ(fetched, 1);
}

TEST(SigningKey, IsCreatedOnceWithOwnerOnlyModeAndKeepsItsKid)
{
    TemporaryDirectory dir;
    const auto path = dir.path() + "/key.pem";
    const auto first = SigningKey::loadOrCreate(path);
    struct stat st {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    const auto second = SigningKey::loadOrCreate(path);
    EXPECT_EQ(first.kid(), second.kid());
    EXPECT_EQ(first.jwks(), second.jwks());

    const auto verifier = makeJwksVerifier(second.jwks(), "proj");
    EXPECT_TRUE(verifier->verify(first.sign(TestIssuer::idTokenClaims("proj", "u"))));
    const auto token = first.sign(TestIssuer::idTokenClaims("proj", "u"));
    EXPECT_EQ(parseJwt(token)->header["kid"], first.kid());
    EXPECT_EQ(parseJwt(token)->header["alg"], "RS256");
}

TEST(SigningKey, RefusesACorruptKeyFile)
{
    TemporaryDirectory dir;
    const auto path = dir.path() + "/key.pem";
    std::ofstream(path) << "-----BEGIN PRIVATE KEY-----\nnonsense\n-----END PRIVATE KEY-----\n";
    EXPECT_THROW(SigningKey::loadOrCreate(path), std::runtime_error);
}
