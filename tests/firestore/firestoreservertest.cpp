/*
 * Runs the built server as a separate process and talks to it over HTTP as signed-in users,
 * checking replies and also what refused requests leave behind. The fixture's tests share one
 * server with its stored documents and two users, so a document made by one test is still there
 * for the next unless that test deletes it. Tests that need exact counts or an untouched account
 * therefore sign up a user of their own. The two commit-size tests start their own servers, since
 * they need other limits on the command line. Requests mostly go through small helpers that build
 * the typed JSON values and return status, parsed body and raw text together.
 */
#include "firestoreclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <thread>

using nlohmann::json;
using namespace quorvi::test;

namespace {

// Used for the fixture's shared server as well as for the servers that the commit tests start
// themselves.
const std::string kBinary = QUORVI_SERVER_BINARY;

// One server and two accounts serve the whole suite, since nothing is reset between tests.
// Document ids and users therefore have to be chosen so that tests don't meet: a test that expects
// a document to be missing depends on no earlier test having written it.
class FirestoreServerTest : public ::testing::Test
{
protected:
    // Runs once, before the first test. The server has to be up before the two accounts can be
    // made, as signing up goes through its own HTTP interface.
    static void SetUpTestSuite()
    {
        server = std::make_unique<ServerProcess>(kBinary, firestoreServerArgs());
        auto client = server->client();
        alice = createUser(client, "alice@example.com");
        bob = createUser(client, "bob@example.com");
    }
    // Destroys the process object when the last test is done, rather than leaving it to the
    // destruction of statics at program exit.
    static void TearDownTestSuite() { server.reset(); }

    // Sends one request with the user's id token on a client made just for it, so no connection
    // state carries over between calls. The path is the full URL path: document names as the
    // server returns them lack the leading "/v1/", which callers add.
    static Reply call(const std::string &method, const std::string &path, const TestUser &user,
                      const std::optional<json> &body = std::nullopt)
    {
        auto client = server->client();
        return request(client, method, path, user.idToken, body);
    }

    // Returns the full document name the server gave the word. The check is an EXPECT because the
    // ASSERT macros return without a value and so don't compile in a function that returns one;
    // after a failed create the test goes on with whatever name the reply holds, or an empty one.
    static std::string createWord(const TestUser &user, const std::string &word, int64_t createdAt)
    {
        const Reply reply =
            call("POST", kDocuments + "/words", user, json{{"fields", wordFields(user.uid, word, createdAt)}});
        EXPECT_EQ(reply.status, 200) << reply.raw;
        return reply.body.value("name", "");
    }

    // Cuts the database prefix off a full name, leaving for instance "/words/abc". That tail can
    // be put behind kDocuments for a URL or behind kRootName for a name inside a commit. The
    // prefix is not compared, and a name shorter than it makes substr throw std::out_of_range.
    static std::string relative(const std::string &name) { return name.substr(kRootName.size()); }

    // Integers are written as decimal strings because the server returns them in that form. This
    // lets tests compare the fields they sent with the fields they get back by plain equality. The
    // state is a map within the document, so nested values are covered as well.
    static json reviewFields(const std::string &uid, const std::string &wordId, int rating)
    {
        const json state = {{"mapValue", {{"fields", {{"stability", {{"doubleValue", 2.5}}}}}}}};
        return {{"userId", stringValue(uid)},
                {"wordId", stringValue(wordId)},
                {"rating", {{"integerValue", std::to_string(rating)}}},
                {"reviewedAt", {{"integerValue", "1741521600000"}}},
                {"stateBefore", state},
                {"stateAfter", state}};
    }

    static std::string createReview(const TestUser &user, const std::string &wordId, int rating)
    {
        const Reply reply =
            call("POST", kDocuments + "/reviews", user, json{{"fields", reviewFields(user.uid, wordId, rating)}});
        EXPECT_EQ(reply.status, 200) << reply.raw;
        return reply.body.value("name", "");
    }

    // The equality on userId is what makes the query permissible: without it, or with another
    // user's uid, the server answers 403. The descending order on reviewedAt puts the newest
    // review first.
    static json reviewQuery(const std::string &uid)
    {
        return {
            {"structuredQuery",
             {{"from", {{{"collectionId", "reviews"}}}},
              {"where",
               {{"fieldFilter", {{"field", {{"fieldPath", "userId"}}}, {"op", "EQUAL"}, {"value", stringValue(uid)}}}}},
              {"orderBy", {{{"field", {{"fieldPath", "reviewedAt"}}}, {"direction", "DESCENDING"}}}}}}};
    }

    // Set only between SetUpTestSuite and TearDownTestSuite, and the helpers dereference it
    // without a check.
    static inline std::unique_ptr<ServerProcess> server;
    // Their uid and idToken stay the same for the whole suite, so anything stored under their uid
    // builds up from test to test.
    static inline TestUser alice;
    static inline TestUser bob;
};

TEST_F(FirestoreServerTest, CreateGetAndDeleteAWord)
{
    const Reply created =
        call("POST", kDocuments + "/words", alice, json{{"fields", wordFields(alice.uid, "apple", 1741500000000)}});
    ASSERT_EQ(created.status, 200) << created.raw;
    const std::string name = created.body["name"];
    // With no documentId in the request the server picks the id itself, 20 letters and digits.
    // regex_match has to cover the whole name, so a longer id fails too.
    EXPECT_TRUE(std::regex_match(name, std::regex(kRootName + "/words/[A-Za-z0-9]{20}"))) << name;
    // The extra parentheses keep the macro from splitting its argument at the comma, since the
    // preprocessor doesn't treat braces as grouping.
    EXPECT_EQ(created.body["fields"]["createdAt"], (json{{"integerValue", "1741500000000"}}));
    EXPECT_TRUE(created.body.contains("createTime"));
    EXPECT_TRUE(created.body.contains("updateTime"));

    const Reply got = call("GET", "/v1/" + name, alice);
    ASSERT_EQ(got.status, 200) << got.raw;
    // The whole bodies are compared, so the timestamps given at creation must come back unchanged
    // along with the fields.
    EXPECT_EQ(got.body, created.body);

    const Reply deleted = call("DELETE", "/v1/" + name, alice);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, json::object());
    // A deleted word has no owner left, so reading it is refused like any other id.
    EXPECT_EQ(call("GET", "/v1/" + name, alice).status, 403);
}

TEST_F(FirestoreServerTest, CreateWithChosenIdRefusesAnExistingOne)
{
    // The word stays in the store after this test, so no other test can create a word under this
    // id.
    const std::string path = kDocuments + "/words?documentId=chosen-id";
    const json body = {{"fields", wordFields(alice.uid, "kiwi", 1)}};
    const Reply first = call("POST", path, alice, body);
    ASSERT_EQ(first.status, 200) << first.raw;
    EXPECT_EQ(first.body["name"], kRootName + "/words/chosen-id");
    // The very same request again: the id alone decides, even though the caller owns the existing
    // word and the fields are equal.
    const Reply second = call("POST", path, alice, body);
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body["error"]["status"], "ALREADY_EXISTS");
}

TEST_F(FirestoreServerTest, PatchMergesUpsertsAndHonoursPreconditions)
{
    const std::string path = kDocuments + "/user_stats/" + alice.uid;
    // Needs Alice to have no stats document yet, so this test has to come before the ones that
    // write her user_stats. A missing document under her own uid is a 404, because the id itself
    // shows that she may read it.
    EXPECT_EQ(call("GET", path, alice).body["error"]["status"], "NOT_FOUND");

    // A plain PATCH creates a missing document. The exists=true precondition turns it into an
    // update only, so here it must fail and leave nothing behind.
    const Reply missing =
        call("PATCH", path + "?currentDocument.exists=true", alice, json{{"fields", {{"theme", stringValue("dark")}}}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body["error"]["message"].get<std::string>().find("No document to update"), std::string::npos);

    // The mask decides what is written: "other" is in the body but not in the mask, so it must not
    // be stored.
    const Reply upsert =
        call("PATCH", path + "?updateMask.fieldPaths=nativeLanguage", alice,
             json{{"fields", {{"nativeLanguage", stringValue("Mongolian")}, {"other", stringValue("x")}}}});
    ASSERT_EQ(upsert.status, 200) << upsert.raw;
    EXPECT_EQ(upsert.body["fields"], (json{{"nativeLanguage", stringValue("Mongolian")}}));

    // Repeating the query parameter puts several fields in the mask. nativeLanguage isn't in it
    // and must survive from the step before. currentStreak is sent as the number 3 and comes back
    // as the string "3", the form integers have in replies.
    const Reply merge =
        call("PATCH", path + "?updateMask.fieldPaths=autoSave&updateMask.fieldPaths=currentStreak", alice,
             json{{"fields", {{"autoSave", {{"booleanValue", false}}}, {"currentStreak", {{"integerValue", 3}}}}}});
    ASSERT_EQ(merge.status, 200) << merge.raw;
    EXPECT_EQ(merge.body["fields"], (json{{"nativeLanguage", stringValue("Mongolian")},
                                          {"autoSave", {{"booleanValue", false}}},
                                          {"currentStreak", {{"integerValue", "3"}}}}));

    // Without a mask this would empty the document if it went through. The update time lies long
    // before the stored one, so the precondition has to stop it.
    const Reply stale = call("PATCH", path + "?currentDocument.updateTime=2000-01-01T00:00:00Z", alice,
                             json{{"fields", json::object()}});
    EXPECT_EQ(stale.status, 400);
    EXPECT_EQ(stale.body["error"]["status"], "FAILED_PRECONDITION");
    // Uses the update time of the merge, which matches only if the stale PATCH in between has not
    // touched the document.
    const Reply fresh = call(
        "PATCH",
        path + "?updateMask.fieldPaths=theme&currentDocument.updateTime=" + merge.body["updateTime"].get<std::string>(),
        alice, json{{"fields", {{"theme", stringValue("dark")}}}});
    EXPECT_EQ(fresh.status, 200) << fresh.raw;

    const Reply full = call("PATCH", path, alice, json{{"fields", {{"theme", stringValue("light")}}}});
    EXPECT_EQ(full.body["fields"], (json{{"theme", stringValue("light")}})) << "no mask replaces the whole document";
}

TEST_F(FirestoreServerTest, DuplicateCheckQuery)
{
    // The lambda is called on the spot so that the client stays local and user can be const. A new
    // account means that no word of another test can turn up in the results.
    const auto user = [] {
        auto client = server->client();
        return createUser(client, "dup@example.com");
    }();
    // Only this word should match. The query lists "apple", "APPLE" and "Apple", so "aPPle" fails
    // on exact case, and Bob's "apple" is in the list but has another userId.
    createWord(user, "Apple", 10);
    createWord(user, "aPPle", 11);
    createWord(bob, "apple", 12);

    const Reply found =
        call("POST", kDocuments + ":runQuery", user, duplicateQuery(user.uid, {"apple", "APPLE", "Apple"}));
    ASSERT_EQ(found.status, 200) << found.raw;
    ASSERT_TRUE(found.body.is_array());
    ASSERT_EQ(found.body.size(), 1u);
    EXPECT_EQ(found.body[0]["document"]["fields"]["word"], stringValue("Apple"));
    EXPECT_TRUE(found.body[0].contains("readTime"));

    // A query without matches still returns one row, which holds just a readTime. Code that wants
    // to know whether something was found has to look for "document" in the row, not for an empty
    // array.
    const Reply none = call("POST", kDocuments + ":runQuery", user, duplicateQuery(user.uid, {"pear", "Pear", "PEAR"}));
    ASSERT_EQ(none.status, 200);
    ASSERT_EQ(none.body.size(), 1u);
    EXPECT_EQ(none.body[0].size(), 1u);
    EXPECT_TRUE(none.body[0]["readTime"].is_string());
}

TEST_F(FirestoreServerTest, DailyStatsCommitIncrementsAtomically)
{
    const std::string name = kRootName + "/dailyStats/" + alice.uid + "_2025-03-09";
    // One write does two things: the masked update sets three fields, and the transform adds 1 to
    // wordsAdded. wordsAdded is left out of the mask, so the update keeps the stored count for the
    // transform to build on.
    const auto commit = [&](int64_t lastUpdated) {
        return call(
            "POST", kDocuments + ":commit", alice,
            json{{"writes",
                  {{{"update",
                     {{"name", name},
                      {"fields",
                       {{"userId", stringValue(alice.uid)},
                        {"date", stringValue("2025-03-09")},
                        {"lastUpdated", {{"integerValue", std::to_string(lastUpdated)}}}}}}},
                    {"updateMask", {{"fieldPaths", {"userId", "date", "lastUpdated"}}}},
                    {"updateTransforms", {{{"fieldPath", "wordsAdded"}, {"increment", {{"integerValue", "1"}}}}}}}}}});
    };
    // The document doesn't exist yet, so the increment starts from nothing and yields 1. The
    // second commit finds that 1 and yields 2, and each reply reports the value after its own
    // increment.
    const Reply first = commit(1741521600000);
    ASSERT_EQ(first.status, 200) << first.raw;
    EXPECT_EQ(first.body["writeResults"][0]["transformResults"], json::array({{{"integerValue", "1"}}}));
    const Reply second = commit(1741521700000);
    ASSERT_EQ(second.status, 200) << second.raw;
    EXPECT_EQ(second.body["writeResults"][0]["transformResults"], json::array({{{"integerValue", "2"}}}));
    EXPECT_TRUE(second.body["commitTime"].is_string());

    // Both ways of writing show in the stored document: the count has added up over the two
    // commits, while lastUpdated holds just the later value.
    const Reply stored = call("GET", "/v1/" + name, alice);
    EXPECT_EQ(stored.body["fields"]["wordsAdded"], (json{{"integerValue", "2"}}));
    EXPECT_EQ(stored.body["fields"]["lastUpdated"], (json{{"integerValue", "1741521700000"}}));
}

TEST_F(FirestoreServerTest, OneUserCanNeverReachAnothersData)
{
    const std::string aliceWord = relative(createWord(alice, "secret", 5));
    const std::string aliceStats = "/user_stats/" + alice.uid;
    ASSERT_EQ(call("PATCH", kDocuments + aliceStats, alice, json{{"fields", {{"theme", stringValue("dark")}}}}).status,
              200);
    const std::string aliceDaily = "/dailyStats/" + alice.uid + "_2025-01-01";
    ASSERT_EQ(
        call("PATCH", kDocuments + aliceDaily, alice, json{{"fields", {{"userId", stringValue(alice.uid)}}}}).status,
        200);
    const std::string aliceReview = relative(createReview(alice, "w1", 3));
    // As the day's write left it, with the streak the server keeps.
    const json aliceStatsBefore = call("GET", kDocuments + aliceStats, alice).body;
    ASSERT_EQ(aliceStatsBefore["fields"]["theme"], stringValue("dark"));

    // The what text appears only in failure messages, to tell which of the many attempts went
    // wrong.
    struct Attempt {
        const char *what;
        std::string method;
        std::string path;
        std::optional<json> body;
    };
    // Carries Bob's own uid, so the new fields alone would be acceptable. The refusal has to come
    // from the owner of the stored word.
    const json stolenWord = {{"fields", wordFields(bob.uid, "mine now", 1)}};
    const json unconstrained = {{"structuredQuery", {{"from", {{{"collectionId", "words"}}}}}}};
    // The attempts cover both sides of ownership: stored documents of Alice's that Bob reads,
    // overwrites or deletes, and new documents under ids open to Bob whose fields name Alice.
    // Queries must be limited to the caller, and a collection the server doesn't know is refused
    // even under Bob's own uid.
    const std::vector<Attempt> attempts = {
        {"read a word", "GET", kDocuments + aliceWord, std::nullopt},
        {"overwrite a word", "PATCH", kDocuments + aliceWord, stolenWord},
        {"delete a word", "DELETE", kDocuments + aliceWord, std::nullopt},
        {"create a word for another user", "POST", kDocuments + "/words",
         json{{"fields", wordFields(alice.uid, "x", 1)}}},
        {"query another user's words", "POST", kDocuments + ":runQuery", duplicateQuery(alice.uid, {"secret"})},
        {"query words without a userId constraint", "POST", kDocuments + ":runQuery", unconstrained},
        {"read user_stats", "GET", kDocuments + aliceStats, std::nullopt},
        {"write user_stats", "PATCH", kDocuments + aliceStats, json{{"fields", json::object()}}},
        {"delete user_stats", "DELETE", kDocuments + aliceStats, std::nullopt},
        {"read dailyStats", "GET", kDocuments + aliceDaily, std::nullopt},
        {"write dailyStats", "PATCH", kDocuments + aliceDaily, json{{"fields", {{"userId", stringValue(bob.uid)}}}}},
        {"delete dailyStats", "DELETE", kDocuments + aliceDaily, std::nullopt},
        {"dailyStats of one's own id for another userId", "PATCH",
         kDocuments + "/dailyStats/" + bob.uid + "_2025-01-01", json{{"fields", {{"userId", stringValue(alice.uid)}}}}},
        {"another collection", "PATCH", kDocuments + "/admin/" + bob.uid, json{{"fields", json::object()}}},
        {"read a review", "GET", kDocuments + aliceReview, std::nullopt},
        {"overwrite a review", "PATCH", kDocuments + aliceReview, json{{"fields", reviewFields(bob.uid, "w", 1)}}},
        {"delete a review", "DELETE", kDocuments + aliceReview, std::nullopt},
        {"create a review for another user", "POST", kDocuments + "/reviews",
         json{{"fields", reviewFields(alice.uid, "w", 1)}}},
        {"query another user's reviews", "POST", kDocuments + ":runQuery", reviewQuery(alice.uid)},
        {"query reviews without a userId constraint", "POST", kDocuments + ":runQuery",
         json{{"structuredQuery", {{"from", {{{"collectionId", "reviews"}}}}}}}},
    };
    // The attempts run in order against the same documents. They don't disturb one another as long
    // as they are refused, since an overwrite or delete that got through would change what later
    // ones meet.
    for (const auto &attempt : attempts) {
        const Reply reply = call(attempt.method, attempt.path, bob, attempt.body);
        EXPECT_EQ(reply.status, 403) << attempt.what << ": " << reply.raw;
        EXPECT_EQ(reply.body["error"]["status"], "PERMISSION_DENIED") << attempt.what;
    }

    // A commit with one forbidden write applies none of its writes.
    const Reply mixed = call(
        "POST", kDocuments + ":commit", bob,
        json{
            {"writes",
             {{{"update", {{"name", kRootName + "/user_stats/" + bob.uid}, {"fields", {{"theme", stringValue("x")}}}}}},
              {{"delete", kRootName + aliceWord}}}}});
    EXPECT_EQ(mixed.status, 403);
    // The first write of the commit was to Bob's own stats and would have been allowed alone, so a
    // 404 here shows that it was held back with the other. It also relies on no earlier test
    // having written Bob's stats.
    EXPECT_EQ(call("GET", kDocuments + "/user_stats/" + bob.uid, bob).status, 404);

    // Nothing of Alice's changed.
    EXPECT_EQ(call("GET", kDocuments + aliceWord, alice).body["fields"]["word"], stringValue("secret"));
    // The whole body is compared with the earlier reading, so even a rewrite with equal values
    // would show if it moved the update time.
    EXPECT_EQ(call("GET", kDocuments + aliceStats, alice).body, aliceStatsBefore);
    EXPECT_EQ(call("GET", kDocuments + aliceDaily, alice).status, 200);
    EXPECT_EQ(call("GET", kDocuments + aliceReview, alice).body["fields"]["rating"], (json{{"integerValue", "3"}}));
}

TEST_F(FirestoreServerTest, ReviewsAreTheirOwnersToCreateReadQueryAndDelete)
{
    const TestUser carol = [] {
        auto client = server->client();
        return createUser(client, "carol-reviews@example.com");
    }();
    // The names in order of creation. Reading, patching, deleting and handing over each use a
    // different one of the four, so no step depends on what another did to its review.
    std::vector<std::string> mine;
    for (int rating = 1; rating <= 4; ++rating) {
        json fields = reviewFields(carol.uid, "word" + std::to_string(rating), rating);
        // Each review gets its own time, from 1741521600001 to 1741521600004, so the descending
        // order is unambiguous and must be the reverse of creation.
        fields["reviewedAt"] = {{"integerValue", std::to_string(1741521600000 + rating)}};
        const Reply created = call("POST", kDocuments + "/reviews", carol, json{{"fields", fields}});
        ASSERT_EQ(created.status, 200) << created.raw;
        EXPECT_EQ(created.body["fields"], fields);
        mine.push_back(created.body["name"]);
    }
    // Would appear as a fifth row in Carol's list if the filter on userId were not applied.
    createReview(bob, "bobs", 2);

    const Reply got = call("GET", "/v1/" + mine[0], carol);
    ASSERT_EQ(got.status, 200) << got.raw;
    // A double inside two levels of map comes back as a JSON number, unlike integers, which come
    // back as strings.
    EXPECT_EQ(got.body["fields"]["stateAfter"]["mapValue"]["fields"]["stability"], (json{{"doubleValue", 2.5}}));

    const Reply listed = call("POST", kDocuments + ":runQuery", carol, reviewQuery(carol.uid));
    ASSERT_EQ(listed.status, 200) << listed.raw;
    std::vector<std::string> names;
    for (const auto &row : listed.body) {
        names.push_back(row["document"]["name"]);
    }
    EXPECT_EQ(names, std::vector<std::string>(mine.rbegin(), mine.rend())) << "newest first, only the caller's";

    // The mask holds only rating, so the other fields must stay. The second review was made for
    // rating 2 and so still has to say "word2".
    const Reply rated = call("PATCH", "/v1/" + mine[1] + "?updateMask.fieldPaths=rating", carol,
                             json{{"fields", {{"rating", {{"integerValue", "4"}}}}}});
    ASSERT_EQ(rated.status, 200) << rated.raw;
    EXPECT_EQ(rated.body["fields"]["wordId"], stringValue("word2"));
    ASSERT_EQ(call("DELETE", "/v1/" + mine[2], carol).status, 200);
    EXPECT_EQ(call("GET", "/v1/" + mine[2], carol).status, 403) << "a deleted review has no owner left";
    // Handing one's review to another user is refused like making one for them.
    const Reply handed = call("PATCH", "/v1/" + mine[3] + "?updateMask.fieldPaths=userId", carol,
                              json{{"fields", {{"userId", stringValue(bob.uid)}}}});
    EXPECT_EQ(handed.status, 403) << handed.raw;
}

TEST_F(FirestoreServerTest, HostileReviewsAreHandledAsHostileWordsAre)
{
    // Each pass wraps the value in one more map, giving 200 levels in a body of modest size. It is
    // the depth that must be refused here, not the length.
    json nested = {{"integerValue", "1"}};
    for (int i = 0; i < 200; ++i) {
        nested = {{"mapValue", {{"fields", {{"n", nested}}}}}};
    }
    // Many keys but few bytes: an entry such as "k19999" takes at most 34 bytes in compact JSON,
    // so all 20000 stay under 680,000 bytes and below 1 MiB. The case expects success, as the
    // number of keys is not limited at this size.
    json wideMap = json::object();
    for (int i = 0; i < 20000; ++i) {
        wideMap["k" + std::to_string(i)] = {{"integerValue", std::to_string(i)}};
    }
    // Twelve strings of 90 KiB make 1080 KiB, just over the 1024 KiB of a MiB, while no single
    // string comes near it. The total has to be what is measured.
    json overMiB = json::object();
    for (int i = 0; i < 12; ++i) {
        overMiB["k" + std::to_string(i)] = stringValue(std::string(90 * 1024, 'x'));
    }
    // The function changes a field map in place. It gets the fields of a review and then those of
    // a word, so it may set or erase keys but must not rely on ones that just one of them has.
    struct Case {
        const char *what;
        std::function<void(json &)> spoil;
        int status;
    };
    // The expected statuses show what the server checks. The type and range of rating are left to
    // the client, so odd values are stored as sent, while userId must be present and be the
    // caller's uid as a string. Depth, size and malformed values are refused whatever the field.
    const std::vector<Case> cases = {
        {"rating as a string", [](json &f) { f["rating"] = stringValue("five"); }, 200},
        {"rating out of range",
         [](json &f) {
             f["rating"] = {{"integerValue", "99"}};
         },
         200},
        {"userId as an integer",
         [](json &f) {
             f["userId"] = {{"integerValue", "1"}};
         },
         403},
        {"no userId", [](json &f) { f.erase("userId"); }, 403},
        {"state nested 200 deep", [&](json &f) { f["stateBefore"] = nested; }, 400},
        {"state with 20000 keys",
         [&](json &f) {
             f["stateAfter"] = {{"mapValue", {{"fields", wideMap}}}};
         },
         200},
        {"state over 1 MiB",
         [&](json &f) {
             f["stateAfter"] = {{"mapValue", {{"fields", overMiB}}}};
         },
         413},
        {"a value of no type",
         [](json &f) {
             f["stateAfter"] = {{"mapValue", {{"fields", {{"x", 1}}}}}};
         },
         400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both maps are built anew for each case, so the damage of one case doesn't carry over to
        // the next.
        json review = reviewFields(alice.uid, "hostile", 1);
        c.spoil(review);
        json word = wordFields(alice.uid, "hostile", 1);
        c.spoil(word);
        // The id is the same in every case. This lets the refused cases look for leftovers under a
        // known id, but it also means that an accepted document must be deleted before the next
        // case, or that one would get a 409.
        const Reply asReview =
            call("POST", kDocuments + "/reviews?documentId=hostile", alice, json{{"fields", review}});
        const Reply asWord = call("POST", kDocuments + "/words?documentId=hostile", alice, json{{"fields", word}});
        // The reply text is cut to 300 characters because an echoed body could be very large.
        EXPECT_EQ(asReview.status, c.status) << asReview.raw.substr(0, 300);
        EXPECT_EQ(asWord.status, asReview.status) << asWord.raw.substr(0, 300);
        if (asReview.status == 200) {
            // An accepted review must come back exactly as sent, including the 20000 keys and the
            // rating with the odd type.
            EXPECT_EQ(call("GET", kDocuments + "/reviews/hostile", alice).body["fields"], review);
            ASSERT_EQ(call("DELETE", kDocuments + "/reviews/hostile", alice).status, 200);
            ASSERT_EQ(call("DELETE", kDocuments + "/words/hostile", alice).status, 200);
        } else {
            EXPECT_TRUE(asReview.body["error"]["status"].is_string()) << asReview.raw.substr(0, 300);
            // For a review that doesn't exist the answer is 403 rather than 404, since there is no
            // stored owner to match. Had the refused review been kept, Alice would be able to read
            // it and get a 200.
            EXPECT_EQ(call("GET", kDocuments + "/reviews/hostile", alice).status, 403) << "a refused review was kept";
        }
    }
}

TEST_F(FirestoreServerTest, AnotherUsersDocumentLooksTheSameWhetherItExistsOrNot)
{
    // Bob probes ids: an answer that differed between Alice's existing documents and ids nobody
    // uses would tell him which exist.
    const std::string aliceWord = relative(createWord(alice, "probed", 7));
    const std::string aliceDay = "/dailyStats/" + alice.uid + "_2025-02-02";
    ASSERT_EQ(
        call("PATCH", kDocuments + aliceDay, alice, json{{"fields", {{"userId", stringValue(alice.uid)}}}}).status,
        200);
    // Carol is a real account that never writes stats, which gives a valid user_stats id with no
    // document behind it.
    const TestUser carol = [] {
        auto client = server->client();
        return createUser(client, "carol-probed@example.com");
    }();
    // The content doesn't matter here. The PATCH just makes sure that Alice's stats document
    // exists, whether or not an earlier test made it.
    ASSERT_EQ(call("PATCH", kDocuments + "/user_stats/" + alice.uid, alice, json{{"fields", json::object()}}).status,
              200);
    // Pairs a document that exists with an unused id in the same collection. Both are relative
    // paths, so a route can use them in a URL or in a commit.
    struct Target {
        const char *collection;
        std::string existing;
        std::string missing;
    };
    const Target targets[] = {
        {"words", aliceWord, "/words/nobodyUsesThisId0"},
        {"reviews", relative(createReview(alice, "probed", 2)), "/reviews/nobodyUsesThisId0"},
        {"dailyStats", aliceDay, "/dailyStats/" + alice.uid + "_2031-01-01"},
        {"user_stats", "/user_stats/" + alice.uid, "/user_stats/" + carol.uid},
    };
    // The same word fields are sent to all four collections. What matters is whose userId they
    // hold: Bob's, which a check of the new fields would accept, or Alice's, which it would
    // refuse.
    const json bobsFields = {{"fields", wordFields(bob.uid, "mine", 1)}};
    const json alicesFields = {{"fields", wordFields(alice.uid, "hers", 1)}};
    // Matches no stored update time, so such a precondition would fail for existing and missing
    // documents alike, though possibly with different errors. The refusal must come before it is
    // evaluated.
    const std::string past = "2020-01-01T00:00:00Z";
    // One way of reaching a document, given its relative path and always sent as Bob.
    struct Route {
        const char *what;
        std::function<Reply(const std::string &path)> send;
    };
    // Wraps a single write in an explicit array, so that the braces can't be read as anything
    // else.
    const auto commit = [&](json write) {
        return call("POST", kDocuments + ":commit", bob, json{{"writes", json::array({std::move(write)})}});
    };
    const std::vector<Route> routes = {
        {"get", [&](const std::string &p) { return call("GET", kDocuments + p, bob); }},
        {"delete", [&](const std::string &p) { return call("DELETE", kDocuments + p, bob); }},
        {"delete if it exists",
         [&](const std::string &p) { return call("DELETE", kDocuments + p + "?currentDocument.exists=true", bob); }},
        {"delete at an update time",
         [&](const std::string &p) {
             return call("DELETE", kDocuments + p + "?currentDocument.updateTime=" + past, bob);
         }},
        {"patch with the owner's fields",
         [&](const std::string &p) { return call("PATCH", kDocuments + p, bob, alicesFields); }},
        {"patch if it exists",
         [&](const std::string &p) {
             // Judged by the precondition first, an existing document would pass on to the
             // ownership check and get a 403, while a missing one would get the 404 of an update
             // without a target. That difference would tell Bob which ids are in use.
             return call("PATCH", kDocuments + p + "?currentDocument.exists=true", bob, bobsFields);
         }},
        {"patch the owner's fields if it exists",
         [&](const std::string &p) {
             return call("PATCH", kDocuments + p + "?currentDocument.exists=true", bob, alicesFields);
         }},
        {"patch at an update time",
         [&](const std::string &p) {
             return call("PATCH", kDocuments + p + "?currentDocument.updateTime=" + past, bob, bobsFields);
         }},
        {"create with the owner's fields",
         [&](const std::string &p) {
             // A create names the collection in the path and the id in the query, so the path is
             // split at its last slash: "/words/abc" becomes "/words" and "abc".
             const auto slash = p.rfind('/');
             return call("POST", kDocuments + p.substr(0, slash) + "?documentId=" + p.substr(slash + 1), bob,
                         alicesFields);
         }},
        {"commit an update if it exists",
         [&](const std::string &p) {
             // Writes in a commit carry full document names without the "/v1/" of URLs, hence
             // kRootName in place of kDocuments.
             return commit({{"update", {{"name", kRootName + p}, {"fields", bobsFields["fields"]}}},
                            {"currentDocument", {{"exists", true}}}});
         }},
        {"commit a delete if it exists",
         [&](const std::string &p) {
             return commit({{"delete", kRootName + p}, {"currentDocument", {{"exists", true}}}});
         }},
        {"commit an update at an update time",
         [&](const std::string &p) {
             return commit({{"update", {{"name", kRootName + p}, {"fields", bobsFields["fields"]}}},
                            {"currentDocument", {{"updateTime", past}}}});
         }},
    };
    // (Creating a word under an unused id with one's own fields is creating one's own word; that
    // it succeeds where an existing id is refused is what ids chosen by the client mean.)
    for (const auto &target : targets) {
        // All twelve routes go to the same pair of documents. This works because each of them is
        // expected to be refused, so the existing one is still there for the next route and the
        // missing one is still missing.
        for (const auto &route : routes) {
            const Reply existing = route.send(target.existing);
            const Reply missing = route.send(target.missing);
            EXPECT_EQ(existing.status, 403) << target.collection << ", " << route.what << ": " << existing.raw;
            EXPECT_EQ(existing.status, missing.status) << target.collection << ", " << route.what;
            // Equal statuses are not enough. The error text must match too, so it can't mention
            // the id or the reason that applied.
            EXPECT_EQ(existing.body, missing.body) << target.collection << ", " << route.what;
        }
    }
    // Nothing was changed or made by any of them.
    EXPECT_EQ(call("GET", kDocuments + aliceWord, alice).body["fields"]["word"], stringValue("probed"));
    EXPECT_EQ(call("GET", kDocuments + aliceDay, alice).status, 200);
    // Bob would be able to read this word if one of the routes had created it with his fields.
    EXPECT_EQ(call("GET", kDocuments + "/words/nobodyUsesThisId0", bob).status, 403);
    // Asked by Carol herself, whose own missing stats give a plain 404, so this tells absence
    // apart from refusal.
    EXPECT_EQ(call("GET", kDocuments + "/user_stats/" + carol.uid, carol).status, 404);
}

TEST_F(FirestoreServerTest, DocumentIdsHoldNoSlash)
{
    // "%2F" is an encoded slash, so the ids decode to "a/b", "/" and "a/". Taken as they are, they
    // would add path segments and the name would no longer be a collection and one id.
    for (const std::string id : {"a%2Fb", "%2F", "a%2F"}) {
        const Reply created = call("POST", kDocuments + "/words?documentId=" + id, alice,
                                   json{{"fields", wordFields(alice.uid, "slash", 1)}});
        EXPECT_EQ(created.status, 400) << id << ": " << created.raw;
        EXPECT_EQ(created.body["error"]["status"], "INVALID_ARGUMENT") << id;
    }
    const Reply words = call("POST", kDocuments + ":runQuery", alice, duplicateQuery(alice.uid, {"slash"}));
    ASSERT_EQ(words.status, 200);
    // The query returns one row even when nothing matches, so the test looks for a document in it
    // rather than at the size of the array.
    EXPECT_FALSE(words.body[0].contains("document")) << "a refused create made a document: " << words.raw;
}

TEST_F(FirestoreServerTest, RequestsNeedAValidIdTokenOfThisServer)
{
    // A day that no test writes. With a valid token the answer is therefore 404, which tells a
    // request that got past the token check from one stopped at it.
    const std::string path = kDocuments + "/dailyStats/" + alice.uid + "_1999-01-01";
    const auto status = [&](const std::string &token) {
        auto client = server->client();
        return request(client, "GET", path, token);
    };
    // Changes one character of the signature, to 'B' if it was 'A' and to 'A' otherwise, so it
    // does differ. The fifth from the end is used because the last character of base64url text can
    // hold unused bits, and changing those may leave the decoded bytes the same.
    std::string forged = alice.idToken;
    forged[forged.size() - 5] = forged[forged.size() - 5] == 'A' ? 'B' : 'A';
    // The part between the first and the last dot, that is, the claims of Alice's real token.
    const std::string payload =
        alice.idToken.substr(alice.idToken.find('.') + 1, alice.idToken.rfind('.') - alice.idToken.find('.') - 1);
    // Alice's genuine claims under a different header and with nothing after the last dot, so only
    // the missing signature speaks against them.
    const std::string unsignedToken = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + payload + ".";
    // The list elements must all have the same type for the loop to deduce it, so the literals are
    // written as std::string.
    for (const std::string &token : {std::string(), forged, unsignedToken, std::string("not-a-jwt")}) {
        const Reply reply = status(token);
        EXPECT_EQ(reply.status, 401) << token;
        EXPECT_EQ(reply.body["error"]["status"], "UNAUTHENTICATED");
    }
    EXPECT_EQ(status(alice.idToken).status, 404);
}

TEST_F(FirestoreServerTest, UnknownProjectOrDatabaseIsNotFound)
{
    // One path changes the project and the other the database. The document "x" isn't Alice's
    // either, which would be a 403 in the served database, so a 404 shows that the database is
    // checked before the owner.
    for (const std::string path : {"/v1/projects/other/databases/quorvi/documents/user_stats/x",
                                   "/v1/projects/quorvi-local/databases/(default)/documents/user_stats/x"}) {
        const Reply reply = call("GET", path, alice);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body["error"]["status"], "NOT_FOUND");
    }
}

TEST_F(FirestoreServerTest, BadInputGetsAClearErrorAndChangesNothing)
{
    // The body is raw text here, not json, because several cases send bytes that a JSON value
    // could not hold or produce.
    struct Case {
        const char *what;
        std::string method;
        std::string path;
        std::string body;
        int status;
    };
    // Starts with an empty value list and fills it through a reference into the query. The path
    // relies on duplicateQuery putting the list of words in its second filter.
    json tooManyIn = duplicateQuery(alice.uid, {});
    auto &values = tooManyIn["structuredQuery"]["where"]["compositeFilter"]["filters"][1]["fieldFilter"]["value"]
                            ["arrayValue"]["values"];
    // 31 values, one more than the 30 that the server takes for IN.
    for (int i = 0; i < 31; ++i) {
        values.push_back(stringValue("w" + std::to_string(i)));
    }
    json unknownOp = duplicateQuery(alice.uid, {"a"});
    unknownOp["structuredQuery"]["where"]["compositeFilter"]["filters"][1]["fieldFilter"]["op"] = "LIKE";
    // The PATCH cases all aim at this one document, so a single read after the loop shows whether
    // any of them was stored.
    const std::string stats = kDocuments + "/dailyStats/" + alice.uid + "_1999-12-31";
    const std::vector<Case> cases = {
        {"malformed JSON", "PATCH", stats, "{\"fields\":", 400},
        {"body not an object", "POST", kDocuments + ":runQuery", "[1,2]", 400},
        {"wrong value type", "PATCH", stats, R"({"fields":{"n":{"integerValue":"twelve"}}})", 400},
        {"value with two types", "PATCH", stats, R"({"fields":{"n":{"integerValue":"1","stringValue":"x"}}})", 400},
        {"fields not an object", "PATCH", stats, R"({"fields":[1]})", 400},
        {"non-UTF-8 string", "PATCH", stats, "{\"fields\":{\"n\":{\"stringValue\":\"\xff\xfe\"}}}", 400},
        {"missing structuredQuery", "POST", kDocuments + ":runQuery", "{}", 400},
        {"unknown operator", "POST", kDocuments + ":runQuery", unknownOp.dump(), 400},
        {"IN over 30 values", "POST", kDocuments + ":runQuery", tooManyIn.dump(), 400},
        {"commit write without operation", "POST", kDocuments + ":commit", R"({"writes":[{"updateMask":{}}]})", 400},
        {"commit with a foreign name", "POST", kDocuments + ":commit",
         R"({"writes":[{"delete":"projects/x/databases/y/documents/user_stats/a"}]})", 400},
        {"path with ..", "GET", kDocuments + "/user_stats/..", "", 400},
        {"path with an empty segment", "GET", kDocuments + "/user_stats//x", "", 400},
        {"non-UTF-8 path", "GET", kDocuments + "/user_stats/%FF%FE", "", 400},
        {"very long id", "GET", kDocuments + "/user_stats/" + std::string(2000, 'a'), "", 400},
        {"unknown method", "POST", kDocuments + ":explode", "{}", 501},
        {"body over 1 MiB", "PATCH", stats,
         "{\"fields\":{\"n\":{\"stringValue\":\"" + std::string(1100 * 1024, 'x') + "\"}}}", 413},
    };
    for (const auto &c : cases) {
        auto client = server->client();
        httplib::Headers headers = {{"Authorization", "Bearer " + alice.idToken}};
        // Handles just the methods that occur in the table: whatever is neither GET nor PATCH is
        // sent as POST. A case with another method needs a branch of its own here.
        httplib::Result result = c.method == "GET" ? client.Get(c.path.c_str(), headers)
                                 : c.method == "PATCH"
                                     ? client.Patch(c.path.c_str(), headers, c.body, "application/json")
                                     : client.Post(c.path.c_str(), headers, c.body, "application/json");
        // An empty result means that no HTTP answer came back at all. The test has to stop there,
        // as the next lines dereference it.
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what << ": " << result->body;
        // With exceptions turned off, text that isn't JSON gives a discarded value. contains is
        // false for that, so the check below fails with the body in its message instead of the
        // test ending in an exception.
        const json body = json::parse(result->body, nullptr, false);
        EXPECT_TRUE(body.contains("error") && body["error"]["code"] == c.status && body["error"]["status"].is_string())
            << c.what << ": " << result->body;
    }
    EXPECT_EQ(call("GET", stats, alice).status, 404) << "none of the bad writes created the document";
    // Shows that the server still runs and answers after all the bad input.
    auto health = server->client().Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

TEST_F(FirestoreServerTest, ManyParallelRequests)
{
    // The counts at the end must be exact, so the user must have no words or stats from other
    // tests.
    const auto user = [] {
        auto client = server->client();
        return createUser(client, "parallel@example.com");
    }();
    // Eight threads with fifteen rounds each make 120 words and 120 increments, the totals checked
    // at the end.
    constexpr int kThreads = 8;
    constexpr int kEach = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go away.
        threads.emplace_back([&, t] {
            auto client = server->client();
            for (int i = 0; i < kEach; ++i) {
                // Thread and round make the word unique, for example "w3-7" with createdAt 307.
                // The query that follows can then match only the word this thread has just
                // written.
                const std::string word = "w" + std::to_string(t) + "-" + std::to_string(i);
                if (request(client, "POST", kDocuments + "/words", user.idToken,
                            json{{"fields", wordFields(user.uid, word, t * 100 + i)}})
                        .status != 200) {
                    ++failures;
                }
                // A word must be found by a query as soon as its create was answered, even with
                // the other threads writing at the same time.
                const Reply check =
                    request(client, "POST", kDocuments + ":runQuery", user.idToken, duplicateQuery(user.uid, {word}));
                if (check.status != 200 || !check.body[0].contains("document")) {
                    ++failures;
                }
                // All threads increment the same document, unlike the words, which are separate.
                // If two commits read the same old count, an increment would be lost and the total
                // would fall below 120.
                const std::string daily = kRootName + "/dailyStats/" + user.uid + "_2025-03-09";
                const Reply counted =
                    request(client, "POST", kDocuments + ":commit", user.idToken,
                            json{{"writes",
                                  {{{"update", {{"name", daily}, {"fields", {{"userId", stringValue(user.uid)}}}}},
                                    {"updateMask", {{"fieldPaths", {"userId"}}}},
                                    {"updateTransforms",
                                     {{{"fieldPath", "wordsAdded"}, {"increment", {{"integerValue", "1"}}}}}}}}}});
                if (counted.status != 200) {
                    ++failures;
                }
            }
        });
    }
    // Joining comes first, so the failure count and the stored totals are final when they are
    // read.
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const Reply stats = call("GET", kDocuments + "/dailyStats/" + user.uid + "_2025-03-09", user);
    EXPECT_EQ(stats.body["fields"]["wordsAdded"], (json{{"integerValue", std::to_string(kThreads * kEach)}}));
    // The listener starts after the writes have ended, so it must deliver the existing words as
    // its first snapshot, one documentChange for each.
    ListenClient listen(*server, user.idToken, listenRequest(user.uid));
    int documents = 0;
    while (auto line = listen.nextEvent()) {
        if (line->message.contains("documentChange")) {
            ++documents;
        } else if (line->message["targetChange"].value("targetChangeType", "") == "CURRENT") {
            // CURRENT marks the end of that first snapshot. The stream stays open after it, so
            // without the break the loop would go on waiting for events.
            break;
        }
    }
    EXPECT_EQ(documents, kThreads * kEach);
}

} // namespace

namespace {

// Alice's words with a long translation each, so that reading and rewriting them is real work.
std::vector<std::string> createLargeWords(httplib::Client &client, const TestUser &user, int count, size_t bytes)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        json fields = wordFields(user.uid, "large" + std::to_string(i), 1000 + i);
        fields["translation"] = stringValue(std::string(bytes, char('a' + i % 26)));
        const Reply reply = request(client, "POST", kDocuments + "/words", user.idToken, json{{"fields", fields}});
        if (reply.status != 200) {
            // Throws instead of recording a failure, because the callers index into the returned
            // names and need the full list.
            throw std::runtime_error("could not create a large word: " + reply.raw.substr(0, 200));
        }
        names.push_back(reply.body["name"]);
    }
    return names;
}

// The request carries one small integer, yet the server has to merge it into the whole stored
// word, so a short commit can mean a lot of work. The precondition keeps the write from creating a
// word that has nothing but a mastery.
json masteryWrite(const std::string &name, int mastery)
{
    return {{"update", {{"name", name}, {"fields", {{"mastery", {{"integerValue", std::to_string(mastery)}}}}}}},
            {"updateMask", {{"fieldPaths", {"mastery"}}}},
            {"currentDocument", {{"exists", true}}}};
}

} // namespace

TEST(FirestoreCommits, AnotherUsersWritesAreNotHeldUpWhileALargeCommitIsWorkedOut)
{
    // The limit is raised so that size is not the reason for the refusal. Thirty words of 900 KiB
    // are about 26.4 MiB, and about 52.7 MiB if counted once for reading and once for writing,
    // still under 64.
    ServerProcess server(kBinary, firestoreServerArgs({"--max-commit-mib", "64"}));
    auto client = server.client();
    const TestUser alice = createUser(client, "large-commit@example.com");
    const TestUser bob = createUser(client, "small-writes@example.com");
    const auto names = createLargeWords(client, alice, 30, 900 * 1024);
    // Every word read and merged, then refused by its last write: all that work is done before
    // anything may be stored, and nothing is.
    json writes = json::array();
    for (const auto &name : names) {
        writes.push_back(masteryWrite(name, 3));
    }
    // The first word exists, so exists=false must fail. It stands last so that the other thirty
    // writes are worked out before the commit is refused.
    writes.push_back({{"update", {{"name", names.front()}, {"fields", wordFields(alice.uid, "again", 1)}}},
                      {"currentDocument", {{"exists", false}}}});

    std::atomic<bool> done{false};
    // Filled by Bob's thread alone and read after the join, so it needs no lock.
    std::vector<double> bobMs;
    // Bob writes without pause on a connection of his own and times each request. The counter goes
    // into createdAt, so the document differs from one write to the next.
    std::thread bobWrites([&] {
        auto bobClient = server.client();
        const std::string path = kDocuments + "/words/bob-word";
        for (int i = 0; !done; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const Reply reply =
                request(bobClient, "PATCH", path, bob.idToken, json{{"fields", wordFields(bob.uid, "bob", i)}});
            bobMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            EXPECT_EQ(reply.status, 200) << reply.raw;
        }
    });
    // Gives Bob time to get going, so that his writes are under way when the large commit arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    const Reply refused = request(client, "POST", kDocuments + ":commit", alice.idToken, json{{"writes", writes}});
    const double aliceMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Has to be set before the join, since Bob's loop ends on nothing else.
    done = true;
    bobWrites.join();

    EXPECT_EQ(refused.status, 409) << refused.raw;
    const Reply first = request(client, "GET", "/v1/" + names.front(), alice.idToken);
    // The words were created with a mastery of 0, and the refused commit asked for 3.
    EXPECT_EQ(first.body["fields"]["mastery"], (json{{"integerValue", "0"}})) << "a refused commit changes nothing";
    // max_element on an empty vector returns the end iterator, which must not be dereferenced.
    ASSERT_FALSE(bobMs.empty());
    const double longest = *std::max_element(bobMs.begin(), bobMs.end());
    std::printf("large commit refused after %.0f ms; %zu writes of another user meanwhile, the longest %.1f ms\n",
                aliceMs, bobMs.size(), longest);
    // Held up, it waits for nearly the whole commit; not held up, for a write of its own.
    EXPECT_LT(longest, aliceMs / 2) << "another user's write waited for most of the large commit";
}

TEST(FirestoreCommits, ACommitTouchingMoreThanItMayIsRefusedWholeAsTheHostedServiceRefusesIt)
{
    // With two words of 400 KiB the limit of 1 MiB lies between the cases. One word read and
    // written back counts about 800 KiB and fits, while two count about 1600 KiB. Counted once,
    // both together would be only 800 KiB, so the refusal shows that reading and writing both
    // count.
    ServerProcess server(kBinary, firestoreServerArgs({"--max-commit-mib", "1"}));
    auto client = server.client();
    const TestUser alice = createUser(client, "too-big@example.com");
    const auto names = createLargeWords(client, alice, 2, 400 * 1024);
    struct Case {
        const char *what;
        json writes;
        int status;
    };
    // The refused commit comes first, so the later success also shows that it left nothing behind
    // that blocks the same word.
    const std::vector<Case> cases = {
        {"two large words", json::array({masteryWrite(names[0], 4), masteryWrite(names[1], 4)}), 400},
        {"one large word read and written back", json::array({masteryWrite(names[0], 5)}), 200},
    };
    for (const auto &c : cases) {
        const Reply reply = request(client, "POST", kDocuments + ":commit", alice.idToken, json{{"writes", c.writes}});
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.raw;
        if (c.status == 400) {
            EXPECT_EQ(reply.body["error"]["status"], "INVALID_ARGUMENT") << reply.raw;
            EXPECT_EQ(reply.body["error"]["message"], "Transaction too big. Decrease transaction size.") << reply.raw;
        }
    }
    // The second word is only in the refused commit, so its mastery must still be 0. The first
    // word can't show this, as the accepted commit has since set it to 5.
    const Reply second = request(client, "GET", "/v1/" + names[1], alice.idToken);
    EXPECT_EQ(second.body["fields"]["mastery"], (json{{"integerValue", "0"}})) << "the refused commit wrote nothing";
    const Reply first = request(client, "GET", "/v1/" + names[0], alice.idToken);
    EXPECT_EQ(first.body["fields"]["mastery"], (json{{"integerValue", "5"}}));
}
