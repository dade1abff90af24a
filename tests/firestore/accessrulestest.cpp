/*
 * Exercises AccessRules by asking, for a caller's uid, whether a read, a write or a query goes
 * through. Three helpers turn the checks, which return quietly or throw FirestoreError, into
 * booleans, and also fail the test when a refusal carries some other status than permission
 * denied. Stored documents are built in memory and handed to the checks directly, so no store is
 * opened. The tests go collection by collection, because ownership is decided by a field in some,
 * by the document id in others, and by both in dailyStats.
 */
#include "firestore/accessrules.h"
#include "firestore/firestoreerror.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace quorvi::server;

namespace {

// Fills in just the collection, the id and a string userId, and leaves the rest of the document at
// its defaults. The path "words/w" with owner "u1" gives collection "words", id "w" and userId
// "u1".
std::optional<StoredDocument> owned(const std::string &path, const std::string &owner)
{
    const auto parsed = DocumentPath::parseDocument(path);
    StoredDocument d;
    d.collection = parsed.collection();
    d.id = parsed.id();
    d.fields = {{"userId", {{"stringValue", owner}}}};
    return d;
}

// The path is parsed inside the try as well, so a FirestoreError with another status, from either
// call, shows up as a failed expectation and is not mistaken for a refusal.
bool canRead(const std::string &uid, const std::string &path, const std::optional<StoredDocument> &stored)
{
    try {
        AccessRules::checkRead(uid, DocumentPath::parseDocument(path), stored);
        return true;
    } catch (const FirestoreError &error) {
        EXPECT_EQ(error.httpStatus(), 403);
        return false;
    }
}

// An empty `before` stands for a document that does not exist yet and an empty `after` for a
// deletion. `update` marks a write that requires the document to be there already.
bool canWrite(const std::string &uid, const std::string &path, const std::optional<StoredDocument> &before,
              const std::optional<StoredDocument> &after, bool update = false)
{
    try {
        AccessRules::checkWrite(uid, DocumentPath::parseDocument(path), before, after, update);
        return true;
    } catch (const FirestoreError &error) {
        EXPECT_EQ(error.statusName(), "PERMISSION_DENIED");
        return false;
    }
}

bool canQuery(const std::string &uid, const json &query)
{
    try {
        AccessRules::checkQuery(uid, StructuredQuery::parse(query, "projects/p/databases/d/documents"));
        return true;
    } catch (const FirestoreError &error) {
        EXPECT_EQ(error.statusName(), "PERMISSION_DENIED");
        return false;
    }
}

TEST(AccessRules, WordsAndReviewsBelongToTheirUserId)
{
    for (const std::string collection : {"words", "reviews"}) {
        SCOPED_TRACE(collection);
        const std::string path = collection + "/w";
        EXPECT_TRUE(canRead("u1", path, owned(path, "u1")));
        EXPECT_FALSE(canRead("u2", path, owned(path, "u1")));
        // With no document there is no userId to compare, so even the would-be owner is refused.
        EXPECT_FALSE(canRead("u1", path, std::nullopt));
        // An empty uid equals an empty userId, so comparing the two alone would let this caller
        // in.
        EXPECT_FALSE(canRead("", path, owned(path, "")));
        EXPECT_TRUE(canWrite("u1", path, std::nullopt, owned(path, "u1")));
        EXPECT_FALSE(canWrite("u1", path, std::nullopt, owned(path, "u2"))) << "made for another user";
        EXPECT_FALSE(canWrite("u2", path, owned(path, "u1"), owned(path, "u2"))) << "taken from its owner";
        EXPECT_FALSE(canWrite("u2", path, owned(path, "u1"), std::nullopt)) << "deleted by another user";
        EXPECT_FALSE(canWrite("u1", path, std::nullopt, owned(path, "u1"), true)) << "updating a missing one";
        // The last argument is the owner known for the document. Without one the answer for these
        // collections is no.
        EXPECT_FALSE(AccessRules::mayHaveRead("u1", DocumentPath::parseDocument(path), std::nullopt));
        EXPECT_TRUE(AccessRules::mayHaveRead("u1", DocumentPath::parseDocument(path), "u1"));
    }
    EXPECT_TRUE(AccessRules::mayHaveRead("u1", DocumentPath::parseDocument("dailyStats/u1_2025-01-01"), "u1"));
    EXPECT_FALSE(AccessRules::mayHaveRead("u2", DocumentPath::parseDocument("dailyStats/u1_2025-01-01"), "u1"));
}

TEST(AccessRules, UserStatsBelongToTheUidInTheirId)
{
    EXPECT_TRUE(canRead("u1", "user_stats/u1", std::nullopt));
    EXPECT_FALSE(canRead("u2", "user_stats/u1", std::nullopt));
    // The id alone decides here: a userId of "anyone" does no harm, and in the refused write below
    // a userId equal to the caller's does not help.
    EXPECT_TRUE(canWrite("u1", "user_stats/u1", std::nullopt, owned("user_stats/u1", "anyone")));
    EXPECT_FALSE(canWrite("u2", "user_stats/u1", std::nullopt, owned("user_stats/u1", "u2")));
}

TEST(AccessRules, DailyStatsNeedIdPrefixAndMatchingUserId)
{
    const std::string path = "dailyStats/u1_2025-03-09";
    // Unlike a word, a missing day can be read, since the id already names its user. Once the
    // document exists its userId has to agree too.
    EXPECT_TRUE(canRead("u1", path, std::nullopt));
    EXPECT_TRUE(canRead("u1", path, owned(path, "u1")));
    EXPECT_FALSE(canRead("u1", path, owned(path, "u2")));
    EXPECT_FALSE(canRead("u2", path, owned(path, "u1")));
    EXPECT_FALSE(canRead("u", path, std::nullopt)) << "a uid that is a prefix of another must not match";
    EXPECT_TRUE(canWrite("u1", path, std::nullopt, owned(path, "u1")));
    EXPECT_FALSE(canWrite("u1", path, std::nullopt, owned(path, "u2")));
    EXPECT_FALSE(canWrite("u2", path, std::nullopt, owned(path, "u2")));
    // The uid alone, or the uid and underscore with nothing after them, is not a daily id, even
    // though the userId matches.
    EXPECT_FALSE(canWrite("u1", "dailyStats/u1", std::nullopt, owned("dailyStats/u1", "u1")));
    EXPECT_FALSE(canWrite("u1", "dailyStats/u1_", std::nullopt, owned("dailyStats/u1_", "u1")));
}

TEST(AccessRules, EverythingElseIsClosed)
{
    // Both the id and the userId match the caller, which leaves the collection name as the reason
    // for the refusal.
    EXPECT_FALSE(canRead("u1", "secrets/u1", owned("secrets/u1", "u1")));
    EXPECT_FALSE(canWrite("u1", "secrets/u1", std::nullopt, owned("secrets/u1", "u1")));
    // A path below a word or a stats document does not inherit the access given to its parent.
    EXPECT_FALSE(canRead("u1", "words/w/sub/x", owned("words/w/sub/x", "u1")));
    EXPECT_FALSE(canWrite("u1", "user_stats/u1/sub/x", std::nullopt, owned("user_stats/u1/sub/x", "u1")));
}

TEST(AccessRules, QueriesMustPinUserIdToTheCaller)
{
    // A null `where` leaves the key out altogether, which makes an unfiltered query.
    const auto query = [](const std::string &collection, const json &where) {
        json q = {{"from", {{{"collectionId", collection}}}}};
        if (!where.is_null()) {
            q["where"] = where;
        }
        return q;
    };
    const auto userIs = [](const json &value) {
        return json{{"fieldFilter", {{"field", {{"fieldPath", "userId"}}}, {"op", "EQUAL"}, {"value", value}}}};
    };
    const json mine = userIs({{"stringValue", "u1"}});
    EXPECT_TRUE(canQuery("u1", query("words", mine)));
    EXPECT_TRUE(canQuery("u1", query("reviews", mine)));
    EXPECT_FALSE(canQuery("u2", query("reviews", mine)));
    EXPECT_FALSE(canQuery("u1", query("reviews", json())));
    EXPECT_TRUE(canQuery("u1", query("words", {{"compositeFilter", {{"op", "AND"}, {"filters", {mine}}}}})));
    EXPECT_TRUE(canQuery("u1", query("dailyStats", mine)));
    EXPECT_FALSE(canQuery("u2", query("words", mine)));
    EXPECT_FALSE(canQuery("u1", query("words", json())));
    // The filter must compare with a string. An integer 1 is refused although the field and
    // operator are right.
    EXPECT_FALSE(canQuery("u1", query("words", userIs({{"integerValue", "1"}}))));
    // An IN list that holds the caller's uid is still refused, because it would also return the
    // documents of u2.
    EXPECT_FALSE(canQuery("u1", query("words", json::parse(R"({"fieldFilter":{"field":{"fieldPath":"userId"},
        "op":"IN","value":{"arrayValue":{"values":[{"stringValue":"u1"},{"stringValue":"u2"}]}}}})"))));
    // A userId filter that is enough for words does not open user_stats, whose documents belong to
    // the uid in their id.
    EXPECT_FALSE(canQuery("u1", query("user_stats", mine)));
    EXPECT_FALSE(canQuery("u1", query("secrets", mine)));
}

TEST(AccessRules, UserStatsAreQueriedOnlyAsTheCallersOwnDocument)
{
    const auto named = [](const std::string &collection, const json &value) {
        return json{
            {"from", {{{"collectionId", collection}}}},
            {"where", {{"fieldFilter", {{"field", {{"fieldPath", "__name__"}}}, {"op", "EQUAL"}, {"value", value}}}}}};
    };
    const auto reference = [](const std::string &relative) {
        return json{{"referenceValue", "projects/p/databases/d/documents/" + relative}};
    };
    EXPECT_TRUE(canQuery("u1", named("user_stats", reference("user_stats/u1"))));
    // Each entry departs from the accepted query above in one respect, and the label tells which
    // one failed.
    const std::vector<std::pair<const char *, json>> refused = {
        {"another user's", named("user_stats", reference("user_stats/u2"))},
        {"a prefix of the caller's", named("user_stats", reference("user_stats/u"))},
        {"below the caller's", named("user_stats", reference("user_stats/u1/sub/x"))},
        {"of another collection", named("user_stats", reference("words/u1"))},
        {"of another database",
         named("user_stats", json{{"referenceValue", "projects/p/databases/other/documents/user_stats/u1"}})},
        {"a string, not a reference", named("user_stats", json{{"stringValue", "u1"}})},
        {"the whole collection", json{{"from", {{{"collectionId", "user_stats"}}}}}},
    };
    for (const auto &[what, query] : refused) {
        EXPECT_FALSE(canQuery("u1", query)) << what;
    }
}

} // namespace
