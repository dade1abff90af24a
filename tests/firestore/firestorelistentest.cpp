#include "firestoreclient.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using nlohmann::json;
using namespace quorvi::test;

namespace {

const std::string kBinary = QUORVI_SERVER_BINARY;
const json kKeepAlive = json::parse(R"({"targetChange":{}})");

std::string typeOf(const json &message)
{
    if (message.contains("targetChange")) {
        return message["targetChange"].value("targetChangeType",
                                             message["targetChange"].contains("readTime") ? "MARKER" : "NO_CHANGE");
    }
    return message.begin().key();
}

struct Snapshot {
    std::vector<json> lines;
    std::string resumeToken;
};

// Reads up to and including the global marker that follows CURRENT.
Snapshot readInitial(ListenClient &listen)
{
    Snapshot out;
    bool current = false;
    while (auto line = listen.nextEvent()) {
        out.lines.push_back(line->message);
        if (typeOf(line->message) == "CURRENT") {
            current = true;
            out.resumeToken = line->message["targetChange"]["resumeToken"];
        } else if (current && typeOf(line->message) == "MARKER") {
            break;
        }
    }
    return out;
}

// Reads the lines of one commit: everything up to its marker.
std::vector<json> readCommit(ListenClient &listen)
{
    std::vector<json> out;
    while (auto line = listen.nextEvent()) {
        out.push_back(line->message);
        if (typeOf(line->message) == "MARKER") {
            break;
        }
    }
    return out;
}

class FirestoreListenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<ServerProcess>(kBinary, firestoreServerArgs());
        auto client = server->client();
        alice = createUser(client, "alice@example.com");
        bob = createUser(client, "bob@example.com");
    }

    Reply call(const std::string &method, const std::string &path, const TestUser &user,
               const std::optional<json> &body = std::nullopt)
    {
        auto client = server->client();
        return request(client, method, path, user.idToken, body);
    }

    std::string createWord(const TestUser &user, const std::string &word, int64_t createdAt)
    {
        const Reply reply =
            call("POST", kDocuments + "/words", user, json{{"fields", wordFields(user.uid, word, createdAt)}});
        EXPECT_EQ(reply.status, 200) << reply.raw;
        return reply.body.value("name", "");
    }

    std::unique_ptr<ServerProcess> server;
    TestUser alice;
    TestUser bob;
};

TEST_F(FirestoreListenTest, InitialSetThenEveryChangeThatTouchesTheResult)
{
    const std::string older = createWord(alice, "older", 1);
    const std::string newer = createWord(alice, "newer", 2);
    createWord(bob, "bob's", 3);

    ListenClient listen(*server, alice.idToken, listenRequest(alice.uid, std::nullopt, 42));
    EXPECT_EQ(listen.status(), 200);
    const Snapshot initial = readInitial(listen);
    ASSERT_EQ(initial.lines.size(), 5u);
    EXPECT_EQ(initial.lines[0], (json{{"targetChange", {{"targetChangeType", "ADD"}, {"targetIds", {42}}}}}));
    EXPECT_EQ(initial.lines[1]["documentChange"]["document"]["name"], newer);
    EXPECT_EQ(initial.lines[1]["documentChange"]["targetIds"], json::array({42}));
    EXPECT_EQ(initial.lines[2]["documentChange"]["document"]["name"], older);
    EXPECT_EQ(initial.lines[3]["targetChange"]["targetIds"], json::array({42}));
    EXPECT_FALSE(initial.lines[4]["targetChange"].contains("targetIds"));
    EXPECT_FALSE(initial.resumeToken.empty());
    const std::string firstReadTime = initial.lines[4]["targetChange"]["readTime"];

    const std::string added = createWord(alice, "added", 5);
    auto lines = readCommit(listen);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["documentChange"]["document"]["name"], added);
    EXPECT_EQ(lines[0]["documentChange"]["document"]["fields"]["createdAt"], (json{{"integerValue", "5"}}));
    EXPECT_GT(lines[1]["targetChange"]["readTime"].get<std::string>(), firstReadTime);

    // Another user's write sends nothing: the next line is a keep-alive.
    createWord(bob, "unrelated", 6);
    auto quiet = listen.next();
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->message, kKeepAlive);

    // A word that loses its createdAt drops out of the ordered result.
    const Reply stripped =
        call("PATCH", "/v1/" + older + "?updateMask.fieldPaths=createdAt", alice, json{{"fields", json::object()}});
    ASSERT_EQ(stripped.status, 200) << stripped.raw;
    lines = readCommit(listen);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["documentChange"]["document"]["name"], older);
    EXPECT_EQ(lines[0]["documentChange"]["removedTargetIds"], json::array({42}));

    ASSERT_EQ(call("DELETE", "/v1/" + newer, alice).status, 200);
    lines = readCommit(listen);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["documentDelete"]["document"], newer);
    EXPECT_EQ(lines[0]["documentDelete"]["removedTargetIds"], json::array({42}));
}

TEST_F(FirestoreListenTest, KeepAliveLinesWhileNothingHappens)
{
    ListenClient listen(*server, alice.idToken, listenRequest(alice.uid));
    readInitial(listen);
    for (int i = 0; i < 2; ++i) {
        const auto line = listen.next();
        ASSERT_TRUE(line);
        EXPECT_EQ(line->message, kKeepAlive);
    }
}

TEST_F(FirestoreListenTest, ResumeSendsWhatChangedAndUnknownTokensReset)
{
    const std::string kept = createWord(alice, "kept", 1);
    const std::string gone = createWord(alice, "gone", 2);
    std::string token;
    {
        ListenClient listen(*server, alice.idToken, listenRequest(alice.uid));
        token = readInitial(listen).resumeToken;
    }
    const std::string added = createWord(alice, "added", 3);
    ASSERT_EQ(call("DELETE", "/v1/" + gone, alice).status, 200);

    ListenClient resumed(*server, alice.idToken, listenRequest(alice.uid, token));
    const Snapshot delta = readInitial(resumed);
    std::map<std::string, std::string> seen;
    for (const auto &line : delta.lines) {
        const std::string type = typeOf(line);
        EXPECT_NE(type, "RESET");
        if (type == "documentChange") {
            seen[line[type]["document"]["name"]] = type;
        } else if (type == "documentDelete") {
            seen[line[type]["document"]] = type;
        }
    }
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{added, "documentChange"}, {gone, "documentDelete"}}))
        << "the unchanged word is not sent again";
    EXPECT_EQ(typeOf(delta.lines.front()), "ADD");

    ListenClient reset(*server, alice.idToken, listenRequest(alice.uid, std::string("bm90IGEgdG9rZW4=")));
    const Snapshot full = readInitial(reset);
    ASSERT_EQ(full.lines.size(), 6u);
    EXPECT_EQ(typeOf(full.lines[0]), "ADD");
    EXPECT_EQ(typeOf(full.lines[1]), "RESET");
    EXPECT_EQ(full.lines[2]["documentChange"]["document"]["name"], added);
    EXPECT_EQ(full.lines[3]["documentChange"]["document"]["name"], kept);
    EXPECT_EQ(typeOf(full.lines[4]), "CURRENT");
    EXPECT_EQ(typeOf(full.lines[5]), "MARKER");
}

TEST_F(FirestoreListenTest, RefusedBeforeStreaming)
{
    struct Case {
        const char *what;
        std::string token;
        json body;
        int status;
    };
    json badQuery = listenRequest(alice.uid);
    badQuery["addTarget"]["query"]["structuredQuery"]["where"]["fieldFilter"]["op"] = "ROUGHLY";
    json unconstrained = listenRequest(alice.uid);
    unconstrained["addTarget"]["query"]["structuredQuery"].erase("where");
    const std::vector<Case> cases = {
        {"another user's words", bob.idToken, listenRequest(alice.uid), 403},
        {"no userId constraint", alice.idToken, unconstrained, 403},
        {"no token", "", listenRequest(alice.uid), 401},
        {"unknown operator", alice.idToken, badQuery, 400},
        {"no target", alice.idToken, json{{"database", kDatabase}}, 400},
        {"removeTarget", alice.idToken, json{{"database", kDatabase}, {"removeTarget", 1}}, 400},
    };
    for (const auto &c : cases) {
        auto client = server->client();
        const Reply reply = request(client, "POST", kDocuments + ":listen", c.token, c.body);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.raw;
        EXPECT_EQ(reply.body["error"]["code"], c.status) << c.what;
    }
}

TEST_F(FirestoreListenTest, SigtermEndsOpenStreamsAndTheServerExits)
{
    ListenClient first(*server, alice.idToken, listenRequest(alice.uid));
    ListenClient second(*server, bob.idToken, listenRequest(bob.uid));
    readInitial(first);
    readInitial(second);
    const int status = server->stop();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(first.waitEnded());
    EXPECT_TRUE(second.waitEnded());
}

TEST(FirestoreDurability, AcknowledgedWritesSurviveKill9)
{
    TemporaryDirectory dir;
    const std::string dataDir = dir.path() + "/data";
    TestUser user;
    constexpr int kWords = 40;
    {
        ServerProcess server(kBinary, firestoreServerArgs(), dataDir);
        auto client = server.client();
        user = createUser(client, "durable@example.com");
        const std::string daily = kRootName + "/dailyStats/" + user.uid + "_2025-03-09";
        for (int i = 0; i < kWords; ++i) {
            ASSERT_EQ(request(client, "POST", kDocuments + "/words", user.idToken,
                              json{{"fields", wordFields(user.uid, "w" + std::to_string(i), i)}})
                          .status,
                      200);
            ASSERT_EQ(request(client, "POST", kDocuments + ":commit", user.idToken,
                              json{{"writes",
                                    {{{"update", {{"name", daily}, {"fields", {{"userId", stringValue(user.uid)}}}}},
                                      {"updateMask", {{"fieldPaths", {"userId"}}}},
                                      {"updateTransforms",
                                       {{{"fieldPath", "wordsAdded"}, {"increment", {{"integerValue", "1"}}}}}}}}}})
                          .status,
                      200);
        }
        const int status = server.kill();
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    ServerProcess restarted(kBinary, firestoreServerArgs(), dataDir);
    auto client = restarted.client();
    const Reply stats = request(client, "GET", kDocuments + "/dailyStats/" + user.uid + "_2025-03-09", user.idToken);
    ASSERT_EQ(stats.status, 200) << stats.raw;
    EXPECT_EQ(stats.body["fields"]["wordsAdded"], (json{{"integerValue", std::to_string(kWords)}}));
    for (int i = 0; i < kWords; ++i) {
        const Reply found = request(client, "POST", kDocuments + ":runQuery", user.idToken,
                                    duplicateQuery(user.uid, {"w" + std::to_string(i)}));
        EXPECT_TRUE(found.body[0].contains("document")) << "word " << i << " was lost";
    }
}

TEST(FirestoreTokens, ExpiredTokensAreRefused)
{
    ServerProcess server(kBinary, firestoreServerArgs({"--token-lifetime", "1"}));
    auto client = server.client();
    const TestUser user = createUser(client, "brief@example.com");
    const std::string path = kDocuments + "/user_stats/" + user.uid;
    EXPECT_EQ(request(client, "GET", path, user.idToken).status, 404);
    // Wait for the expiry as the server sees it, polling rather than sleeping a fixed time.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        status = request(client, "GET", path, user.idToken).status;
        if (status != 404) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 401);
}

} // namespace
