/*
 * Checks the HTTP helpers directly, with no server running: form and percent decoding, bearer
 * token extraction, JSON bodies and error answers. Requests and responses are plain httplib
 * objects filled by hand, and table-driven tests print the input on a mismatch so that a failure
 * names its case.
 */
#include "common/http.h"

#include <gtest/gtest.h>

using namespace quorvi::server;

TEST(Form, DecodesPairsPlusAndPercentEscapes)
{
    // %2B has to come out as a plus, not as the space a bare + becomes. The doubled ampersand adds
    // nothing to check, and the repeated x keeps its last value, "2".
    const auto form = parseForm("providerId=google.com&id_token=a%2Eb%2Bc&name=J+Doe&empty=&flag&&x=1&x=2");
    EXPECT_EQ(form.at("providerId"), "google.com");
    EXPECT_EQ(form.at("id_token"), "a.b+c");
    EXPECT_EQ(form.at("name"), "J Doe");
    EXPECT_EQ(form.at("empty"), "");
    EXPECT_EQ(form.at("flag"), "");
    EXPECT_EQ(form.at("x"), "2");
}

TEST(Form, KeepsMalformedEscapesLiterally)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // "%41%" shows that a stray percent does not stop an earlier escape from decoding. The zero
    // byte needs an explicit length, since a C string would end at it.
    const Case cases[] = {
        {"%", "%"}, {"%4", "%4"}, {"%zz", "%zz"}, {"a%4", "a%4"}, {"%41%", "A%"}, {"%00", std::string(1, '\0')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(percentDecode(c.in, false), c.out) << c.in;
}

TEST(Bearer, ExtractsOnlyBearerTokens)
{
    struct Case {
        const char *header;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"Bearer abc.def", "abc.def"}, {"bearer  xyz ", "xyz"},   {"Basic Zm9v", std::nullopt},
        {"Bearer", std::nullopt},      {"Bearer ", std::nullopt}, {"", std::nullopt},
    };
    for (const auto &c : cases) {
        httplib::Request req;
        // The empty string stands for a request with no Authorization header at all.
        if (*c.header)
            req.set_header("Authorization", c.header);
        EXPECT_EQ(bearerToken(req), c.token) << c.header;
    }
}

TEST(JsonBody, RejectsMalformedNonObjectAndOversizedBodies)
{
    struct Case {
        std::string body;
        int status;
    };
    // The last body is all spaces, so it is not JSON either; 413 shows that size takes precedence.
    const Case cases[] = {
        {"{", 400},
        {"[1,2]", 400},
        {"\"text\"", 400},
        {"{\"a\":\"\xff\xfe\"}", 400},
        {std::string(kMaxBodyBytes + 1, ' '), 413},
    };
    for (const auto &c : cases) {
        httplib::Request req;
        req.body = c.body;
        httplib::Response res;
        EXPECT_FALSE(readJsonBody(req, res)) << c.body.substr(0, 20);
        EXPECT_EQ(res.status, c.status);
        const auto body = nlohmann::json::parse(res.body);
        EXPECT_EQ(body["error"]["code"], c.status);
        EXPECT_TRUE(body["error"]["message"].is_string());
        EXPECT_EQ(body["error"]["status"], "INVALID_ARGUMENT");
    }
    httplib::Request ok;
    ok.body = R"({"email":"a@b.c"})";
    httplib::Response res;
    EXPECT_EQ(readJsonBody(ok, res)->at("email"), "a@b.c");
}

TEST(JsonBody, DumpReplacesInvalidUtf8InsteadOfThrowing)
{
    // The byte 0xff cannot occur in UTF-8 and becomes U+FFFD, three bytes long.
    const nlohmann::json value = {{"text", std::string("ok\xff")}};
    EXPECT_EQ(dumpJson(value), "{\"text\":\"ok\xEF\xBF\xBD\"}");
}

TEST(Status, BodiesCarryCodeMessageAndCanonicalName)
{
    const auto body = statusBody(403, "Missing or insufficient permissions.");
    EXPECT_EQ(
        body,
        nlohmann::json::parse(
            R"({"error":{"code":403,"message":"Missing or insufficient permissions.","status":"PERMISSION_DENIED"}})"));
    EXPECT_EQ(statusNameFor(401), "UNAUTHENTICATED");
    EXPECT_EQ(statusNameFor(404), "NOT_FOUND");
    EXPECT_EQ(statusNameFor(500), "INTERNAL");
}
