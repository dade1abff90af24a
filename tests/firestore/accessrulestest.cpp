#include "firestore/accessrules.h"
#include "firestore/firestoreerror.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace quorvi::server;

namespace {

std::optional<StoredDocument> owned(const std::string &path, const std::string &owner)
{
    const auto parsed = DocumentPath::parseDocument(path);
    StoredDocument d;
    d.collection = parsed.collection();
    d.id = parsed.id();
    d.fields = {{"userId", {{"stringValue", owner}}}};
    return d;
}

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

TEST(AccessRules, WordsBelongToTheirUserId)
{
    EXPECT_TRUE(canRead("u1", "words/w", owned("words/w", "u1")));
    EXPECT_FALSE(canRead("u2", "words/w", owned("words/w", "u1")));
    EXPECT_FALSE(canRead("u1", "words/w", std::nullopt));
    EXPECT_FALSE(canRead("", "words/w", owned("words/w", "")));

    EXPECT_TRUE(canWrite("u1", "words/w", std::nullopt, owned("words/w", "u1")));
    EXPECT_FALSE(canWrite("u1", "words/w", std::nullopt, owned("words/w", "u2")));
    EXPECT_FALSE(canWrite("u2", "words/w", owned("words/w", "u1"), owned("words/w", "u2")));
    EXPECT_FALSE(canWrite("u1", "words/w", owned("words/w", "u1"), owned("words/w", "u2")));
    EXPECT_TRUE(canWrite("u1", "words/w", owned("words/w", "u1"), std::nullopt));
    EXPECT_FALSE(canWrite("u2", "words/w", owned("words/w", "u1"), std::nullopt));
    EXPECT_FALSE(canWrite("u1", "words/w", std::nullopt, std::nullopt));
    StoredDocument noOwner = *owned("words/w", "u1");
    noOwner.fields = {{"userId", {{"integerValue", "1"}}}};
    EXPECT_FALSE(canWrite("u1", "words/w", std::nullopt, noOwner));
    // An update (a write that needs the document to exist) of a missing word has nobody's
    // permission, like a read of it.
    EXPECT_TRUE(canWrite("u1", "words/w", owned("words/w", "u1"), owned("words/w", "u1"), true));
    EXPECT_FALSE(canWrite("u1", "words/w", std::nullopt, owned("words/w", "u1"), true));
    EXPECT_FALSE(canWrite("u1", "words/w", std::nullopt, std::nullopt, true));
    // A resume may tell of a deleted word only its owner.
    EXPECT_TRUE(AccessRules::mayHaveRead("u1", DocumentPath::parseDocument("words/w"), "u1"));
    EXPECT_FALSE(AccessRules::mayHaveRead("u2", DocumentPath::parseDocument("words/w"), "u1"));
    EXPECT_FALSE(AccessRules::mayHaveRead("u1", DocumentPath::parseDocument("words/w"), std::nullopt));
    EXPECT_TRUE(AccessRules::mayHaveRead("u1", DocumentPath::parseDocument("dailyStats/u1_2025-01-01"), "u1"));
    EXPECT_FALSE(AccessRules::mayHaveRead("u2", DocumentPath::parseDocument("dailyStats/u1_2025-01-01"), "u1"));
}

TEST(AccessRules, UserStatsBelongToTheUidInTheirId)
{
    EXPECT_TRUE(canRead("u1", "user_stats/u1", std::nullopt));
    EXPECT_FALSE(canRead("u2", "user_stats/u1", std::nullopt));
    EXPECT_TRUE(canWrite("u1", "user_stats/u1", std::nullopt, owned("user_stats/u1", "anyone")));
    EXPECT_FALSE(canWrite("u2", "user_stats/u1", std::nullopt, owned("user_stats/u1", "u2")));
}

TEST(AccessRules, DailyStatsNeedIdPrefixAndMatchingUserId)
{
    const std::string path = "dailyStats/u1_2025-03-09";
    EXPECT_TRUE(canRead("u1", path, std::nullopt));
    EXPECT_TRUE(canRead("u1", path, owned(path, "u1")));
    EXPECT_FALSE(canRead("u1", path, owned(path, "u2")));
    EXPECT_FALSE(canRead("u2", path, owned(path, "u1")));
    EXPECT_FALSE(canRead("u", path, std::nullopt)) << "a uid that is a prefix of another must not match";
    EXPECT_TRUE(canWrite("u1", path, std::nullopt, owned(path, "u1")));
    EXPECT_FALSE(canWrite("u1", path, std::nullopt, owned(path, "u2")));
    EXPECT_FALSE(canWrite("u2", path, std::nullopt, owned(path, "u2")));
    EXPECT_FALSE(canWrite("u1", "dailyStats/u1", std::nullopt, owned("dailyStats/u1", "u1")));
    EXPECT_FALSE(canWrite("u1", "dailyStats/u1_", std::nullopt, owned("dailyStats/u1_", "u1")));
}

TEST(AccessRules, EverythingElseIsClosed)
{
    EXPECT_FALSE(canRead("u1", "secrets/u1", owned("secrets/u1", "u1")));
    EXPECT_FALSE(canWrite("u1", "secrets/u1", std::nullopt, owned("secrets/u1", "u1")));
    EXPECT_FALSE(canRead("u1", "words/w/sub/x", owned("words/w/sub/x", "u1")));
    EXPECT_FALSE(canWrite("u1", "user_stats/u1/sub/x", std::nullopt, owned("user_stats/u1/sub/x", "u1")));
}

TEST(AccessRules, QueriesMustPinUserIdToTheCaller)
{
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
    EXPECT_TRUE(canQuery("u1", query("words", {{"compositeFilter", {{"op", "AND"}, {"filters", {mine}}}}})));
    EXPECT_TRUE(canQuery("u1", query("dailyStats", mine)));
    EXPECT_FALSE(canQuery("u2", query("words", mine)));
    EXPECT_FALSE(canQuery("u1", query("words", json())));
    EXPECT_FALSE(canQuery("u1", query("words", userIs({{"integerValue", "1"}}))));
    EXPECT_FALSE(canQuery("u1", query("words", json::parse(R"({"fieldFilter":{"field":{"fieldPath":"userId"},
        "op":"IN","value":{"arrayValue":{"values":[{"stringValue":"u1"},{"stringValue":"u2"}]}}}})"))));
    EXPECT_FALSE(canQuery("u1", query("user_stats", mine)));
    EXPECT_FALSE(canQuery("u1", query("secrets", mine)));
}

} // namespace
