/*
 * Runs a real server process for each test and checks its document database over HTTP, mainly the
 * listen streams. A typical test signs users up, opens a ListenClient, reads the initial set up to
 * its closing marker, then changes documents through separate requests and compares the lines that
 * follow. The readers consume the stream in order, so the initial set has to be read before the
 * lines of a later commit. Other tests restart, kill or limit the server to check resuming, stream
 * limits, memory use, durability, and expired or disabled credentials.
 */
#include "../server/rawconnection.h"
#include "auth/jwt.h"
#include "firestoreclient.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <set>

using nlohmann::json;
using namespace quorvi::test;

namespace {

// The path of the server program, supplied by the build as a macro.
const std::string kBinary = QUORVI_SERVER_BINARY;
// Must equal the literal that nextEvent() skips, or the keep-alive checks and the readers would
// disagree on what counts as an event.
const json kKeepAlive = json::parse(R"({"targetChange":{}})");

// Gives a line a short name to compare. A targetChange yields its own type if it has one, else
// MARKER if it carries a readTime and NO_CHANGE if not; so a CURRENT line that also has a readTime
// is still CURRENT. Other lines yield their first key, such as documentChange, which requires a
// non-empty object.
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
    // Taken from the CURRENT line; stays empty if that line never came.
    std::string resumeToken;
};

// Reads up to and including the global marker that follows CURRENT.
Snapshot readInitial(ListenClient &listen)
{
    Snapshot out;
    // Markers before CURRENT don't end the reading. If the stream ends or 20 seconds pass without
    // an event, the lines so far are returned, and the callers' size checks show the gap.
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
    // Expects the lines of earlier commits to have been read already, or it returns the oldest
    // unread commit. The result is empty if nothing arrives in time.
    std::vector<json> out;
    while (auto line = listen.nextEvent()) {
        out.push_back(line->message);
        if (typeOf(line->message) == "MARKER") {
            break;
        }
    }
    return out;
}

// Gives each test its own server with two signed-up users, so no test sees another's documents.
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

    // Opens a new client for each call, so requests never share a connection with an open stream.
    Reply call(const std::string &method, const std::string &path, const TestUser &user,
               const std::optional<json> &body = std::nullopt)
    {
        auto client = server->client();
        return request(client, method, path, user.idToken, body);
    }

    // Returns the new document's full name, or an empty string if the reply has none. A failed
    // status is recorded with EXPECT, as ASSERT can't be used where a value is returned.
    std::string createWord(const TestUser &user, const std::string &word, int64_t createdAt)
    {
        const Reply reply =
            call("POST", kDocuments + "/words", user, json{{"fields", wordFields(user.uid, word, createdAt)}});
        EXPECT_EQ(reply.status, 200) << reply.raw;
        return reply.body.value("name", "");
    }

    // Held by pointer so that a test can swap in a server with other options. The new one is
    // constructed before the old one is destroyed, and the users from SetUp are unknown to it, so
    // such tests sign up again.
    std::unique_ptr<ServerProcess> server;
    TestUser alice;
    TestUser bob;
};

// Follows one stream through an insert, an unrelated write, an update that leaves the result and a
// delete, checking the exact lines for each.
TEST_F(FirestoreListenTest, InitialSetThenEveryChangeThatTouchesTheResult)
{
    const std::string older = createWord(alice, "older", 1);
    const std::string newer = createWord(alice, "newer", 2);
    createWord(bob, "bob's", 3);

    // 42 differs from the helper's default of 1, so the checks below prove that the server echoes
    // the requested id.
    ListenClient listen(*server, alice.idToken, listenRequest(alice.uid, std::nullopt, 42));
    EXPECT_EQ(listen.status(), 200);
    const Snapshot initial = readInitial(listen);
    // ADD, the two words of Alice, CURRENT and the marker. Bob's word would make it six.
    ASSERT_EQ(initial.lines.size(), 5u);
    EXPECT_EQ(initial.lines[0], (json{{"targetChange", {{"targetChangeType", "ADD"}, {"targetIds", {42}}}}}));
    // Descending createdAt puts the word with 2 before the word with 1.
    EXPECT_EQ(initial.lines[1]["documentChange"]["document"]["name"], newer);
    EXPECT_EQ(initial.lines[1]["documentChange"]["targetIds"], json::array({42}));
    EXPECT_EQ(initial.lines[2]["documentChange"]["document"]["name"], older);
    EXPECT_EQ(initial.lines[3]["targetChange"]["targetIds"], json::array({42}));
    // The closing marker is global, so it names no target.
    EXPECT_FALSE(initial.lines[4]["targetChange"].contains("targetIds"));
    EXPECT_FALSE(initial.resumeToken.empty());
    const std::string firstReadTime = initial.lines[4]["targetChange"]["readTime"];

    const std::string added = createWord(alice, "added", 5);
    auto lines = readCommit(listen);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["documentChange"]["document"]["name"], added);
    EXPECT_EQ(lines[0]["documentChange"]["document"]["fields"]["createdAt"], (json{{"integerValue", "5"}}));
    // Compares the timestamps as strings, which relies on a format whose text order is its time
    // order.
    EXPECT_GT(lines[1]["targetChange"]["readTime"].get<std::string>(), firstReadTime);

    // Another user's write sends nothing: the next line is a keep-alive.
    createWord(bob, "unrelated", 6);
    // Uses next(), because nextEvent() would throw away the very line being checked.
    auto quiet = listen.next();
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->message, kKeepAlive);

    // A word that loses its createdAt drops out of the ordered result.
    const Reply stripped =
        call("PATCH", "/v1/" + older + "?updateMask.fieldPaths=createdAt", alice, json{{"fields", json::object()}});
    // The mask names createdAt but the body gives it no value, which deletes that field and leaves
    // the others alone.
    ASSERT_EQ(stripped.status, 200) << stripped.raw;
    lines = readCommit(listen);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["documentChange"]["document"]["name"], older);
    // The document still exists, so it arrives as a documentChange with the target listed as
    // removed. The real deletion below arrives as a documentDelete.
    EXPECT_EQ(lines[0]["documentChange"]["removedTargetIds"], json::array({42}));

    ASSERT_EQ(call("DELETE", "/v1/" + newer, alice).status, 200);
    lines = readCommit(listen);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["documentDelete"]["document"], newer);
    EXPECT_EQ(lines[0]["documentDelete"]["removedTargetIds"], json::array({42}));
}

// After the marker nothing is written, so the next two lines have to be keep-alives. The server
// sends them 300 ms apart, well within the default timeout of next().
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

// Compares two ways to reconnect: a token from an earlier stream brings just the differences, and
// an unknown token brings RESET and the whole set.
TEST_F(FirestoreListenTest, ResumeSendsWhatChangedAndUnknownTokensReset)
{
    const std::string kept = createWord(alice, "kept", 1);
    const std::string gone = createWord(alice, "gone", 2);
    std::string token;
    {
        // The block closes this stream before the changes below, so they happen while nobody
        // listens.
        ListenClient listen(*server, alice.idToken, listenRequest(alice.uid));
        token = readInitial(listen).resumeToken;
    }
    const std::string added = createWord(alice, "added", 3);
    ASSERT_EQ(call("DELETE", "/v1/" + gone, alice).status, 200);

    ListenClient resumed(*server, alice.idToken, listenRequest(alice.uid, token));
    const Snapshot delta = readInitial(resumed);
    // Maps each document name to the last kind of line seen for it; the order of the lines doesn't
    // matter here.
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
    // A resumed stream also starts with ADD.
    EXPECT_EQ(typeOf(delta.lines.front()), "ADD");

    ListenClient reset(*server, alice.idToken, listenRequest(alice.uid, std::string("bm90IGEgdG9rZW4=")));
    const Snapshot full = readInitial(reset);
    // ADD, RESET, the words with createdAt 3 and 1, CURRENT and the marker. The deleted word is
    // not mentioned, as the RESET already tells the client to drop what it had.
    ASSERT_EQ(full.lines.size(), 6u);
    EXPECT_EQ(typeOf(full.lines[0]), "ADD");
    EXPECT_EQ(typeOf(full.lines[1]), "RESET");
    EXPECT_EQ(full.lines[2]["documentChange"]["document"]["name"], added);
    EXPECT_EQ(full.lines[3]["documentChange"]["document"]["name"], kept);
    EXPECT_EQ(typeOf(full.lines[4]), "CURRENT");
    EXPECT_EQ(typeOf(full.lines[5]), "MARKER");
}

// Checks that a resumed stream reveals nothing of another user's changes, not even the name of a
// deleted document. Runs for two collections against the same server.
TEST_F(FirestoreListenTest, ResumeShowsOnlyTheCallersDocuments)
{
    for (const std::string collection : {"words", "dailyStats"}) {
        const auto target = [&](const TestUser &user, const std::optional<std::string> &token) {
            json request = listenRequest(user.uid, token);
            request["addTarget"]["query"]["structuredQuery"]["from"][0]["collectionId"] = collection;
            // Without the ordering, createdAt plays no part and the userId filter alone decides
            // which documents belong.
            request["addTarget"]["query"]["structuredQuery"].erase("orderBy");
            return request;
        };
        // PATCH lets the test choose the id. Putting the owner's uid in it makes any leaked name
        // recognisable.
        const auto write = [&](const TestUser &user, const std::string &id) {
            const Reply reply = call("PATCH", kDocuments + "/" + collection + "/" + id, user,
                                     json{{"fields", wordFields(user.uid, id, 1)}});
            EXPECT_EQ(reply.status, 200) << reply.raw;
        };
        const std::string bobsGone = bob.uid + "_2025-01-01";
        const std::string bobsKept = bob.uid + "_2025-01-02";
        // Must exist before the token is taken, so that its deletion falls into the period the
        // resume covers.
        write(bob, bobsGone);
        std::string token;
        {
            ListenClient listen(*server, alice.idToken, target(alice, std::nullopt));
            token = readInitial(listen).resumeToken;
        }
        // While Alice is away, Bob adds, changes and deletes; she adds one of her own.
        const std::string alicesNew = alice.uid + "_2025-03-03";
        // The first write creates the document and the second changes it, so both kinds of change
        // are covered.
        write(bob, bobsKept);
        write(bob, bobsKept);
        ASSERT_EQ(call("DELETE", kDocuments + "/" + collection + "/" + bobsGone, bob).status, 200);
        write(alice, alicesNew);

        ListenClient resumed(*server, alice.idToken, target(alice, token));
        const Snapshot delta = readInitial(resumed);
        std::set<std::string> named;
        for (const auto &line : delta.lines) {
            const std::string type = typeOf(line);
            if (type == "documentChange") {
                named.insert(line[type]["document"]["name"]);
            } else if (type == "documentDelete" || type == "documentRemove") {
                named.insert(line[type]["document"]);
            }
            // Searches the whole serialized line, so Bob's uid is found in a field, a document
            // name or anywhere else.
            EXPECT_EQ(line.dump().find(bob.uid), std::string::npos) << collection << ": " << line.dump();
        }
        EXPECT_EQ(named, (std::set<std::string>{kRootName + "/" + collection + "/" + alicesNew})) << collection;
    }
}

// Fills one user's two places, then checks that a third stream is refused, that another user is
// not affected and that closing a stream makes room again.
TEST_F(FirestoreListenTest, EachUserHoldsABoundedNumberOfStreams)
{
    server = std::make_unique<ServerProcess>(kBinary, firestoreServerArgs({"--listen-streams-per-user", "2"}));
    auto client = server->client();
    const TestUser dana = createUser(client, "dana@example.com");
    const TestUser eric = createUser(client, "eric@example.com");
    // On the heap so that it can be closed in the middle of the test.
    auto first = std::make_unique<ListenClient>(*server, dana.idToken, listenRequest(dana.uid));
    ListenClient second(*server, dana.idToken, listenRequest(dana.uid));
    // ADD, CURRENT and the marker, as the user has no words. Reading both streams this far makes
    // sure they are open before the third is tried.
    ASSERT_EQ(readInitial(*first).lines.size(), 3u);
    ASSERT_EQ(readInitial(second).lines.size(), 3u);
    // A refusal is a complete reply, so the plain request() can read it. It would not return for
    // an accepted stream while that stays open.
    const Reply third = request(client, "POST", kDocuments + ":listen", dana.idToken, listenRequest(dana.uid));
    EXPECT_EQ(third.status, 429) << third.raw;
    EXPECT_EQ(third.body["error"]["status"], "RESOURCE_EXHAUSTED");
    // The limit is per user.
    ListenClient others(*server, eric.idToken, listenRequest(eric.uid));
    EXPECT_EQ(readInitial(others).lines.size(), 3u);
    // A closed stream frees its place.
    first.reset();
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The server may notice the closed connection a little later, so refusals are retried every 50
    // ms for up to 20 seconds. Each attempt closes its stream at the end of the loop body.
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        ListenClient again(*server, dana.idToken, listenRequest(dana.uid));
        status = again.status();
        if (status != 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_EQ(status, 200);
}

// With two streams per user and three in total, Dana's two and Eric's one fill the server while
// Eric is still below his own limit. His refusal can therefore come only from the total.
TEST_F(FirestoreListenTest, TheServerHoldsABoundedNumberOfStreamsInTotal)
{
    server = std::make_unique<ServerProcess>(
        kBinary, firestoreServerArgs({"--listen-streams-per-user", "2", "--listen-streams", "3"}));
    auto client = server->client();
    const TestUser dana = createUser(client, "dana@example.com");
    const TestUser eric = createUser(client, "eric@example.com");
    auto first = std::make_unique<ListenClient>(*server, dana.idToken, listenRequest(dana.uid));
    ListenClient second(*server, dana.idToken, listenRequest(dana.uid));
    ListenClient others(*server, eric.idToken, listenRequest(eric.uid));
    ASSERT_EQ(readInitial(*first).lines.size(), 3u);
    ASSERT_EQ(readInitial(second).lines.size(), 3u);
    ASSERT_EQ(readInitial(others).lines.size(), 3u);
    // Eric holds one of his two, but the server is full.
    const Reply refused = request(client, "POST", kDocuments + ":listen", eric.idToken, listenRequest(eric.uid));
    EXPECT_EQ(refused.status, 429) << refused.raw;
    EXPECT_EQ(refused.body["error"]["status"], "RESOURCE_EXHAUSTED");
    first.reset();
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Dana's closed stream has to make room for Eric, which shows that the total is counted across
    // users. Polls because the place may be freed with a delay.
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        ListenClient again(*server, eric.idToken, listenRequest(eric.uid));
        status = again.status();
        if (status != 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_EQ(status, 200) << "a closed stream did not free its place";
}

// Checks that answers waiting for slow readers are limited over all connections together, and that
// the server still works after cutting some of them.
TEST(FirestoreMemory, AnswersClientsDoNotReadAreCutOnceTheyPileUpAcrossConnections)
{
    ServerProcess server(kBinary, firestoreServerArgs({"--max-unsent-output-mib", "32"}));
    auto client = server.client();
    const TestUser user = createUser(client, "hoarder@example.com");
    // 40 words of 900 KiB: every query for them answers about 36 MB.
    for (int i = 0; i < 40; ++i) {
        auto fields = wordFields(user.uid, "w" + std::to_string(i), i);
        // 900 * 1024 is 921,600 bytes, so 40 words come to 36,864,000 bytes. A single answer
        // already exceeds the 32 MiB bound of 33,554,432 bytes.
        fields["translation"] = stringValue(std::string(900 * 1024, 'x'));
        const Reply r = request(client, "PATCH", kDocuments + "/words/big" + std::to_string(i), user.idToken,
                                json{{"fields", fields}});
        ASSERT_EQ(r.status, 200) << r.raw.substr(0, 200);
    }
    // Has no limit, unlike duplicateQuery, so each answer carries all 40 words.
    const std::string body =
        json{{"structuredQuery",
              {{"from", {{{"collectionId", "words"}}}},
               {"where",
                {{"fieldFilter",
                  {{"field", {{"fieldPath", "userId"}}}, {"op", "EQUAL"}, {"value", stringValue(user.uid)}}}}}}}}
            .dump();
    // Six clients ask and read nothing: without a bound the server keeps over 150 MB for them.
    constexpr int kClients = 6;
    // Raw connections, because an HTTP client would read the answer as soon as it had sent the
    // request.
    std::vector<std::unique_ptr<RawConnection>> hoarders;
    for (int i = 0; i < kClients; ++i) {
        hoarders.push_back(std::make_unique<RawConnection>(server.host(), server.port()));
        hoarders.back()->send(rawRequest("POST", kDocuments + ":runQuery", body,
                                         {"Authorization: Bearer " + user.idToken, "Content-Type: application/json"}));
    }
    // Until the server has built every answer and stopped growing (at most 30 s).
    long held = residentKib(server.pid());
    for (int i = 0; i < 150; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = residentKib(server.pid());
        // Settled means less than 512 KiB of change between two samples. The first ten samples
        // can't settle it, so the server gets at least 2.2 seconds to start building answers.
        const bool settled = std::abs(now - held) < 512 && i >= 10;
        held = now;
        if (settled) {
            break;
        }
    }
    int cut = 0;
    for (auto &c : hoarders) {
        const auto answer = c->readResponse(std::chrono::seconds(20));
        // Counts a connection as cut when no complete response could be read from it.
        cut += !answer;
    }
    std::printf("%d clients not reading 36 MB answers with a 32 MiB bound: resident memory %ld KiB; %d cut\n", kClients,
                held, cut);
    // With six clients at least four must be cut; up to two may still get their whole answer.
    EXPECT_GE(cut, kClients - 2) << "answers nobody read piled up";
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

// With a resume window of 0 the server can't keep deletions for later, so an old token must lead
// to a full reset.
TEST_F(FirestoreListenTest, AResumeFromBeforeTheWindowGetsAFullReset)
{
    server = std::make_unique<ServerProcess>(kBinary, firestoreServerArgs({"--listen-resume-window", "0"}));
    auto client = server->client();
    // The user from SetUp belongs to the replaced server. Assigning the member keeps call() and
    // createWord() usable with the new one.
    alice = createUser(client, "alice@example.com");
    const std::string kept = createWord(alice, "kept", 1);
    const std::string gone = createWord(alice, "gone", 2);
    std::string token;
    {
        ListenClient listen(*server, alice.idToken, listenRequest(alice.uid));
        token = readInitial(listen).resumeToken;
    }
    ASSERT_EQ(call("DELETE", "/v1/" + gone, alice).status, 200);
    // The next commit finds the deletion older than the window and forgets it.
    createWord(alice, "later", 3);
    ListenClient resumed(*server, alice.idToken, listenRequest(alice.uid, token));
    const Snapshot full = readInitial(resumed);
    // Guards the access to the second line below.
    ASSERT_GE(full.lines.size(), 2u);
    EXPECT_EQ(typeOf(full.lines[1]), "RESET") << "a delta would have lost the deletion";
    std::vector<std::string> names;
    for (const auto &line : full.lines) {
        if (typeOf(line) == "documentChange") {
            names.push_back(line["documentChange"]["document"]["name"]);
        }
    }
    // The words "kept" and "later"; the deleted word must be absent from the full set.
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1);
}

// Invalid or forbidden listen requests must get an ordinary error reply with its status code, and
// not a stream that fails later.
TEST_F(FirestoreListenTest, RefusedBeforeStreaming)
{
    struct Case {
        const char *what;
        std::string token;
        json body;
        int status;
    };
    json badQuery = listenRequest(alice.uid);
    // Changes just the operator, so the rest of the query stays valid and the 400 can be traced to
    // it.
    badQuery["addTarget"]["query"]["structuredQuery"]["where"]["fieldFilter"]["op"] = "ROUGHLY";
    json unconstrained = listenRequest(alice.uid);
    // Without the filter the query would cover the words of all users, which is forbidden (403)
    // and not malformed (400).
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
        // The error body repeats the HTTP status as its code.
        EXPECT_EQ(reply.body["error"]["code"], c.status) << c.what;
    }
}

// Open streams must not keep the server from shutting down in an orderly way.
TEST_F(FirestoreListenTest, SigtermEndsOpenStreamsAndTheServerExits)
{
    ListenClient first(*server, alice.idToken, listenRequest(alice.uid));
    ListenClient second(*server, bob.idToken, listenRequest(bob.uid));
    // Both streams have to be established before the stop, or the test would not cover open ones.
    readInitial(first);
    readInitial(second);
    const int status = server->stop();
    // A normal exit with code 0, as opposed to death by a signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(first.waitEnded());
    EXPECT_TRUE(second.waitEnded());
}

// Kills the server right after its last acknowledged write, restarts it on the same data and looks
// for every write.
TEST(FirestoreDurability, AcknowledgedWritesSurviveKill9)
{
    // Declared outside the block below, so the data directory outlives the first server and can be
    // given to the second.
    TemporaryDirectory dir;
    const std::string dataDir = dir.path() + "/data";
    TestUser user;
    constexpr int kWords = 40;
    {
        ServerProcess server(kBinary, firestoreServerArgs(), dataDir);
        auto client = server.client();
        user = createUser(client, "durable@example.com");
        // A resource name, as the commit body needs; the later GET uses the path form of the same
        // document.
        const std::string daily = kRootName + "/dailyStats/" + user.uid + "_2025-03-09";
        for (int i = 0; i < kWords; ++i) {
            ASSERT_EQ(request(client, "POST", kDocuments + "/words", user.idToken,
                              json{{"fields", wordFields(user.uid, "w" + std::to_string(i), i)}})
                          .status,
                      200);
            // Each commit sets userId under its mask and adds 1 to wordsAdded. The mask leaves the
            // counter out, so the update doesn't reset it, and the first increment starts from a
            // missing field.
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
        // Confirms that the process died by a signal and had no chance to finish its work in an
        // orderly exit.
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    ServerProcess restarted(kBinary, firestoreServerArgs(), dataDir);
    auto client = restarted.client();
    const Reply stats = request(client, "GET", kDocuments + "/dailyStats/" + user.uid + "_2025-03-09", user.idToken);
    ASSERT_EQ(stats.status, 200) << stats.raw;
    // Exactly 40: a lost commit would give less, and one applied twice during recovery would give
    // more.
    EXPECT_EQ(stats.body["fields"]["wordsAdded"], (json{{"integerValue", std::to_string(kWords)}}));
    for (int i = 0; i < kWords; ++i) {
        const Reply found = request(client, "POST", kDocuments + ":runQuery", user.idToken,
                                    duplicateQuery(user.uid, {"w" + std::to_string(i)}));
        // Looks for a document inside the first element, as the presence of an element alone would
        // not prove a match.
        EXPECT_TRUE(found.body[0].contains("document")) << "word " << i << " was lost";
    }
}

// An open stream must end once its token expires, but not before.
TEST(FirestoreTokens, AStreamEndsWhenItsTokenExpires)
{
    ServerProcess server(kBinary, firestoreServerArgs({"--token-lifetime", "2"}));
    auto client = server.client();
    const TestUser user = createUser(client, "short@example.com");
    // The expiry is read from the token itself, in whole seconds since the epoch.
    const int64_t expiresAt = quorvi::server::parseJwt(user.idToken)->payload["exp"];
    ListenClient listen(server, user.idToken, listenRequest(user.uid));
    ASSERT_EQ(readInitial(listen).lines.size(), 3u);
    ASSERT_TRUE(listen.waitEnded(std::chrono::seconds(20))) << "the stream outlived its token";
    // Uses the system clock because a steady clock can't be compared with an epoch time. Rounding
    // down keeps the check strict: an end at 100.9 counts as 100 and fails against an expiry of
    // 101.
    const auto endedAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GE(endedAt, expiresAt) << "ended before the token expired";
    // The client reconnects with its expired token and is told to refresh it.
    EXPECT_EQ(request(client, "POST", kDocuments + ":listen", user.idToken, listenRequest(user.uid)).status, 401);
}

// Disabling an account while the server runs must end its streams and refuse its still unexpired
// token on each kind of request, without touching other users.
TEST(FirestoreTokens, ADisabledAccountIsRefusedEverywhereAndItsStreamsEnd)
{
    ServerProcess server(kBinary, firestoreServerArgs());
    auto client = server.client();
    const TestUser judy = createUser(client, "judy@example.com");
    const TestUser kim = createUser(client, "kim@example.com");
    const std::string word = request(client, "POST", kDocuments + "/words", judy.idToken,
                                     json{{"fields", wordFields(judy.uid, "before", 1)}})
                                 .body["name"];
    ListenClient listen(server, judy.idToken, listenRequest(judy.uid));
    // ADD, her one word, CURRENT and the marker.
    ASSERT_EQ(readInitial(listen).lines.size(), 4u);
    ListenClient unaffected(server, kim.idToken, listenRequest(kim.uid));
    ASSERT_EQ(readInitial(unaffected).lines.size(), 3u);

    // A separate process working on the same data directory, so the running server has to pick up
    // the change by itself.
    ASSERT_EQ(ServerProcess::runOnce(kBinary, server.dataDir(), {"disable-user", "judy@example.com"}), 0);
    EXPECT_TRUE(listen.waitEnded(std::chrono::seconds(20))) << "the stream outlived the account";

    const json fields = {{"fields", wordFields(judy.uid, "after", 2)}};
    // json::array keeps the writes a list, where plain braces could be read as an object.
    const json commit = {{"writes", json::array({{{"delete", word}}})}};
    // One request to try with the disabled user's token. The body is optional because GET and
    // DELETE send none.
    struct Case {
        const char *what;
        std::string method;
        std::string path;
        std::optional<json> body;
    };
    const std::vector<Case> cases = {
        {"read", "GET", "/v1/" + word, std::nullopt},
        {"write", "PATCH", "/v1/" + word, fields},
        {"delete", "DELETE", "/v1/" + word, std::nullopt},
        {"create", "POST", kDocuments + "/words", fields},
        {"query", "POST", kDocuments + ":runQuery", duplicateQuery(judy.uid, {"before"})},
        {"commit", "POST", kDocuments + ":commit", commit},
        {"listen", "POST", kDocuments + ":listen", listenRequest(judy.uid)},
        {"look up a word", "POST", "/defineWord", json{{"word", "apple"}, {"nativeLanguage", "French"}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(request(client, c.method, c.path, judy.idToken, c.body).status, 401) << c.what;
    }
    // Nothing of hers changed, and others go on as before.
    const Reply kims = request(client, "POST", kDocuments + "/words", kim.idToken,
                               json{{"fields", wordFields(kim.uid, "still fine", 3)}});
    EXPECT_EQ(kims.status, 200);
    // Also proves that Kim's stream is still open and that none of the refused writes appeared in
    // it first.
    EXPECT_EQ(readCommit(unaffected).front()["documentChange"]["document"]["name"], kims.body["name"]);
    ASSERT_EQ(ServerProcess::runOnce(kBinary, server.dataDir(), {"enable-user", "judy@example.com"}), 0);
    const Reply again = signIn(client, "judy@example.com", "correct horse");
    ASSERT_EQ(again.status, 200);
    // The old text is still there, so the refused PATCH, DELETE and commit had no effect.
    EXPECT_EQ(request(client, "GET", "/v1/" + word, again.body["idToken"]).body["fields"]["word"],
              stringValue("before"));
}

// Covers ordinary requests, where the stream tests above cover open connections.
TEST(FirestoreTokens, ExpiredTokensAreRefused)
{
    // Three seconds: a one-second token (valid until the next whole second) could expire between
    // the sign-up and the first request on a slow machine.
    ServerProcess server(kBinary, firestoreServerArgs({"--token-lifetime", "3"}));
    auto client = server.client();
    const TestUser user = createUser(client, "brief@example.com");
    const std::string path = kDocuments + "/user_stats/" + user.uid;
    // This document doesn't exist, so 404 means the token was accepted. That makes it easy to tell
    // from the 401 that follows the expiry.
    EXPECT_EQ(request(client, "GET", path, user.idToken).status, 404);
    // Wait for the expiry as the server sees it, polling rather than sleeping a fixed time.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        status = request(client, "GET", path, user.idToken).status;
        // Any other status ends the wait, and the check below then accepts nothing but 401. If the
        // token never expired, status would still be 404 after 15 seconds and the test would fail.
        if (status != 404) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 401);
}

} // namespace
