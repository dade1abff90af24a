// How quorvi-server reads requests off the wire, tried with what a careless client or an attacker
// sends: bodies that never come, compressed and endless bodies, trickling requests, malformed
// heads, and the framings a well-behaved client may use.
#include "common/http.h"
#include "common/httpserver.h"
#include "identityclient.h"
#include "rawconnection.h"
#include "serverprocess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

using namespace quorvi::test;
using namespace quorvi::server;
using nlohmann::json;

namespace {

// Builds the command line that the server processes in these tests start from. The extra arguments
// go last, as flag and value pairs, so a test such as the slot test adds its own limits to the
// same key and the same low password hashing settings.
std::vector<std::string> serverArgs(std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--api-key",           kTestApiKey, "--password-hash-ops", "1",
                                     "--password-hash-mem", "8",         "--lookup-cache",      "off"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The key is part of the query, so a POST to this path gets through to the sign-up handler, and a
// refusal seen in a test comes from the check under test.
const std::string kSignUp = std::string("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=") + kTestApiKey;

// The password is fixed, and the cross-site test signs in with the same "secret1", so the two must
// change together. Accounts live as long as the server process: tests sharing one need a different
// email for each sign-up, because a second sign-up with a known address is refused.
std::string signUpBody(const std::string &email)
{
    return json{{"email", email}, {"password", "secret1"}, {"returnSecureToken", true}}.dump();
}

// Runs one server process for all tests of this fixture. Accounts and memory use carry over from
// test to test, so memory is compared with a reading taken at the start of the same test, and
// several tests end by checking that the server still answers.
class FrontEnd : public ::testing::Test
{
protected:
    // GoogleTest calls this once before the first test of the suite. The server is held by pointer
    // so that its process starts here and ends in TearDownTestSuite, not during static
    // initialization and destruction.
    static void SetUpTestSuite() { s_server = new ServerProcess(QUORVI_SERVER_BINARY, serverArgs()); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    static RawConnection connect() { return RawConnection(s_server->host(), s_server->port()); }
    // Asks over a new connection, so the result does not depend on the state a test left its own
    // connections in. No answer at all counts as unhealthy, like a status other than 200.
    static bool healthy()
    {
        auto client = s_server->client();
        const auto res = client.Get("/healthz");
        return res && res->status == 200;
    }

    static ServerProcess *s_server;
};
ServerProcess *FrontEnd::s_server = nullptr;

TEST_F(FrontEnd, ARequestWithoutABodyIsAnsweredWithoutWaitingForOne)
{
    // A method that may carry a body, sent with no length, then at once another request on the
    // same connection: the second is a request of its own, not the first one's body.
    for (const char *method : {"POST", "PUT", "PATCH", "DELETE"}) {
        auto c = connect();
        // Both requests go out in one write. The first has neither Content-Length nor
        // Transfer-Encoding, which in HTTP/1.1 means an empty body, so the second request line
        // starts right after the first blank line.
        c.send(std::string(method) +
               " /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        c.shutdownWrite();
        const auto first = c.readResponse();
        const auto second = c.readResponse();
        ASSERT_TRUE(first) << method;
        // 404 and not 415: without a body there is no content type to object to, and /healthz has
        // no route for these methods. A POST with a body and no type to the same path is answered
        // 415 in a later test.
        EXPECT_EQ(first->status, 404) << method;
        ASSERT_TRUE(second) << method << ": the second request was taken for the first one's body";
        EXPECT_EQ(second->status, 200) << method;
        EXPECT_EQ(second->body, "ok\n") << method;
    }
}

TEST_F(FrontEnd, CompressedBodiesAreRefusedUnreadAndMemoryStaysFlat)
{
    const std::string bomb = gzipBomb(1000);
    // A bomb over the body limit could be refused for its size alone, and the test would then say
    // nothing about how the encoding is handled.
    ASSERT_LT(bomb.size(), 1024u * 1024u) << "the bomb must fit under the body limit to be a bomb";
    const long idle = residentKib(s_server->pid());
    // Three at once, one to an unknown path and two to real routes, none signed in.
    const std::vector<std::string> paths = {"/no/such/path", kSignUp,
                                            "/v1/projects/quorvi-local/databases/quorvi/documents/words"};
    // Each thread writes only the slot of its own index and the vector is not resized while they
    // run, so no lock is needed. The slots are read after the joins.
    std::vector<std::optional<RawResponse>> answers(paths.size());
    std::vector<std::thread> senders;
    for (size_t i = 0; i < paths.size(); ++i) {
        // The index is captured by value because the loop changes it while the threads run. The
        // rest is captured by reference and outlives the threads, which are joined in this scope.
        senders.emplace_back([&, i] {
            auto c = connect();
            c.send(rawRequest("POST", paths[i], bomb, {"Content-Type: application/json", "Content-Encoding: gzip"}));
            answers[i] = c.readResponse();
        });
    }
    for (auto &t : senders)
        t.join();
    const long after = residentKib(s_server->pid());
    for (size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(answers[i]) << paths[i];
        EXPECT_EQ(answers[i]->status, 415) << paths[i];
        const auto body = json::parse(answers[i]->body, nullptr, false);
        EXPECT_EQ(body["error"]["status"], "INVALID_ARGUMENT") << answers[i]->body;
        // A 415 for an encoding names what the server does accept, so a client can send the body
        // again uncompressed.
        EXPECT_EQ(RawConnection::header(answers[i]->head, "accept-encoding"), "identity");
    }
    std::printf("three gzip bombs of %zu bytes (1000 MiB inflated): resident memory %ld KiB before, %ld KiB after\n",
                bomb.size(), idle, after);
    // The readings are in KiB, so the bound is 16 MiB. The three compressed bodies together are
    // under 3 MiB, while inflating just one of them in memory would add about 1000 MiB.
    EXPECT_LT(after - idle, 16 * 1024) << "resident memory grew from " << idle << " KiB to " << after << " KiB";

    struct Case {
        const char *encoding;
        int status;
    };
    // The bodies here are plain JSON whatever the header says, so the refusals rest on the header
    // alone. "identity, gzip" shows that a list is checked past its first entry and "GZIP" that
    // case does not matter; "identity" means no encoding, so that sign-up goes through.
    const Case cases[] = {{"deflate", 415}, {"br", 415}, {"identity, gzip", 415}, {"GZIP", 415}, {"identity", 200}};
    int n = 0;
    for (const auto &k : cases) {
        auto c = connect();
        c.send(rawRequest("POST", kSignUp, signUpBody("enc" + std::to_string(n++) + "@example.com"),
                          {"Content-Type: application/json", std::string("Content-Encoding: ") + k.encoding}));
        const auto answer = c.readResponse();
        ASSERT_TRUE(answer) << k.encoding;
        EXPECT_EQ(answer->status, k.status) << k.encoding << ": " << answer->body;
    }
    EXPECT_TRUE(healthy());
}

TEST_F(FrontEnd, ChunkedBodiesAreCutOffAtTheLimitWhileTheyArrive)
{
    const long idle = residentKib(s_server->pid());
    auto c = connect();
    ASSERT_TRUE(c.send("POST /no/such/path HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // Chunk sizes are hexadecimal: 10000 is 65536, the same 0x10000 bytes that follow it. No
    // closing chunk of size 0 is ever sent, so the body has no end the server could wait for.
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    // 200 MiB, or 3200 chunks. It only stops the loop when the server fails to refuse.
    constexpr size_t kEndless = 200u << 20;
    size_t sent = 0;
    // Checks for an answer before each chunk without waiting, because the refusal comes while the
    // body is still being sent. A failed send also ends the loop, and its chunk is not counted.
    while (sent < kEndless && !c.readable(0ms) && c.send(chunk))
        sent += 0x10000;
    const auto answer = c.readResponse();
    const long after = residentKib(s_server->pid());
    ASSERT_TRUE(answer) << "no answer after " << sent << " bytes";
    EXPECT_EQ(answer->status, 413) << answer->body;
    EXPECT_EQ(json::parse(answer->body)["error"]["status"], "INVALID_ARGUMENT");
    // The bound is 50 MiB, far above the server's body limit, because bytes the kernel has
    // buffered count as sent even if the server never reads them.
    EXPECT_LT(sent, kEndless / 4) << "the server kept reading past its limit";
    std::printf("endless chunked body: refused after %zu bytes sent; resident memory %ld KiB before, %ld KiB after\n",
                sent, idle, after);
    EXPECT_LT(after - idle, 16 * 1024) << "resident memory grew from " << idle << " KiB to " << after << " KiB";
    // The body has no end, so there is no point on this connection where a next request could
    // begin. Closing is the only way out.
    EXPECT_TRUE(c.closedByServer(10s));
    EXPECT_TRUE(healthy());
}

TEST_F(FrontEnd, EveryFramingAClientMayUseIsServed)
{
    // A chunked body with an extension and a trailer.
    {
        const std::string body = signUpBody("chunked@example.com");
        auto c = connect();
        c.send("POST " + kSignUp + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
               "Transfer-Encoding: chunked\r\n\r\n" + "5;ext=1\r\n" + body.substr(0, 5) + "\r\n" +
               [&] {
                   // The second chunk's size must be in hexadecimal too. The body is 77 bytes
                   // long, so after the first 5 there are 72 left and this gives "48". Capital
                   // digits are used, which a server must accept as well as small ones.
                   char size[16];
                   std::snprintf(size, sizeof size, "%zX", body.size() - 5);
                   return std::string(size);
               }() +
               "\r\n" + body.substr(5) + "\r\n0\r\nX-Trailer: yes\r\n\r\n");
        const auto answer = c.readResponse();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->body;
        EXPECT_EQ(json::parse(answer->body)["email"], "chunked@example.com");
    }
    // One byte at a time.
    {
        auto c = connect();
        const std::string request =
            rawRequest("POST", kSignUp, signUpBody("bytewise@example.com"), {"Content-Type: application/json"});
        // Separate one-byte writes let the server's reads end anywhere, even inside a line end or
        // between the head and the body, so its parser has to keep its state from one read to the
        // next.
        for (char byte : request)
            ASSERT_TRUE(c.send(std::string(1, byte)));
        const auto answer = c.readResponse();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->body;
    }
    // Expect: 100-continue gets its interim answer before the body is sent.
    {
        auto c = connect();
        const std::string body = signUpBody("continue@example.com");
        c.send("POST " + kSignUp +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n" +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        // The body is still unsent here. A server that waited for it before answering would leave
        // nothing to read, and the test would stop after 10 s.
        ASSERT_TRUE(c.readable(10s));
        // rfind with position 0 matches only at the start of the text. Reading the interim answer
        // here also takes it off the connection, so that readResponse below finds the final one.
        EXPECT_EQ(c.readAll(200ms).rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
        c.send(body);
        const auto answer = c.readResponse();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->body;
    }
    // Three requests in one write are answered in order, on the one connection.
    {
        auto c = connect();
        // The unknown path in the middle gives the answers different statuses, which makes their
        // order visible, and shows that a 404 does not end the connection.
        c.send(rawRequest("GET", "/healthz") + rawRequest("GET", "/no/such/path") + rawRequest("GET", "/healthz"));
        std::vector<int> statuses;
        for (int i = 0; i < 3; ++i) {
            const auto answer = c.readResponse();
            ASSERT_TRUE(answer);
            statuses.push_back(answer->status);
        }
        EXPECT_EQ(statuses, (std::vector<int>{200, 404, 200}));
    }
}

TEST_F(FrontEnd, RequestsAWebPageCouldMakeAcrossSitesAreRefusedAndChangeNothing)
{
    const std::string self = "127.0.0.1:" + std::to_string(s_server->port());
    // Writes the head by hand so that each case decides its Host and whether there is a
    // Content-Type at all. Returns 0 when no answer comes, which matches no expected status and so
    // fails the case.
    const auto send = [&](const std::string &host, const std::vector<std::string> &headers, const std::string &email) {
        std::string request = "POST " + kSignUp + " HTTP/1.1\r\nHost: " + host + "\r\n";
        for (const auto &h : headers)
            request += h + "\r\n";
        const std::string body = signUpBody(email);
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        auto c = connect();
        c.send(request);
        const auto answer = c.readResponse();
        return answer ? answer->status : 0;
    };
    struct Case {
        const char *what;
        std::string host;
        std::vector<std::string> headers;
        int status;
    };
    // Within this test the name json is this header line and hides the nlohmann::json alias.
    const std::string json = "Content-Type: application/json";
    // The 415 cases are bodies a browser sends to another site without asking it first; a JSON
    // type would need a preflight request. The 403 cases have an Origin other than the server's
    // own, where a different port is enough to differ, or a Host that is not a loopback name.
    // "localhost.evil.example" shows that the whole name is compared and not just its beginning.
    const Case cases[] = {
        {"a form a page posts", self, {"Content-Type: application/x-www-form-urlencoded"}, 415},
        {"plain text a page posts", self, {"Content-Type: text/plain"}, 415},
        {"a body of no declared type", self, {}, 415},
        {"another site's page", self, {json, "Origin: https://evil.example"}, 403},
        {"a page opened from a file", self, {json, "Origin: null"}, 403},
        {"a page on another local port", self, {json, "Origin: http://127.0.0.1:1"}, 403},
        {"a rebound host name", "evil.example:" + std::to_string(s_server->port()), {json}, 403},
        {"a rebound name ending in localhost", "localhost.evil.example", {json}, 403},
        {"this server's own page", self, {json, "Origin: http://" + self}, 200},
        {"JSON with a charset", self, {"Content-Type: Application/JSON; charset=utf-8"}, 200},
        {"localhost", "localhost:" + std::to_string(s_server->port()), {json}, 200},
        {"IPv6 loopback", "[::1]:" + std::to_string(s_server->port()), {json}, 200},
    };
    int n = 0;
    for (const auto &k : cases) {
        // Each case has its own address, cross0 to cross11, so an account made by one case cannot
        // hide or fake the result of another.
        const std::string email = "cross" + std::to_string(n++) + "@example.com";
        EXPECT_EQ(send(k.host, k.headers, email), k.status) << k.what;
        if (k.status != 200) {
            auto client = s_server->client();
            // The status alone would not show whether the handler ran before the refusal. Had the
            // account been made, this sign-in with the password from signUpBody would succeed
            // instead of finding no such email.
            EXPECT_EQ(signIn(client, email, "secret1").code(), "EMAIL_NOT_FOUND") << k.what << " made an account";
        }
    }
    // A rebound page cannot read answers either.
    auto c = connect();
    // To the browser, a page on a rebound name is of the same origin as the server, so its GET
    // need not carry an Origin header. The Host header is what gives it away, and it has to be
    // checked on reads too.
    c.send("GET /healthz HTTP/1.1\r\nHost: evil.example\r\n\r\n");
    const auto answer = c.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
}

TEST_F(FrontEnd, PipelinedRequestsAreAnsweredWithoutWaitingForMoreInput)
{
    // Once the answers stalled for a second each: the requests after the first were already read
    // and nothing woke the server for them. 40 stalls would take 40 s, far past the bound.
    constexpr int kRequests = 40;
    std::string requests;
    for (int i = 0; i < kRequests; ++i)
        requests += rawRequest("GET", "/healthz");
    auto c = connect();
    const auto start = std::chrono::steady_clock::now();
    c.send(requests);
    int answered = 0;
    while (answered < kRequests) {
        // All 40 answers share one budget of 10 s, and each wait gets what is left of it. With a
        // stall of one second per answer, about ten would arrive before it ran out.
        const auto left = 10s - (std::chrono::steady_clock::now() - start);
        const auto answer = c.readResponse(std::chrono::duration_cast<std::chrono::milliseconds>(left));
        // Leaves the loop instead of failing at once, so that the count and the time are still
        // printed before the check below.
        if (!answer || answer->status != 200)
            break;
        ++answered;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d pipelined requests answered in %.3f s\n", answered, seconds);
    EXPECT_EQ(answered, kRequests) << "answers stalled between pipelined requests";
}

TEST_F(FrontEnd, WhateverFollowsAnAnswerAtOnceIsServedAsIfItCameLater)
{
    // The worker that answered a request reads the connection's next one itself when it comes
    // at once; what it cannot answer whole goes back to the event thread as it was read. Each
    // case follows an answer as fast as the client can send it.
    const std::string get = rawRequest("GET", "/healthz");
    // Has no content type, hence the 415 expected below. The server has to take in all 100000
    // bytes properly, or the request that follows on the same connection would not be understood.
    const std::string large = rawRequest("POST", "/healthz", std::string(100000, 'x'));
    struct Case {
        const char *what;
        std::vector<std::string> pieces; // sent 50 ms apart
        std::vector<int> statuses;
        bool closes;
    };
    // The cuts fall inside the request line: 9 bytes are "GET /heal" and 20 bytes are "GET
    // /healthz HTTP/1.". In the sixth case half a request arrives together with a whole one, so
    // the first must be answered while the rest is kept until its other part comes.
    const Case cases[] = {
        {"a whole request", {get}, {200}, false},
        {"a request in two pieces", {get.substr(0, 9), get.substr(9)}, {200}, false},
        {"two requests in one write", {get + get}, {200, 200}, false},
        {"a body longer than one read", {large}, {415}, false},
        {"a request and half of the next", {get + get.substr(0, 20), get.substr(20)}, {200, 200}, false},
        {"a malformed request", {"GET /healthz\r\n\r\n"}, {400}, true},
        {"the client leaving", {}, {}, true},
    };
    for (const auto &k : cases) {
        // Whether the next bytes arrive while the worker is still looking depends on timing, so
        // each case is run five times to give both paths a chance.
        for (int round = 0; round < 5; ++round) {
            auto c = connect();
            c.send(get);
            const auto first = c.readResponse();
            ASSERT_TRUE(first && first->status == 200) << k.what;
            for (std::size_t i = 0; i < k.pieces.size(); ++i) {
                // Only later pieces wait. The first goes out right after the answer was read,
                // which is the moment this test is about.
                if (i > 0)
                    std::this_thread::sleep_for(50ms);
                c.send(k.pieces[i]);
            }
            // No pieces stands for a client that is done: it ends its sending side and keeps the
            // reading side, on which it can then see the server close.
            if (k.pieces.empty())
                c.shutdownWrite();
            for (const int status : k.statuses) {
                const auto answer = c.readResponse(10s);
                ASSERT_TRUE(answer) << k.what << ": no answer";
                EXPECT_EQ(answer->status, status) << k.what << ": " << answer->body;
            }
            if (k.closes) {
                EXPECT_TRUE(c.closedByServer(10s)) << k.what;
                continue;
            }
            // The connection is still the server's to read.
            c.send(get);
            const auto after = c.readResponse(10s);
            ASSERT_TRUE(after) << k.what << ": the connection stopped being read";
            EXPECT_EQ(after->status, 200) << k.what;
        }
    }
    EXPECT_TRUE(healthy());
}

TEST_F(FrontEnd, MalformedHeadsGetAClearErrorAndTheConnectionCloses)
{
    struct Case {
        const char *what;
        std::string request;
        int status;
    };
    // None of these requests has a Host header, so the expected codes also show that faults in the
    // head are reported ahead of the host check. Where two lengths differ, or a length comes with
    // chunked, the end of the body is ambiguous and the request is refused.  Both 413 cases are
    // judged by the announced size, as no data follows: 200000 in hexadecimal is 2 MiB.
    const Case cases[] = {
        {"no version", "GET /healthz\r\n\r\n", 400},
        {"unknown version", "GET /healthz HTTP/2.0\r\n\r\n", 505},
        {"space in the target", "GET /a b HTTP/1.1\r\n\r\n", 400},
        {"control byte in a header", std::string("GET /healthz HTTP/1.1\r\nX: a\x01b\r\n\r\n"), 400},
        {"header without a colon", "GET /healthz HTTP/1.1\r\nNoColon\r\n\r\n", 400},
        {"folded header", "GET /healthz HTTP/1.1\r\nX: a\r\n  b\r\n\r\n", 400},
        {"request line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"header too long", "GET /healthz HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", 400},
        {"too many headers",
         "GET /healthz HTTP/1.1\r\n" +
             [] {
                 std::string h;
                 for (int i = 0; i < 150; ++i)
                     h += "X-" + std::to_string(i) + ": v\r\n";
                 return h;
             }() +
             "\r\n",
         400},
        {"length not a number", "POST /healthz HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", 400},
        {"two different lengths", "POST /healthz HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"length over the limit", "POST /healthz HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413},
        {"length and chunked", "POST /healthz HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         400},
        {"gzip transfer coding", "POST /healthz HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"bad chunk size", "POST /healthz HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"chunk without its line end", "POST /healthz HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n", 400},
        {"one chunk over the limit", "POST /healthz HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n", 413},
        {"unknown expectation", "POST /healthz HTTP/1.1\r\nExpect: miracles\r\nContent-Length: 1\r\n\r\n", 417},
    };
    for (const auto &k : cases) {
        auto c = connect();
        c.send(k.request);
        const auto answer = c.readResponse();
        ASSERT_TRUE(answer) << k.what;
        EXPECT_EQ(answer->status, k.status) << k.what << ": " << answer->body;
        const auto body = json::parse(answer->body, nullptr, false);
        // Stops here unless the body is a JSON object with an error in it, because the lookups
        // below rely on that. The parse above does not throw on other text.
        ASSERT_TRUE(body.is_object() && body.contains("error")) << k.what << ": " << answer->body;
        EXPECT_EQ(body["error"]["code"], k.status) << k.what;
        EXPECT_FALSE(body["error"]["message"].get<std::string>().empty()) << k.what;
        EXPECT_TRUE(c.closedByServer(10s)) << k.what;
    }
    EXPECT_TRUE(healthy());
}

// A route the server answers directly (the lookup) behaves as the same handler behind httplib's
// routing: every refusal, error body, header and connection decision the same. The same handlers
// are reached both ways here; a query sends a request through httplib's routing.
TEST(FrontEndDirectRoutes, AnswerAsHttplibsRoutingDoes)
{
    // This server runs inside the test process, unlike the others, so that the test can give it
    // handlers of its own.
    HttpServer server;
    installCommonHandlers(server, true);
    const std::vector<std::pair<std::string, httplib::Server::Handler>> handlers = {
        {"/echo",
         [](const httplib::Request &req, httplib::Response &res) {
             res.set_content(json{{"body", req.body}, {"auth", req.get_header_value("Authorization")}}.dump(),
                             "application/json");
         }},
        {"/throws", [](const httplib::Request &, httplib::Response &) { throw std::runtime_error("secret detail"); }},
        {"/bare404", [](const httplib::Request &, httplib::Response &res) { res.status = 404; }},
        // httplib's routing leaves its pattern's match; the direct route has none.
        {"/which",
         [](const httplib::Request &req, httplib::Response &res) {
             res.set_content(req.matches.empty() ? "direct" : "routed", "text/plain");
         }},
    };
    // Registers the same handler twice under one path. A target equal to the path takes the direct
    // route, and one with a query goes through httplib's routing.
    for (const auto &[path, handler] : handlers) {
        server.Post(path, handler);
        server.serveDirectly("POST", path, handler);
    }
    // Port 0 lets the system pick a free port, and the number it picked is returned. Binding comes
    // before the thread starts, so the port is known by the time the cases use it.
    const int port = server.bindTo("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread running([&] { server.run(); });

    struct Case {
        const char *what;
        std::string path;
        std::vector<std::string> headers;
        std::string body;
        const char *version = "HTTP/1.1";
    };
    const std::string jsonType = "Content-Type: application/json";
    const Case cases[] = {
        {"an answer", "/echo", {jsonType, "Authorization: Bearer t"}, R"({"word":"apple"})"},
        {"a handler that throws", "/throws", {jsonType}, "{}"},
        {"an error without a body", "/bare404", {jsonType}, "{}"},
        {"a page's origin", "/echo", {jsonType, "Origin: https://evil.example"}, "{}"},
        {"a form a page could post", "/echo", {"Content-Type: text/plain"}, "{}"},
        {"another host name", "/echo", {jsonType, "Host: evil.example"}, "{}"},
        {"a client closing", "/echo", {jsonType, "Connection: close"}, "{}"},
        {"HTTP/1.0", "/echo", {jsonType}, "{}", "HTTP/1.0"},
    };
    // Sends one case to the given target on a new connection and returns the answer and whether
    // the server then closed. A connection still open after 300 ms counts as kept. Host is added
    // only when the case has none, so that no request carries two.
    const auto ask = [&](const Case &k, const std::string &target) {
        RawConnection c("127.0.0.1", port);
        std::string request = "POST " + target + " " + k.version + "\r\n";
        bool host = false;
        for (const auto &h : k.headers) {
            request += h + "\r\n";
            host = host || h.rfind("Host:", 0) == 0;
        }
        if (!host)
            request += "Host: 127.0.0.1\r\n";
        request += "Content-Length: " + std::to_string(k.body.size()) + "\r\n\r\n" + k.body;
        c.send(request);
        auto answer = c.readResponse(10s);
        const bool closed = answer && c.closedByServer(300ms);
        return std::pair{answer, closed};
    };
    // Checks first that the two targets really take different ways. If both took the same one, the
    // comparisons below would hold without showing anything.
    const Case which{"which", "/which", {jsonType}, "{}"};
    const auto viaDirect = ask(which, "/which").first;
    const auto viaRouting = ask(which, "/which?through=routing").first;
    ASSERT_TRUE(viaDirect && viaRouting);
    EXPECT_EQ(viaDirect->body, "direct");
    EXPECT_EQ(viaRouting->body, "routed");
    for (const auto &k : cases) {
        const auto [direct, directClosed] = ask(k, k.path);
        const auto [routed, routedClosed] = ask(k, k.path + "?through=routing");
        ASSERT_TRUE(direct && routed) << k.what;
        EXPECT_EQ(direct->status, routed->status) << k.what;
        EXPECT_EQ(direct->body, routed->body) << k.what;
        // Compares the headers that tell a client how to read the body and whether it may reuse
        // the connection. The status line is compared separately below.
        for (const char *header : {"content-type", "content-length", "connection", "keep-alive"})
            EXPECT_EQ(RawConnection::header(direct->head, header), RawConnection::header(routed->head, header))
                << k.what << ": " << header;
        EXPECT_EQ(direct->head.substr(0, direct->head.find("\r\n")), routed->head.substr(0, routed->head.find("\r\n")))
            << k.what;
        EXPECT_EQ(directClosed, routedClosed) << k.what;
        // The text of an exception must not reach the client. The bodies were compared above, so
        // looking at one of them covers both ways.
        EXPECT_EQ(direct->body.find("secret detail"), std::string::npos) << k.what;
    }
    // run() occupies its thread until the server is stopped, so the stop has to come before the
    // join.
    server.stop();
    running.join();
}

TEST(FrontEndSlots, OneAddressCannotTakeEverySlotAndAReserveIsKeptForNewcomers)
{
    // 48 slots, the last 3 kept for addresses holding fewer than 8; 32 for any one address.
    ServerProcess server(QUORVI_SERVER_BINARY,
                         serverArgs({"--max-connections", "48", "--connections-per-address", "32"}));
    // A connection from `source` the server serves (it answers a request on it), or nullptr.
    const auto open = [&](const char *source) -> std::unique_ptr<RawConnection> {
        // Connecting is not enough to count as served, so a request has to be answered as well. A
        // connection that fails this is destroyed on return and takes no slot for the rest of the
        // test.
        auto c = std::make_unique<RawConnection>(server.host(), server.port(), source);
        c->send(rawRequest("GET", "/healthz"));
        const auto answer = c->readResponse(5s);
        return answer && answer->status == 200 ? std::move(c) : nullptr;
    };
    std::vector<std::unique_ptr<RawConnection>> first;
    for (int i = 0; i < 32; ++i) {
        first.push_back(open("127.0.0.1"));
        ASSERT_TRUE(first.back()) << "connection " << i << " of the first address";
    }
    EXPECT_FALSE(open("127.0.0.1")) << "one address held more connections than it may";

    std::vector<std::unique_ptr<RawConnection>> second;
    // 32 and 13 make 45, which leaves just the 3 reserved slots of the 48. The second address now
    // holds 13, not fewer than 8, so its next connection is refused although it is well below its
    // own limit of 32. The third address holds none and gets in.
    for (int i = 0; i < 13; ++i) {
        second.push_back(open("127.0.0.2"));
        ASSERT_TRUE(second.back()) << "connection " << i << " of the second address";
    }
    EXPECT_FALSE(open("127.0.0.2")) << "an address holding many took a reserved slot";
    const auto newcomer = open("127.0.0.3");
    EXPECT_TRUE(newcomer) << "the reserve did not let a new address in";

    // Slots come back as connections close.
    first.clear();
    std::unique_ptr<RawConnection> again;
    // The server learns of the closed connections in its own time, so this tries up to 50 times
    // with 100 ms in between. A refused attempt leaves the pointer empty and the loop goes on.
    for (int attempt = 0; attempt < 50 && !again; ++attempt) {
        again = open("127.0.0.1");
        if (!again)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(again) << "closed connections kept their slots";
}

TEST(FrontEndMemory, HalfSentBodiesAcrossConnectionsStayWithinTheInputBound)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs({"--max-unread-input-mib", "32"}));
    raiseDescriptorLimit();
    const long idle = residentKib(server.pid());
    // 300 bodies of 1 MiB, each but its last 16 bytes sent: 300 MiB and more without a bound.
    constexpr int kConnections = 300;
    // 1048560 bytes against an announced length of 1048576. The missing 16 keep each request
    // unfinished, so the server has to hold or refuse it and cannot answer and free it.
    const std::string body((1u << 20) - 16, 'x');
    const std::string head = "POST " + kSignUp +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(1u << 20) + "\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < kConnections; ++i) {
        open.push_back(std::make_unique<RawConnection>(server.host(), server.port()));
        open.back()->send(head);
        // The result of sending is not checked, because the server may refuse a connection while
        // its body is still on the way.
        open.back()->send(body);
    }
    // Bytes wait in the kernel until the server reads them: its memory is taken once it stops
    // growing (checked for at most 20 s).
    long held = residentKib(server.pid());
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(200ms);
        const long now = residentKib(server.pid());
        // Settled means that two readings 200 ms apart differ by less than 512 KiB. At least five
        // readings are taken, so a quiet moment at the start is not mistaken for the end.
        const bool settled = std::abs(now - held) < 512 && i >= 4;
        held = now;
        if (settled)
            break;
    }
    auto client = server.client();
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    int refused = 0;
    for (auto &c : open) {
        // Looks only at connections that already have something to read. Those whose bodies the
        // server still holds have no answer yet, and waiting for each of them would take long.
        if (c->readable(0ms)) {
            const auto answer = c->readResponse(1s);
            refused += answer && answer->status == 503;
        }
    }
    std::printf("%d half-sent bodies of 1 MiB with a 32 MiB bound: resident memory %ld KiB idle, %ld KiB "
                "held; %d answered 503\n",
                kConnections, idle, held, refused);
    // The bound counts what requests hold; the allocator keeps some of what the refused ones
    // freed on top. Without the bound 200 such bodies grew it by about 280 MiB. AddressSanitizer
    // holds freed memory back on purpose, so there only the refusals tell.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(held - idle, 192 * 1024) << "resident memory grew from " << idle << " KiB to " << held << " KiB";
#endif
    // With a bound of 32 MiB, only about 32 of the 300 bodies fit at once. No refusal at all would
    // mean that the bound was never reached and the memory figure proved nothing.
    EXPECT_GT(refused, 0);
}

TEST(FrontEndTimeouts, TricklingRequestsAreCutByATimeoutPerRequestWhileOthersAreServed)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs({"--request-timeout-ms", "1500"}));
    raiseDescriptorLimit();
    // More slow clients than the old server had threads, each sending a byte every 200 ms: never
    // slow enough for a per-byte read time-out.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server.host(), server.port()));
        slow.back()->send("GET /healthz HTTP/1.1\r\nX-Slow: ");
    }
    // Atomic because this thread clears it while the trickler reads it. The list of connections is
    // complete before the trickler starts and does not change afterwards, so both threads can go
    // through it, one sending and the other reading.
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        while (trickling) {
            for (auto &c : slow)
                c->send("a");
            std::this_thread::sleep_for(200ms);
        }
    });
    auto client = server.client();
    int answered = 0;
    // These requests are made while all 100 slow ones are open and being fed, so they would hang
    // if a slow client tied up what others need.
    for (int i = 0; i < 5; ++i) {
        const auto res = client.Get("/healthz");
        answered += res && res->status == 200;
    }
    EXPECT_EQ(answered, 5) << "the server stopped answering while slow clients trickled";
    int cut = 0;
    // The trickler keeps sending while the answers are read, so no connection falls silent. A cut
    // therefore comes from the time allowed for the whole request: at one byte per 200 ms, about
    // seven arrive within the 1500 ms.
    for (auto &c : slow) {
        const auto answer = c->readResponse(20s);
        cut += answer && answer->status == 408 && c->closedByServer(10s);
    }
    // The flag has to be cleared before the join, or the trickler would never leave its loop.
    trickling = false;
    trickler.join();
    EXPECT_EQ(cut, 100) << "every trickling request is answered 408 and closed";
    const auto res = client.Get("/healthz");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

} // namespace
