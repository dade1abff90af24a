/*
 * Starts real server processes and drives their identity endpoints over HTTP, covering accounts,
 * tokens, lockout, sign-up allowances and Google sign-in. Tests on the Identity fixture share a
 * server, so their accounts persist from test to test and each test keeps to its own addresses.
 * Tests that need other settings start their own process, and GoogleSignIn starts one per test,
 * with keys from a TestIssuer. Requests go through the identityclient helpers, or through
 * RawConnection where many must be in flight at once or come from another client address.
 */
#include "auth/idtoken.h"
#include "auth/jwt.h"
#include "identityclient.h"
#include "rawconnection.h"
#include "serverprocess.h"
#include "testissuer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

using namespace quorvi::test;
using nlohmann::json;

namespace {

// argon2id at its lowest cost keeps the tests quick; the cost itself is a benchmark matter.
std::vector<std::string> serverArgs(std::vector<std::string> extra = {})
{
    // The extra arguments go last. A test that sets its own hash cost therefore repeats a flag
    // already given here, with its value after the default one.
    std::vector<std::string> args = {"--api-key",           kTestApiKey, "--project-id",        "test-project",
                                     "--password-hash-ops", "1",         "--password-hash-mem", "8"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Wraps bare body text in a Reply to reuse code(), for answers read from a RawConnection. The
// result is empty when the body is not JSON or carries no error, as after a successful sign-in.
std::string toCode(const std::string &body)
{
    Reply reply;
    reply.body = json::parse(body, nullptr, false);
    return reply.code();
}

// Decodes the claims without checking the signature, which is enough to compare them. Text that
// parseJwt cannot read gives null JSON. Tests that care about the signature use a verifier or the
// lookup endpoint instead.
json payloadOf(const std::string &token)
{
    const auto jwt = quorvi::server::parseJwt(token);
    return jwt ? jwt->payload : json();
}

// Shares a server process among the tests of the suite, so the cost of starting it is paid once.
// Accounts outlast the test that made them: a new test needs addresses that no other one uses, and
// must not depend on the order in which tests run.
class Identity : public ::testing::Test
{
protected:
    // gtest calls this before the first test of the suite and TearDownTestSuite after the last, so
    // s_server is valid in every test body.
    static void SetUpTestSuite() { s_server = new ServerProcess(QUORVI_SERVER_BINARY, serverArgs()); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    // Returns a separate client on each call, which lets the threads of a parallel test have one
    // each.
    httplib::Client client() { return s_server->client(); }

    static ServerProcess *s_server;
};
ServerProcess *Identity::s_server = nullptr;

} // namespace

TEST_F(Identity, SignUpIssuesAVerifiableIdTokenWithTheHostedClaims)
{
    auto c = client();
    const auto r = signUp(c, "Ada@Example.com", "secret1");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["kind"], "identitytoolkit#SignupNewUserResponse");
    EXPECT_EQ(r.body["email"], "ada@example.com");
    // The lifetime is a string of digits here, while exp and iat in the token are numbers.
    EXPECT_EQ(r.body["expiresIn"], "3600");
    const auto uid = r.body["localId"].get<std::string>();
    EXPECT_EQ(uid.size(), 28u);
    EXPECT_GE(r.body["refreshToken"].get<std::string>().size(), 60u);

    // The verifier is built from the published key set alone, so this shows that a party holding
    // just the public keys can check the token.
    const auto jwks = toReply(c.Get("/.well-known/jwks.json"));
    ASSERT_EQ(jwks.status, 200);
    const auto verifier = quorvi::server::makeJwksVerifier(jwks.body, "test-project");
    std::string why;
    const auto claims = verifier->verify(r.body["idToken"].get<std::string>(), &why);
    ASSERT_TRUE(claims) << why;
    const auto &p = claims->claims;
    EXPECT_EQ(p["iss"], "https://securetoken.google.com/test-project");
    EXPECT_EQ(p["aud"], "test-project");
    EXPECT_EQ(p["sub"], uid);
    EXPECT_EQ(p["user_id"], uid);
    EXPECT_EQ(p["email"], "ada@example.com");
    EXPECT_EQ(p["email_verified"], false);
    EXPECT_EQ(p["exp"].get<long long>() - p["iat"].get<long long>(), 3600);
    // Sign-up counts as the authentication, so its time may equal iat but not follow it.
    EXPECT_LE(p["auth_time"].get<long long>(), p["iat"].get<long long>());
    EXPECT_EQ(p["firebase"]["sign_in_provider"], "password");
    EXPECT_EQ(p["firebase"]["identities"]["email"], json::array({"ada@example.com"}));
    const auto header = quorvi::server::parseJwt(r.body["idToken"].get<std::string>())->header;
    EXPECT_EQ(header["alg"], "RS256");
    // The kid in the token has to name the published key, or a client could not tell which key to
    // verify with.
    EXPECT_EQ(header["kid"], jwks.body["keys"][0]["kid"]);
}

TEST_F(Identity, SignUpErrorsComeInTheHostedOrder)
{
    auto c = client();
    // The EMAIL_EXISTS rows below need this account to be there first.
    ASSERT_EQ(signUp(c, "taken@example.com", "secret1").status, 200);
    struct Case {
        json body;
        const char *code;
    };
    // Rows with two faults pin the order of the checks. A malformed address with no password gives
    // MISSING_PASSWORD, so presence is judged before form; a taken address with password "x" gives
    // EMAIL_EXISTS, so a taken address is reported before a weak password. The last row has five
    // characters in ten bytes and is still weak: length is counted in characters.
    const Case cases[] = {
        {{{"password", "secret1"}}, "MISSING_EMAIL"},
        {{{"email", ""}, {"password", "secret1"}}, "MISSING_EMAIL"},
        {{{"email", "new@example.com"}}, "MISSING_PASSWORD"},
        {{{"email", "not-an-email"}}, "MISSING_PASSWORD"},
        {{{"email", "not-an-email"}, {"password", "secret1"}}, "INVALID_EMAIL"},
        {{{"email", "a@@b.c"}, {"password", "secret1"}}, "INVALID_EMAIL"},
        {{{"email", "a b@c.d"}, {"password", "secret1"}}, "INVALID_EMAIL"},
        {{{"email", std::string(5000, 'a') + "@b.c"}, {"password", "secret1"}}, "INVALID_EMAIL"},
        {{{"email", "TAKEN@example.com"}, {"password", "secret1"}}, "EMAIL_EXISTS"},
        {{{"email", "taken@example.com"}, {"password", "x"}}, "EMAIL_EXISTS"},
        {{{"email", "weak@example.com"}, {"password", "12345"}}, "WEAK_PASSWORD"},
        {{{"email", "weak@example.com"}, {"password", "ééééé"}}, "WEAK_PASSWORD"},
    };
    for (const auto &k : cases) {
        const auto r = callIdentity(c, "signUp", k.body);
        EXPECT_EQ(r.status, 400) << k.body.dump();
        EXPECT_EQ(r.code(), k.code) << k.body.dump() << " " << r.raw;
        EXPECT_EQ(r.body["error"]["code"], 400);
        // The nested errors entry must repeat the top-level message, so that a client reading
        // either place sees the same text.
        EXPECT_EQ(r.body["error"]["errors"][0]["message"], r.body["error"]["message"]);
    }
    // code() cuts the detail off, so the full message is compared separately.
    const auto weak = signUp(c, "weak@example.com", "12345");
    EXPECT_EQ(weak.body["error"]["message"], "WEAK_PASSWORD : Password should be at least 6 characters");
    // Six characters that take more than six bytes are long enough.
    EXPECT_EQ(signUp(c, "unicode@example.com", "éééééé").status, 200);
}

TEST_F(Identity, MalformedRequestsGetInvalidArgumentAndCreateNothing)
{
    auto c = client();
    const std::string path = std::string("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=") + kTestApiKey;
    struct Case {
        std::string body;
        int status;
    };
    // These bodies are raw strings because a json object could not produce them: one is cut off,
    // one is empty, and dump() would throw on the 0xff byte. The last one holds 1,100,000 password
    // characters and is refused for its size, with 413 in place of 400.
    const Case cases[] = {
        {"{", 400},
        {"", 400},
        {"[]", 400},
        {"null", 400},
        {R"({"email":5,"password":"secret1"})", 400},
        {R"({"email":"bad-types@example.com","password":["secret1"]})", 400},
        {"{\"email\":\"bad\xff@example.com\",\"password\":\"secret1\"}", 400},
        {R"({"email":"big@example.com","password":")" + std::string(1100000, 'p') + "\"}", 413},
    };
    for (const auto &k : cases) {
        const auto r = postRaw(c, path, k.body);
        EXPECT_EQ(r.status, k.status) << k.body.substr(0, 40);
        // Stops here if the answer is not an object, since the checks that follow index into it.
        ASSERT_TRUE(r.body.is_object()) << r.raw;
        EXPECT_EQ(r.body["error"]["code"], k.status);
        EXPECT_EQ(r.body["error"]["status"], "INVALID_ARGUMENT");
    }
    // A sign-in serves as the probe for a created account: with no account the answer is
    // EMAIL_NOT_FOUND, with one it would be something else, such as INVALID_PASSWORD.
    EXPECT_EQ(signIn(c, "bad-types@example.com", "secret1").code(), "EMAIL_NOT_FOUND");
    EXPECT_EQ(signIn(c, "big@example.com", "secret1").code(), "EMAIL_NOT_FOUND");
}

TEST_F(Identity, TheApiKeyIsChecked)
{
    auto c = client();
    const json body = {{"email", "key@example.com"}, {"password", "secret1"}};
    // A request with no key and one with a wrong key are refused differently: 403 with
    // PERMISSION_DENIED for the first, 400 with the reason keyInvalid for the second.
    const auto missing = postRaw(c, "/identitytoolkit.googleapis.com/v1/accounts:signUp", body.dump());
    EXPECT_EQ(missing.status, 403);
    EXPECT_EQ(missing.body["error"]["status"], "PERMISSION_DENIED");
    const auto wrong = callIdentity(c, "signUp", body, "wrong-key");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.body["error"]["errors"][0]["reason"], "keyInvalid");
    // The form has no refresh token either, so keyInvalid also shows that the key is checked
    // before the form's contents.
    const auto wrongRefresh = postRaw(c, "/securetoken.googleapis.com/v1/token?key=nope", "grant_type=refresh_token",
                                      "application/x-www-form-urlencoded");
    EXPECT_EQ(wrongRefresh.body["error"]["errors"][0]["reason"], "keyInvalid");
    // Nothing was created by the refused calls.
    EXPECT_EQ(signIn(c, "key@example.com", "secret1").code(), "EMAIL_NOT_FOUND");

    // The key may come in this header instead of the query. This call creates the account, so it
    // has to stay after the EMAIL_NOT_FOUND check above.
    httplib::Headers headers = {{"x-goog-api-key", kTestApiKey}};
    const auto viaHeader =
        toReply(c.Post("/identitytoolkit.googleapis.com/v1/accounts:signUp", headers, body.dump(), "application/json"));
    EXPECT_EQ(viaHeader.status, 200) << viaHeader.raw;
}

TEST_F(Identity, SignInWithPasswordTellsWrongPasswordFromNoAccount)
{
    auto c = client();
    const auto created = signUp(c, "bob@example.com", "correct horse");
    ASSERT_EQ(created.status, 200);
    // The address differs from the registered one in case and must still find the same account.
    const auto ok = signIn(c, "BOB@example.com", "correct horse");
    ASSERT_EQ(ok.status, 200) << ok.raw;
    EXPECT_EQ(ok.body["kind"], "identitytoolkit#VerifyPasswordResponse");
    EXPECT_EQ(ok.body["localId"], created.body["localId"]);
    EXPECT_EQ(ok.body["registered"], true);
    EXPECT_EQ(ok.body["email"], "bob@example.com");
    EXPECT_EQ(ok.body["expiresIn"], "3600");
    EXPECT_EQ(payloadOf(ok.body["idToken"])["sub"], created.body["localId"]);
    // Each sign-in opens a session with its own refresh token; it does not hand out the one from
    // sign-up again.
    EXPECT_NE(ok.body["refreshToken"], created.body["refreshToken"]);

    struct Case {
        json body;
        const char *code;
    };
    // An empty address is INVALID_EMAIL here, whereas sign-up calls it MISSING_EMAIL. An empty
    // password counts as missing in this call, just like an absent one.
    const Case cases[] = {
        {{{"email", "bob@example.com"}, {"password", "wrong"}}, "INVALID_PASSWORD"},
        {{{"email", "nobody@example.com"}, {"password", "whatever"}}, "EMAIL_NOT_FOUND"},
        {{{"password", "whatever"}}, "MISSING_EMAIL"},
        {{{"email", ""}, {"password", "whatever"}}, "INVALID_EMAIL"},
        {{{"email", "bob"}, {"password", "whatever"}}, "INVALID_EMAIL"},
        {{{"email", "bob@example.com"}}, "MISSING_PASSWORD"},
        {{{"email", "bob@example.com"}, {"password", ""}}, "MISSING_PASSWORD"},
    };
    for (const auto &k : cases) {
        const auto r = callIdentity(c, "signInWithPassword", k.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.code(), k.code) << k.body.dump() << " " << r.raw;
    }
}

TEST(IdentityPrivacy, EmailPrivacyAnswersTheSameForWrongPasswordAndNoAccount)
{
    // Privacy is set when the process starts, so this test cannot use the shared server.
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs({"--email-privacy", "on"}));
    auto c = server.client();
    ASSERT_EQ(signUp(c, "carol@example.com", "secret1").status, 200);
    const auto wrong = signIn(c, "carol@example.com", "wrong-password");
    const auto missing = signIn(c, "nobody@example.com", "wrong-password");
    EXPECT_EQ(wrong.code(), "INVALID_LOGIN_CREDENTIALS");
    EXPECT_EQ(missing.code(), "INVALID_LOGIN_CREDENTIALS");
    // Compares the whole text and not just the code, so a difference in the detail or in any other
    // field would fail too.
    EXPECT_EQ(wrong.raw, missing.raw);
    // The uniform answer must not get in the way of the right password.
    EXPECT_EQ(signIn(c, "carol@example.com", "secret1").status, 200);
}

TEST(IdentityPrivacy, SignUpNamesATakenAddressAsTheHostedServiceDoesButOnlyWithinTheAllowance)
{
    // Creating an account for a taken address must fail, so sign-up cannot hide that it is taken;
    // what bounds probing through it is the per-address allowance, after which a taken and a
    // free address answer alike.
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs({"--email-privacy", "on", "--sign-ups-per-address", "4"}));
    auto c = server.client();
    // The allowance of 4 is used up by this sign-up, the two refused repeats and probe1. The next
    // two calls are the fifth and sixth, so both are turned away whether the address is taken or
    // free.
    ASSERT_EQ(signUp(c, "known@example.com", "secret1").status, 200);
    EXPECT_EQ(signUp(c, "known@example.com", "secret1").code(), "EMAIL_EXISTS");
    EXPECT_EQ(signUp(c, "known@example.com", "secret1").code(), "EMAIL_EXISTS");
    ASSERT_EQ(signUp(c, "probe1@example.com", "secret1").status, 200);
    const auto taken = signUp(c, "known@example.com", "secret1");
    const auto free = signUp(c, "probe2@example.com", "secret1");
    EXPECT_EQ(taken.code(), "TOO_MANY_ATTEMPTS_TRY_LATER");
    EXPECT_EQ(taken.raw, free.raw);
}

TEST(IdentityLockout, RepeatedFailuresLockTheAccountForAWhile)
{
    ServerProcess server(QUORVI_SERVER_BINARY,
                         serverArgs({"--lockout-failures", "3", "--lockout-duration", "2", "--lockout-window", "60"}));
    auto c = server.client();
    ASSERT_EQ(signUp(c, "dave@example.com", "secret1").status, 200);
    ASSERT_EQ(signUp(c, "erin@example.com", "secret1").status, 200);
    // A success in between resets the count.
    EXPECT_EQ(signIn(c, "dave@example.com", "wrong1").code(), "INVALID_PASSWORD");
    EXPECT_EQ(signIn(c, "dave@example.com", "secret1").status, 200);
    // With a limit of 3, these attempts also prove the reset. Had the failure before the success
    // still counted, the second of them would have been the third failure and the last would have
    // found the account locked.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(signIn(c, "dave@example.com", "wrong").code(), "INVALID_PASSWORD");
    // Uses the right password, so the refusal can come only from the lock.
    const auto locked = signIn(c, "dave@example.com", "secret1");
    EXPECT_EQ(locked.status, 400);
    EXPECT_EQ(locked.code(), "TOO_MANY_ATTEMPTS_TRY_LATER");
    // Looks for the separator that code() cuts at: the answer has to carry a detail text after the
    // short code.
    EXPECT_NE(locked.body["error"]["message"].get<std::string>().find(" : "), std::string::npos) << locked.raw;
    // Only that account is locked.
    EXPECT_EQ(signIn(c, "erin@example.com", "secret1").status, 200);
    // The lock lifts by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Reply after;
    // Polls every 200 ms instead of sleeping for the configured lock time. The deadline of 20
    // seconds leaves room for a slow machine, and a quick one finishes early.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        after = signIn(c, "dave@example.com", "secret1");
    } while (after.status != 200 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(after.status, 200) << after.raw;
}

TEST(IdentityLockout, GuessesSentTogetherRunNoMoreThanTheLockAllows)
{
    // A hash that takes a while, so the guesses are all in flight at once.
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs({"--lockout-failures", "5", "--password-hash-ops", "2",
                                                           "--password-hash-mem", "8192"}));
    auto c = server.client();
    ASSERT_EQ(signUp(c, "target@example.com", "the-right-one").status, 200);
    const std::string path =
        std::string("/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=") + kTestApiKey;
    // Builds the request as text, so that sending it is separate from waiting for the answer. The
    // httplib client would block on each guess and the guesses would never overlap.
    const auto guess = [&](const std::string &password) {
        return rawRequest(
            "POST", path,
            json{{"email", "target@example.com"}, {"password", password}, {"returnSecureToken", true}}.dump(),
            {"Content-Type: application/json"});
    };
    // The connections are all held open together, so the process needs enough file descriptors for
    // them.
    raiseDescriptorLimit();
    // Everything is connected before the first guess goes out, which keeps connection setup from
    // spacing the guesses apart.
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 60; ++i)
        connections.push_back(std::make_unique<RawConnection>(server.host(), server.port()));
    // 59 wrong guesses, then the right password last, all sent before any answer is read.
    for (int i = 0; i < 59; ++i)
        ASSERT_TRUE(connections[size_t(i)]->send(guess("wrong-" + std::to_string(i))));
    // Sent last, so that enough wrong guesses are ahead of it to use up the lock's limit of 5.
    ASSERT_TRUE(connections.back()->send(guess("the-right-one")));
    std::map<std::string, int> codes;
    for (int i = 0; i < 59; ++i) {
        // Answers are read in the order of sending, whatever order the server finishes in. The
        // long timeout allows for slow hashes queued behind one another.
        const auto answer = connections[size_t(i)]->readResponse(60s);
        ASSERT_TRUE(answer) << i;
        codes[toCode(answer->body)]++;
    }
    const auto last = connections.back()->readResponse(60s);
    ASSERT_TRUE(last);
    EXPECT_EQ(toCode(last->body), "TOO_MANY_ATTEMPTS_TRY_LATER") << "the right password got in among the guesses";
    // The 59 wrong guesses split into 5 that were checked, equal to the lockout limit, and 54 that
    // were refused. If failures were counted only after the hash, guesses in flight together could
    // all pass the check and this number would be higher.
    EXPECT_EQ(codes["INVALID_PASSWORD"], 5) << "more guesses were checked than the lock allows";
    EXPECT_EQ(codes["TOO_MANY_ATTEMPTS_TRY_LATER"], 54);
}

TEST(IdentityPrivacy, AnUnknownAddressTakesAsLongAsAWrongPassword)
{
    // The default hash cost's timing is what a prober sees; a lower one keeps the test short while
    // the hash still dwarfs the rest of the work.
    ServerProcess server(QUORVI_SERVER_BINARY,
                         serverArgs({"--email-privacy", "on", "--lockout-failures", "0", "--password-hash-ops", "2",
                                     "--password-hash-mem", "16384"}));
    // Lockout is set to 0 for this server because carol's account takes 21 wrong passwords in a
    // round; an account that got locked would be timed in place of a wrong password.
    auto c = server.client();
    ASSERT_EQ(signUp(c, "carol@example.com", "secret1").status, 200);
    // Times one whole sign-in as the client sees it, in milliseconds, and checks that the answer
    // is the uniform one. A request refused for some other reason would otherwise spoil the
    // samples unnoticed.
    const auto timed = [&](const std::string &email) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = signIn(c, email, "not-the-password");
        EXPECT_EQ(reply.code(), "INVALID_LOGIN_CREDENTIALS") << email;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    // Takes its samples by value, so sorting does not disturb the caller's vector. With 21 samples
    // the index is 10, the exact middle. The vector must not be empty.
    const auto median = [](std::vector<double> samples) {
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
    };
    // Others' work on a shared machine can disturb one round of samples; such a round is taken
    // again, up to three in all. A real difference (a missing hash is one per cent of the time)
    // shows in every round.
    double ratio = 0;
    for (int round = 0; round < 3; ++round) {
        // Interleaved, each kind first in turn, so a change in the machine's load weighs on both.
        std::vector<double> wrong;
        // Each round starts with empty vectors, so a disturbed round leaves nothing behind in the
        // next.
        std::vector<double> unknown;
        for (int i = 0; i < 21; ++i) {
            if (i % 2 == 0)
                wrong.push_back(timed("carol@example.com"));
            // Uses a fresh address for each sample: round 1 with i = 5 gives "nobody105". The
            // factor 100 keeps rounds apart as long as a round has no more than 100 samples.
            unknown.push_back(timed("nobody" + std::to_string(round * 100 + i) + "@example.com"));
            if (i % 2 == 1)
                wrong.push_back(timed("carol@example.com"));
        }
        // Divides the larger median by the smaller, so the ratio is at least 1 whichever kind is
        // slower. Medians of 55 and 50 ms give 1.1 and end the loop; 75 and 50 ms give 1.5 and
        // lead to another round.
        ratio = std::max(median(wrong), median(unknown)) / std::min(median(wrong), median(unknown));
        std::printf("median sign-in: wrong password %.1f ms, unknown address %.1f ms (ratio %.2f)\n", median(wrong),
                    median(unknown), ratio);
        if (ratio <= 1.2)
            break;
    }
    // The loop stops at the first good round, so a ratio above 1.2 here means that all three
    // rounds exceeded it.
    EXPECT_LE(ratio, 1.2) << "the medians differ in every round";
}

TEST(IdentityPrivacy, LockedAndDisabledAccountsAnswerAsUnknownAddressesDo)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs({"--email-privacy", "on", "--lockout-failures", "2"}));
    auto c = server.client();
    ASSERT_EQ(signUp(c, "dave@example.com", "secret1").status, 200);
    ASSERT_EQ(signUp(c, "erin@example.com", "secret1").status, 200);
    // This answer is the reference: the locked and disabled accounts below have to match it byte
    // for byte.
    const auto unknown = signIn(c, "nobody@example.com", "secret1");
    ASSERT_EQ(unknown.code(), "INVALID_LOGIN_CREDENTIALS");
    // Two failures reach the lockout limit of 2, so the sign-in with the right password after this
    // loop meets a locked account.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(signIn(c, "dave@example.com", "wrong").raw, unknown.raw);
    EXPECT_EQ(signIn(c, "dave@example.com", "secret1").raw, unknown.raw) << "a locked account said so";
    // Runs the server binary as a command on the data directory of the running server, which has
    // to notice the change without a restart.
    ASSERT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, server.dataDir(), {"disable-user", "erin@example.com"}), 0);
    EXPECT_EQ(signIn(c, "erin@example.com", "wrong").raw, unknown.raw) << "a disabled account said so";
    // Who knows the password may learn why it does not work.
    EXPECT_EQ(signIn(c, "erin@example.com", "secret1").code(), "USER_DISABLED");
}

TEST_F(Identity, RefreshAcceptsFormAndJsonInSnakeAndCamelCase)
{
    auto c = client();
    const auto created = signUp(c, "frank@example.com", "secret1");
    ASSERT_EQ(created.status, 200);
    const auto token = created.body["refreshToken"].get<std::string>();
    // Remembered because a refresh is not a new authentication: tokens from an exchange must keep
    // the time of the original sign-in.
    const auto authTime = payloadOf(created.body["idToken"])["auth_time"];
    const std::string path = std::string("/securetoken.googleapis.com/v1/token?key=") + kTestApiKey;
    struct Case {
        std::string body;
        std::string type;
    };
    // The same session token is sent in all four rows. Both spellings of the field names are
    // accepted in both formats, and the charset parameter in the last row must not keep the body
    // from being read as JSON.
    const Case cases[] = {
        {"grant_type=refresh_token&refresh_token=" + token, "application/x-www-form-urlencoded"},
        {"grantType=refresh_token&refreshToken=" + token, "application/x-www-form-urlencoded"},
        {json{{"grantType", "refresh_token"}, {"refreshToken", token}}.dump(), "application/json"},
        {json{{"grant_type", "refresh_token"}, {"refresh_token", token}}.dump(), "application/json; charset=utf-8"},
    };
    for (const auto &k : cases) {
        const auto r = postRaw(c, path, k.body, k.type);
        ASSERT_EQ(r.status, 200) << k.body << " " << r.raw;
        EXPECT_EQ(r.body["token_type"], "Bearer");
        EXPECT_EQ(r.body["expires_in"], "3600");
        EXPECT_EQ(r.body["user_id"], created.body["localId"]);
        // Every exchange answers with a new token; the old one is still good for a client
        // retrying within the grace, as these do.
        EXPECT_NE(r.body["refresh_token"], token);
        // Both fields carry the same token, so a client may read either one.
        EXPECT_EQ(r.body["id_token"], r.body["access_token"]);
        EXPECT_TRUE(r.body["project_id"].is_string());
        const auto p = payloadOf(r.body["id_token"]);
        EXPECT_EQ(p["sub"], created.body["localId"]);
        EXPECT_EQ(p["auth_time"], authTime);
        EXPECT_EQ(p["firebase"]["sign_in_provider"], "password");
    }
    // Answers holding tokens are kept by no cache.
    for (const auto &answer :
         {created, postRaw(c, path, cases[0].body, cases[0].type), signIn(c, "frank@example.com", "secret1")}) {
        // httplib looks header names up without regard to case, so the server's spelling does not
        // matter here.
        const auto it = answer.headers.find("Cache-Control");
        // Has to stop the test on failure, because the next line dereferences the iterator.
        ASSERT_NE(it, answer.headers.end()) << answer.raw;
        EXPECT_EQ(it->second, "no-store");
    }
}

TEST_F(Identity, RefreshErrors)
{
    auto c = client();
    const std::string path = std::string("/securetoken.googleapis.com/v1/token?key=") + kTestApiKey;
    struct Case {
        std::string body;
        std::string type;
        const char *code;
    };
    // The second row has a refresh token but no grant type and still gives MISSING_GRANT_TYPE, so
    // the grant type is checked first. An unsupported grant is likewise reported before the
    // made-up token is looked at.
    const Case cases[] = {
        {"", "application/x-www-form-urlencoded", "MISSING_GRANT_TYPE"},
        {"refresh_token=abc", "application/x-www-form-urlencoded", "MISSING_GRANT_TYPE"},
        {"grant_type=password&refresh_token=abc", "application/x-www-form-urlencoded", "INVALID_GRANT_TYPE"},
        {"grant_type=refresh_token", "application/x-www-form-urlencoded", "MISSING_REFRESH_TOKEN"},
        {"grant_type=refresh_token&refresh_token=made-up", "application/x-www-form-urlencoded",
         "INVALID_REFRESH_TOKEN"},
        {R"({"grantType":"refresh_token","refreshToken":"%00"})", "application/json", "INVALID_REFRESH_TOKEN"},
        {R"({"grantType":"refresh_token"})", "application/json", "MISSING_REFRESH_TOKEN"},
    };
    for (const auto &k : cases) {
        const auto r = postRaw(c, path, k.body, k.type);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.code(), k.code) << k.body << " " << r.raw;
    }
    // A refresh token in the URL is not taken: URLs end up in logs and histories.
    const auto created = signUp(c, "query@example.com", "secret1");
    ASSERT_EQ(created.status, 200);
    // The token is a good one and the form is empty. MISSING_GRANT_TYPE shows that not even the
    // grant type is read from the query.
    const auto inQuery =
        postRaw(c, path + "&grant_type=refresh_token&refresh_token=" + created.body["refreshToken"].get<std::string>(),
                "", "application/x-www-form-urlencoded");
    EXPECT_EQ(inQuery.code(), "MISSING_GRANT_TYPE") << inQuery.raw;
    // Broken JSON and a field of the wrong type are faults of the request itself and answer with
    // the status INVALID_ARGUMENT, unlike the short codes in the table above.
    const auto malformed = postRaw(c, path, "{", "application/json");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_EQ(malformed.body["error"]["status"], "INVALID_ARGUMENT");
    const auto wrongType = postRaw(c, path, R"({"grantType":"refresh_token","refreshToken":7})", "application/json");
    EXPECT_EQ(wrongType.status, 400);
    EXPECT_EQ(wrongType.body["error"]["status"], "INVALID_ARGUMENT");
}

TEST_F(Identity, LookupDescribesTheAccountWithoutItsPassword)
{
    auto c = client();
    const auto created = signUp(c, "grace@example.com", "secret1");
    ASSERT_EQ(created.status, 200);
    const auto r = callIdentity(c, "lookup", {{"idToken", created.body["idToken"]}});
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["kind"], "identitytoolkit#GetAccountInfoResponse");
    // Stops the test unless there is exactly one user, because the next line refers to the first
    // entry.
    ASSERT_EQ(r.body["users"].size(), 1u);
    const auto &user = r.body["users"][0];
    EXPECT_EQ(user["localId"], created.body["localId"]);
    EXPECT_EQ(user["email"], "grace@example.com");
    EXPECT_EQ(user["emailVerified"], false);
    EXPECT_EQ(user["disabled"], false);
    EXPECT_TRUE(user["createdAt"].is_string());
    EXPECT_TRUE(user["lastLoginAt"].is_string());
    EXPECT_EQ(user["providerUserInfo"][0]["providerId"], "password");
    EXPECT_EQ(user["providerUserInfo"][0]["email"], "grace@example.com");
    // Searches the raw text, because an encoded argon2 hash starts with the algorithm's name. This
    // would catch a leaked hash under any field name, while the check below covers just one name.
    EXPECT_EQ(r.raw.find("argon2"), std::string::npos);
    EXPECT_FALSE(user.contains("passwordHash"));
}

TEST_F(Identity, LookupRefusesMissingForgedAndUnsignedTokens)
{
    auto c = client();
    const auto created = signUp(c, "heidi@example.com", "secret1");
    ASSERT_EQ(created.status, 200);
    const auto token = created.body["idToken"].get<std::string>();
    const auto claims = payloadOf(token);
    const auto kid = quorvi::server::parseJwt(token)->header["kid"].get<std::string>();
    // Signs with its own key under the server's kid. The kid then leads to the server's key, and
    // the signature is what has to give the token away.
    TestIssuer forger(kid);
    struct Case {
        json body;
        const char *code;
    };
    // The forged and unsigned rows reuse the claims of a real token, so nothing in the claims
    // themselves can be the cause of the refusal. The last row cuts three characters off the
    // signature of a genuine token.
    const Case cases[] = {
        {json::object(), "MISSING_ID_TOKEN"},
        {{{"idToken", "garbage"}}, "INVALID_ID_TOKEN"},
        {{{"idToken", forger.sign(claims)}}, "INVALID_ID_TOKEN"},
        {{{"idToken", TestIssuer::unsigned_(claims, kid)}}, "INVALID_ID_TOKEN"},
        {{{"idToken", token.substr(0, token.size() - 3)}}, "INVALID_ID_TOKEN"},
    };
    for (const auto &k : cases) {
        const auto r = callIdentity(c, "lookup", k.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.code(), k.code) << k.body.dump().substr(0, 60) << " " << r.raw;
    }
}

TEST(IdentityTokens, TheTokenLifetimeIsASettingAndExpiredTokensAreRefused)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs({"--token-lifetime", "1"}));
    auto c = server.client();
    const auto created = signUp(c, "ivan@example.com", "secret1");
    ASSERT_EQ(created.status, 200);
    EXPECT_EQ(created.body["expiresIn"], "1");
    const auto p = payloadOf(created.body["idToken"]);
    EXPECT_EQ(p["exp"].get<long long>() - p["iat"].get<long long>(), 1);
    // Wait for the token's exp to pass, then it must be refused.
    const auto exp = p["exp"].get<long long>();
    // Waits until the clock is strictly past exp. With exp at 100 the loop ends at 101, so the
    // result does not hang on whether the second of exp itself still counts as valid.
    while (TestIssuer::now() <= exp)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto r = callIdentity(c, "lookup", {{"idToken", created.body["idToken"]}});
    EXPECT_EQ(r.code(), "INVALID_ID_TOKEN") << r.raw;
    // A refresh gives a fresh one.
    const auto refreshed = refresh(c, created.body["refreshToken"]);
    ASSERT_EQ(refreshed.status, 200);
    // The fresh token also lives for one second, so it is looked up right away with nothing slow
    // in between.
    EXPECT_EQ(callIdentity(c, "lookup", {{"idToken", refreshed.body["id_token"]}}).status, 200);
}

TEST(IdentityTokens, EachExchangeRetiresTheRefreshTokenAndAnUnusedOneExpires)
{
    ServerProcess server(QUORVI_SERVER_BINARY,
                         serverArgs({"--refresh-token-grace", "1", "--refresh-token-lifetime", "3"}));
    auto c = server.client();
    const auto created = signUp(c, "rotating@example.com", "secret1");
    ASSERT_EQ(created.status, 200);
    // Kept as the token that will be retired; it is offered again within the grace and once more
    // after it.
    const std::string first = created.body["refreshToken"];
    // Returns the new refresh token, or "refused: " and the error code. The result is a string
    // either way, so callers tell a success by its "AMf-" prefix and a failed comparison prints
    // the reason.
    const auto exchange = [&](const std::string &token) {
        const auto r = refresh(c, token);
        return r.status == 200 ? r.body["refresh_token"].get<std::string>() : "refused: " + r.code();
    };
    const std::string second = exchange(first);
    // rfind with position 0 can match only at the start, which makes this a starts-with test.
    ASSERT_EQ(second.rfind("AMf-", 0), 0u) << second;
    EXPECT_NE(second, first);
    // A client whose answer was lost retries with the token it has, within the grace.
    const std::string retried = exchange(first);
    EXPECT_EQ(retried.rfind("AMf-", 0), 0u) << retried;
    EXPECT_NE(retried, second);
    // Slightly longer than the grace of 1 second that began when the first token was exchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(exchange(first), "refused: TOKEN_EXPIRED") << "a retired token is refused after the grace";
    // A client in use outlives the lifetime: each exchange starts a new one.
    std::string current = second;
    // The token taken over here is already 1.3 seconds old, and the three rounds add a second
    // each. The session thus passes the 3 second lifetime while no single token waits that long.
    for (int i = 0; i < 3; ++i) {
        current = exchange(current);
        ASSERT_EQ(current.rfind("AMf-", 0), 0u) << "round " << i << ": " << current;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    // One left unused for the lifetime expires.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    // The last round slept 1 second after its exchange and the pause above added 2.3, so this
    // token has been unused for 3.3 seconds, beyond the lifetime of 3.
    EXPECT_EQ(exchange(current), "refused: TOKEN_EXPIRED");
}

TEST(IdentityAdmin, ADisabledAccountIsRefusedEverywhereAndItsSessionsAreRevoked)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs());
    auto c = server.client();
    const auto created = signUp(c, "judy@example.com", "secret1");
    ASSERT_EQ(created.status, 200);
    std::string output;
    // The command is given the address in a different case and must still find the account. It
    // works on the data directory of a running server, so the checks below also show that the
    // server picks the change up.
    ASSERT_EQ(
        ServerProcess::runOnce(QUORVI_SERVER_BINARY, server.dataDir(), {"disable-user", "Judy@example.com"}, &output),
        0)
        << output;

    // USER_DISABLED comes before the password is looked at.
    EXPECT_EQ(signIn(c, "judy@example.com", "secret1").code(), "USER_DISABLED");
    // A wrong password gets the same code as the right one. With email privacy on, it would look
    // like an unknown address instead.
    EXPECT_EQ(signIn(c, "judy@example.com", "wrong-password").code(), "USER_DISABLED");
    // Both tokens were issued before the account was disabled, so existing sessions are refused
    // along with new sign-ins.
    EXPECT_EQ(refresh(c, created.body["refreshToken"]).code(), "USER_DISABLED");
    EXPECT_EQ(callIdentity(c, "lookup", {{"idToken", created.body["idToken"]}}).code(), "USER_DISABLED");

    ASSERT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, server.dataDir(), {"enable-user", "judy@example.com"}), 0);
    // The old session stays revoked; a new sign-in works.
    EXPECT_EQ(refresh(c, created.body["refreshToken"]).code(), "TOKEN_EXPIRED");
    const auto again = signIn(c, "judy@example.com", "secret1");
    ASSERT_EQ(again.status, 200);
    // Enabling the account does not hold back later sessions: the refresh token from the new
    // sign-in works.
    EXPECT_EQ(refresh(c, again.body["refreshToken"]).status, 200);

    // The exit status tells the failures apart: 1 for an account that does not exist, 2 for a
    // command that is not known.
    EXPECT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, server.dataDir(), {"disable-user", "nobody@example.com"}),
              1);
    EXPECT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, server.dataDir(), {"frobnicate", "x"}), 2);
}

TEST(IdentitySignUps, EachAddressMayTryABoundedNumberOfSignUpsAnHour)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs({"--sign-ups-per-address", "3"}));
    auto c = server.client();
    // This sign-up, the next one and the repeated address use up the allowance of 3.
    ASSERT_EQ(signUp(c, "first@example.com", "secret1").status, 200);
    ASSERT_EQ(signUp(c, "second@example.com", "secret1").status, 200);
    // An address already taken counts too: sign-up cannot be used to try address after address.
    ASSERT_EQ(signUp(c, "first@example.com", "secret1").code(), "EMAIL_EXISTS");
    // One address is free and the other taken, yet both get the same refusal, so the allowance is
    // judged before the address.
    for (const char *email : {"third@example.com", "first@example.com"}) {
        const auto refused = signUp(c, email, "secret1");
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.code(), "TOO_MANY_ATTEMPTS_TRY_LATER") << email << " " << refused.raw;
    }
    EXPECT_EQ(signIn(c, "third@example.com", "secret1").code(), "EMAIL_NOT_FOUND")
        << "a refused sign-up made an account";

    // Another client address has its own allowance.
    RawConnection other(server.host(), server.port(), "127.0.0.2");
    const std::string body = json{{"email", "third@example.com"}, {"password", "secret1"}}.dump();
    other.send(rawRequest("POST", std::string("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=") + kTestApiKey,
                          body, {"Content-Type: application/json"}));
    const auto answer = other.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
}

TEST_F(Identity, ParallelSignUpsForOneEmailCreateExactlyOneAccount)
{
    // The three counters are shared by all the threads, hence atomic. The last one collects any
    // outcome that is neither a creation nor EMAIL_EXISTS.
    std::atomic<int> created{0};
    std::atomic<int> exists{0};
    std::atomic<int> other{0};
    std::vector<std::thread> threads;
    // Twelve threads make 24 sign-ups from a single client address on the shared server, so its
    // default allowance has to leave room for them.
    for (int i = 0; i < 12; ++i) {
        // The loop counter is captured by value, because it changes while the threads run;
        // everything else is shared by reference.
        threads.emplace_back([&, i] {
            auto c = client();
            const auto same = signUp(c, "race@example.com", "secret1");
            (same.status == 200 ? created : same.code() == "EMAIL_EXISTS" ? exists : other)++;
            // A sign-up for an address of its own follows in each thread, to show that losing the
            // race does not hinder other accounts created at the same moment.
            const auto own = signUp(c, "racer" + std::to_string(i) + "@example.com", "secret1");
            if (own.status != 200)
                other++;
        });
    }
    for (auto &t : threads)
        t.join();
    // One of the twelve requests wins and the other eleven must see EMAIL_EXISTS, not a storage
    // error or a second success.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(exists, 11);
    EXPECT_EQ(other, 0);
    auto c = client();
    EXPECT_EQ(signIn(c, "racer11@example.com", "secret1").status, 200);
}

namespace {

// Gives each test a new server that trusts the keys of a local TestIssuer in Google's place. No
// account carries over, so tests may rely on isNewUser. Tokens made with claims() and signed by
// m_issuer are what the server accepts; tests change a claim or the signer to see a refusal.
class GoogleSignIn : public ::testing::Test
{
protected:
    // The issuer and client ID go to the server as options and into the tokens through claims().
    // The two sides have to agree, or every token is refused.
    static constexpr const char *kIssuer = "https://issuer.test";
    static constexpr const char *kClientId = "client-123.apps.example";

    void SetUp() override
    {
        // The stream is a temporary, closed at the end of this statement, so the key file is
        // complete before the server process starts.
        std::ofstream(m_keys.path() + "/jwks.json") << m_issuer.jwks().dump();
        m_server = std::make_unique<ServerProcess>(
            QUORVI_SERVER_BINARY, serverArgs({"--google-jwks", m_keys.path() + "/jwks.json", "--google-client-id",
                                              kClientId, "--google-issuer", kIssuer}));
    }

    // The token travels in a form-encoded string inside the JSON body. A JWT consists of base64url
    // characters and dots, so it needs no escaping there. The fixed access token "at-1" lets a
    // test recognise it in the answer.
    Reply signInWithGoogle(const std::string &idToken, bool returnCredential = true)
    {
        auto c = m_server->client();
        const std::string postBody = "providerId=google.com&id_token=" + idToken + "&access_token=at-1";
        return callIdentity(c, "signInWithIdp",
                            {{"requestUri", "http://localhost"},
                             {"postBody", postBody},
                             {"returnSecureToken", true},
                             {"returnIdpCredential", returnCredential}});
    }

    // The audience and issuer match the server's options. The sub identifies the Google identity,
    // and verified says whether that identity vouches for the address.
    json claims(const std::string &sub, const std::string &email, bool verified = true)
    {
        return TestIssuer::googleClaims(kIssuer, kClientId, sub, email, verified);
    }

    // Declared before the server, so it is destroyed after it: the directory with the key file
    // lasts as long as the process.
    TemporaryDirectory m_keys;
    TestIssuer m_issuer{"google-kid"};
    std::unique_ptr<ServerProcess> m_server;
};

} // namespace

TEST_F(GoogleSignIn, CreatesTheAccountOnceAndFindsItAfterwards)
{
    const auto google = m_issuer.sign(claims("g-1001", "Lin@Gmail.test"));
    const auto first = signInWithGoogle(google);
    ASSERT_EQ(first.status, 200) << first.raw;
    EXPECT_EQ(first.body["kind"], "identitytoolkit#VerifyAssertionResponse");
    EXPECT_EQ(first.body["providerId"], "google.com");
    EXPECT_EQ(first.body["federatedId"], "https://accounts.google.com/g-1001");
    EXPECT_EQ(first.body["email"], "lin@gmail.test");
    EXPECT_EQ(first.body["emailVerified"], true);
    EXPECT_EQ(first.body["isNewUser"], true);
    EXPECT_EQ(first.body["displayName"], "Ada L");
    EXPECT_EQ(first.body["firstName"], "Ada");
    EXPECT_EQ(first.body["oauthIdToken"], google);
    EXPECT_EQ(first.body["oauthAccessToken"], "at-1");
    // The field holds JSON as text inside the JSON answer, so it takes a second parse.
    EXPECT_TRUE(json::parse(first.body["rawUserInfo"].get<std::string>()).is_object());
    const auto p = payloadOf(first.body["idToken"]);
    EXPECT_EQ(p["firebase"]["sign_in_provider"], "google.com");
    EXPECT_EQ(p["firebase"]["identities"]["google.com"], json::array({"g-1001"}));
    EXPECT_EQ(p["email_verified"], true);

    // The same sub finds the account made by the first call. The false asks the server not to
    // return the Google credential, which is why oauthIdToken is absent below.
    const auto second = signInWithGoogle(m_issuer.sign(claims("g-1001", "lin@gmail.test")), false);
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.body["localId"], first.body["localId"]);
    EXPECT_EQ(second.body["isNewUser"], false);
    EXPECT_FALSE(second.body.contains("oauthIdToken"));

    auto c = m_server->client();
    const auto lookup = callIdentity(c, "lookup", {{"idToken", second.body["idToken"]}});
    ASSERT_EQ(lookup.status, 200);
    EXPECT_EQ(lookup.body["users"][0]["providerUserInfo"][0]["providerId"], "google.com");
    EXPECT_EQ(lookup.body["users"][0]["providerUserInfo"][0]["rawId"], "g-1001");
    EXPECT_EQ(refresh(c, second.body["refreshToken"]).status, 200);
}

TEST_F(GoogleSignIn, AVerifiedOwnerTakesOverAnAccountAStrangerSignedUpWithTheirAddress)
{
    auto c = m_server->client();
    // Nothing verifies addresses at sign-up: a stranger can take the owner's first.
    const auto stranger = signUp(c, "mia@example.com", "strangers-password");
    ASSERT_EQ(stranger.status, 200);
    const auto uid = stranger.body["localId"].get<std::string>();
    const auto strangersToken = stranger.body["idToken"].get<std::string>();
    // The document does not exist, which makes the status a test of the token alone: 404 means it
    // was accepted and nothing was found, 401 means it was refused.
    const std::string document = "/v1/projects/test-project/databases/quorvi/documents/user_stats/" + uid;
    const auto read = [&](const std::string &token) {
        return c.Get(document.c_str(), {{"Authorization", "Bearer " + token}})->status;
    };
    ASSERT_EQ(read(strangersToken), 404) << "the stranger's token reaches the account's documents";

    // Google without a verified address cannot have it.
    const auto unverified = signInWithGoogle(m_issuer.sign(claims("g-2", "mia@example.com", false)));
    // The conflict comes as a 200 with needConfirmation and no tokens, so the status by itself
    // does not tell a client that it is signed in.
    EXPECT_EQ(unverified.status, 200);
    EXPECT_EQ(unverified.body["needConfirmation"], true);
    EXPECT_EQ(unverified.body["errorMessage"], "EMAIL_EXISTS");
    EXPECT_FALSE(unverified.body.contains("idToken"));

    const auto owner = signInWithGoogle(m_issuer.sign(claims("g-3", "mia@example.com", true)));
    ASSERT_EQ(owner.status, 200) << owner.raw;
    // The existing account is taken over and keeps its ID; it is not replaced by a new one.
    EXPECT_EQ(owner.body["localId"], uid);
    EXPECT_EQ(owner.body["isNewUser"], false);

    // Only the owner remains: the stranger's password, refresh token and ID token are all dead.
    EXPECT_EQ(signIn(c, "mia@example.com", "strangers-password").code(), "INVALID_PASSWORD");
    EXPECT_EQ(refresh(c, stranger.body["refreshToken"]).code(), "TOKEN_EXPIRED");
    EXPECT_EQ(callIdentity(c, "lookup", {{"idToken", strangersToken}}).code(), "TOKEN_EXPIRED");
    // The token's signature and expiry are still good. It was accepted before the takeover and is
    // refused now because the account's earlier sessions were revoked.
    EXPECT_EQ(read(strangersToken), 401);
    EXPECT_EQ(signUp(c, "mia@example.com", "another-password").code(), "EMAIL_EXISTS");

    const auto ownersToken = owner.body["idToken"].get<std::string>();
    EXPECT_EQ(read(ownersToken), 404);
    const auto lookup = callIdentity(c, "lookup", {{"idToken", ownersToken}});
    ASSERT_EQ(lookup.status, 200) << lookup.raw;
    const auto &user = lookup.body["users"][0];
    EXPECT_EQ(user["emailVerified"], true);
    // The password itself was removed, not just made unusable, so no date of a password change
    // remains either.
    EXPECT_FALSE(user.contains("passwordUpdatedAt"));
    ASSERT_EQ(user["providerUserInfo"].size(), 1u);
    EXPECT_EQ(user["providerUserInfo"][0]["providerId"], "google.com");
    EXPECT_EQ(refresh(c, owner.body["refreshToken"]).status, 200);
    // Signing in with Google again changes nothing more.
    const auto again = signInWithGoogle(m_issuer.sign(claims("g-3", "mia@example.com", true)));
    EXPECT_EQ(again.body["localId"], uid);
    // The owner's earlier token is still accepted, so a repeated sign-in does not revoke sessions
    // the way the takeover did.
    EXPECT_EQ(read(ownersToken), 404);
}

TEST_F(GoogleSignIn, AnUnverifiedIdentityKeepsNoWayInOnceTheOwnerProvesTheAddress)
{
    auto c = m_server->client();
    const auto read = [&](const std::string &uid, const std::string &token) {
        const std::string document = "/v1/projects/test-project/databases/quorvi/documents/user_stats/" + uid;
        return c.Get(document.c_str(), {{"Authorization", "Bearer " + token}})->status;
    };
    // A stranger claims the owner's address through an identity Google did not verify.
    const auto stranger = signInWithGoogle(m_issuer.sign(claims("g-stranger", "noor@example.com", false)));
    ASSERT_EQ(stranger.status, 200) << stranger.raw;
    const auto uid = stranger.body["localId"].get<std::string>();
    // The address was free, so even an unverified identity gets an account and a working token. It
    // is only against an existing account that it is asked for confirmation.
    ASSERT_EQ(read(uid, stranger.body["idToken"]), 404);

    const auto owner = signInWithGoogle(m_issuer.sign(claims("g-owner", "noor@example.com", true)));
    ASSERT_EQ(owner.status, 200) << owner.raw;
    // The verified identity receives the stranger's account, under the same ID.
    EXPECT_EQ(owner.body["localId"], uid);

    // The stranger's identity, signing in again, finds the owner's account and cannot join it.
    const auto again = signInWithGoogle(m_issuer.sign(claims("g-stranger", "noor@example.com", false)));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body["needConfirmation"], true) << again.raw;
    EXPECT_FALSE(again.body.contains("idToken"));
    EXPECT_FALSE(again.body.contains("localId"));
    EXPECT_EQ(refresh(c, stranger.body["refreshToken"]).code(), "TOKEN_EXPIRED");
    EXPECT_EQ(read(uid, stranger.body["idToken"]), 401);

    const auto lookup = callIdentity(c, "lookup", {{"idToken", owner.body["idToken"]}});
    ASSERT_EQ(lookup.status, 200) << lookup.raw;
    const auto &links = lookup.body["users"][0]["providerUserInfo"];
    // The stranger's link was removed, not merely joined by the owner's. If it had stayed, the
    // sign-in above would have found the account through it.
    ASSERT_EQ(links.size(), 1u) << links.dump();
    EXPECT_EQ(links[0]["rawId"], "g-owner");
    EXPECT_EQ(read(uid, owner.body["idToken"]), 404);
}

TEST_F(GoogleSignIn, RefusesTokensThatAreNotGoodGoogleTokens)
{
    // Has the same kid as the trusted issuer but a key of its own, so looking up the key succeeds
    // and the signature check has to fail.
    TestIssuer stranger("google-kid");
    auto base = claims("g-9", "x@gmail.test");
    // Copies the good claims and replaces a single one, so each row has exactly one reason to be
    // refused.
    const auto with = [&base](const char *key, json value) {
        auto c = base;
        c[key] = std::move(value);
        return c;
    };
    struct Case {
        const char *name;
        std::string token;
    };
    // The rows with a distant exp are signed properly and not expired, yet must be refused: the
    // server limits how far ahead a token may expire, and two days, or 172,800 seconds, is already
    // too far. Google's real issuer is refused as well, because this server was configured with
    // another.
    const Case cases[] = {
        {"unsigned", TestIssuer::unsigned_(base, "google-kid")},
        {"other key", stranger.sign(base)},
        {"other audience", m_issuer.sign(with("aud", "someone-else"))},
        {"other issuer", m_issuer.sign(with("iss", "https://accounts.google.com"))},
        {"expired", m_issuer.sign(with("exp", TestIssuer::now() - 10))},
        {"expires in the year 3000", m_issuer.sign(with("exp", 32503680000LL))},
        {"expires in two days", m_issuer.sign(with("exp", TestIssuer::now() + 2 * 24 * 3600))},
        {"not a token", "abc"},
    };
    for (const auto &k : cases) {
        const auto r = signInWithGoogle(k.token);
        EXPECT_EQ(r.status, 400) << k.name;
        EXPECT_EQ(r.code(), "INVALID_IDP_RESPONSE") << k.name << " " << r.raw;
    }
    // All these refusals share one code, so the detail text has to name the claim at fault.
    const auto audience = signInWithGoogle(m_issuer.sign(with("aud", "someone-else")));
    EXPECT_NE(audience.body["error"]["message"].get<std::string>().find("audience"), std::string::npos);

    auto c = m_server->client();
    struct Shape {
        json body;
        const char *code;
    };
    // Each shape leaves out or changes one part of the request. A missing postBody and a postBody
    // without an ID token share INVALID_IDP_RESPONSE, while a missing provider and an unsupported
    // one have separate codes.
    const Shape shapes[] = {
        {{{"postBody", "providerId=google.com&id_token=x"}}, "MISSING_REQUEST_URI"},
        {{{"requestUri", "http://localhost"}}, "INVALID_IDP_RESPONSE"},
        {{{"requestUri", "http://localhost"}, {"postBody", "id_token=x"}}, "MISSING_PROVIDER_ID"},
        {{{"requestUri", "http://localhost"}, {"postBody", "providerId=facebook.com&id_token=x"}},
         "INVALID_PROVIDER_ID"},
        {{{"requestUri", "http://localhost"}, {"postBody", "providerId=google.com&access_token=x"}},
         "INVALID_IDP_RESPONSE"},
    };
    for (const auto &s : shapes)
        EXPECT_EQ(callIdentity(c, "signInWithIdp", s.body).code(), s.code) << s.body.dump();
    // No account was made by any of them.
    const auto good = signInWithGoogle(m_issuer.sign(base));
    // The refused tokens carried this same identity and address, so isNewUser would be false if
    // one of them had left an account.
    EXPECT_EQ(good.body["isNewUser"], true);
}

TEST_F(Identity, GoogleSignInWithoutAnIssuerIsNotAllowed)
{
    // The shared server is started without the Google options, so even a well-formed token is
    // answered with OPERATION_NOT_ALLOWED and not with INVALID_IDP_RESPONSE.
    TestIssuer issuer;
    auto c = client();
    const auto r = callIdentity(
        c, "signInWithIdp",
        {{"requestUri", "http://localhost"},
         {"postBody", "providerId=google.com&id_token=" +
                          issuer.sign(TestIssuer::googleClaims("https://accounts.google.com", "c", "s", "a@b.c"))}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.code(), "OPERATION_NOT_ALLOWED");
}
