/*
 * Checks how a Firestore structured query is parsed from JSON and then run over in-memory
 * documents. Small builders produce typed field values and filters, which the tests assemble into
 * query objects and hand to parse along with kRoot. The parsed query is then asked about one
 * document through matches, or filters, sorts and cuts a list through apply. Unsupported or
 * malformed queries must fail inside parse with a FirestoreError, so nothing half understood
 * reaches matching.
 */
#include "firestore/structuredquery.h"
#include "firestore/firestoreerror.h"

#include <gtest/gtest.h>

using nlohmann::json;
using quorvi::server::FirestoreError;
using quorvi::server::StoredDocument;
using quorvi::server::StructuredQuery;

namespace {

const std::string kRoot = "projects/p/databases/d/documents";

// Fields are stored exactly as given, so callers must pass typed values. The default collection
// equals the one most queries select; a query on another collection needs the third argument, or
// its documents never match.
StoredDocument doc(const std::string &id, const json &fields, const std::string &collection = "words")
{
    StoredDocument d;
    d.collection = collection;
    d.id = id;
    d.fields = fields;
    return d;
}

// createdAt is written as a decimal string because Firestore's JSON form carries 64-bit integers
// that way: 5 becomes {"integerValue":"5"}.
json word(const std::string &userId, const std::string &text, int64_t createdAt)
{
    return json{{"userId", {{"stringValue", userId}}},
                {"word", {{"stringValue", text}}},
                {"createdAt", {{"integerValue", std::to_string(createdAt)}}}};
}

// The value must already be wrapped in its type, such as {"stringValue":"u1"}, since it is placed
// in the filter untouched.
json eq(const std::string &field, const json &value)
{
    return json{{"fieldFilter", {{"field", {{"fieldPath", field}}}, {"op", "EQUAL"}, {"value", value}}}};
}

json in(const std::string &field, const std::vector<std::string> &values)
{
    // Starting from an explicit array keeps an empty list as [] instead of null, which the "IN
    // empty" case relies on.
    json list = json::array();
    for (const auto &v : values) {
        list.push_back(json{{"stringValue", v}});
    }
    return json{{"fieldFilter",
                 {{"field", {{"fieldPath", field}}}, {"op", "IN"}, {"value", {{"arrayValue", {{"values", list}}}}}}}};
}

std::vector<std::string> ids(const std::vector<StoredDocument> &documents)
{
    std::vector<std::string> out;
    for (const auto &d : documents) {
        out.push_back(d.id);
    }
    return out;
}

TEST(StructuredQuery, DuplicateCheckMatchesOnlyTheCallersListedForms)
{
    // The extra pair of braces around collectionId makes "from" an array holding one object; with
    // one pair fewer it would be a plain object.
    const json query = {
        {"from", {{{"collectionId", "words"}}}},
        {"where",
         {{"compositeFilter",
           {{"op", "AND"}, {"filters", {eq("userId", {{"stringValue", "u1"}}), in("word", {"apple", "Apple"})}}}}}},
        {"limit", 1}};
    const auto q = StructuredQuery::parse(query, kRoot);
    EXPECT_TRUE(q.matches(doc("a", word("u1", "Apple", 1))));
    // The IN list holds "apple" and "Apple", and "aPPle" equals neither, so matching must not fold
    // case.
    EXPECT_FALSE(q.matches(doc("b", word("u1", "aPPle", 1))));
    EXPECT_FALSE(q.matches(doc("c", word("u2", "apple", 1))));
    // A document without userId fails the equality filter; a missing field is not treated as a
    // wildcard.
    EXPECT_FALSE(q.matches(doc("d", json{{"word", {{"stringValue", "apple"}}}})));
    EXPECT_FALSE(q.matches(doc("e", word("u1", "apple", 1), "other")));
    EXPECT_EQ(q.limit(), 1);
    // Fatal on purpose: the next line dereferences the pointer.
    ASSERT_NE(q.equalityOn("userId"), nullptr);
    EXPECT_EQ(*q.equalityOn("userId"), (json{{"stringValue", "u1"}}));
    // An IN filter does not count as an equality, even though it also restricts the field.
    EXPECT_EQ(q.equalityOn("word"), nullptr);
}

TEST(StructuredQuery, OrdersWithImplicitNameOrderAndLimits)
{
    const json query = {{"from", {{{"collectionId", "words"}}}},
                        {"where", eq("userId", {{"stringValue", "u1"}})},
                        {"orderBy", {{{"field", {{"fieldPath", "createdAt"}}}, {"direction", "DESCENDING"}}}}};
    const auto q = StructuredQuery::parse(query, kRoot);
    std::vector<StoredDocument> documents = {
        doc("b", word("u1", "x", 5)), doc("a", word("u1", "y", 5)), doc("c", word("u1", "z", 9)),
        doc("d", json{{"userId", {{"stringValue", "u1"}}}}), // no createdAt: never in an ordered result
        doc("e", word("u2", "x", 20))};
    // c leads with 9, while a and b tie at 5. The tie is broken by document name in the direction
    // of the last orderBy entry, here descending, so b precedes a. e belongs to another user.
    EXPECT_EQ(ids(q.apply(documents)), (std::vector<std::string>{"c", "b", "a"}));

    json limited = query;
    limited["limit"] = 2;
    // The limit cuts after sorting: taking the first two inputs would have given b and a.
    EXPECT_EQ(ids(StructuredQuery::parse(limited, kRoot).apply(documents)), (std::vector<std::string>{"c", "b"}));
    // Zero is a real limit that yields nothing, not a way to say unlimited.
    limited["limit"] = 0;
    EXPECT_TRUE(StructuredQuery::parse(limited, kRoot).apply(documents).empty());
}

TEST(StructuredQuery, StringsAndIdsCompareByUtf8Bytes)
{
    // No direction is given, so the order is ascending.
    const json query = {{"from", {{{"collectionId", "words"}}}}, {"orderBy", {{{"field", {{"fieldPath", "word"}}}}}}};
    const auto q = StructuredQuery::parse(query, kRoot);
    std::vector<StoredDocument> documents = {doc("1", {{"word", {{"stringValue", "\xf0\x9f\x98\x80"}}}}),
                                             doc("2", {{"word", {{"stringValue", "\xef\xbd\xa1"}}}}),
                                             doc("3", {{"word", {{"stringValue", "Z"}}}}),
                                             doc("4", {{"word", {{"stringValue", "a"}}}})};
    // The first bytes decide: Z is 5A, a is 61, then EF and F0. Comparing UTF-16 units would swap
    // the last two, because the F0 character becomes a surrogate pair starting with D83D, below
    // FF61.
    EXPECT_EQ(ids(q.apply(documents)), (std::vector<std::string>{"3", "4", "2", "1"}));

    // Without orderBy the results come back in ascending id order, under the same byte rule.
    const auto byName = StructuredQuery::parse(json{{"from", {{{"collectionId", "words"}}}}}, kRoot);
    std::vector<StoredDocument> named = {doc("\xf0\x9f\x98\x80", json::object()), doc("\xef\xbd\xa1", json::object()),
                                         doc("b", json::object()), doc("B", json::object())};
    EXPECT_EQ(ids(byName.apply(named)), (std::vector<std::string>{"B", "b", "\xef\xbd\xa1", "\xf0\x9f\x98\x80"}));
}

TEST(StructuredQuery, FiltersOnNestedFieldsAndNumbersAcrossTypes)
{
    // The dotted path steps through mapValue.fields of m to reach n. Integer 2 then equals double
    // 2.0, but not the string "2".
    const json query = {{"from", {{{"collectionId", "c"}}}}, {"where", eq("m.n", {{"integerValue", "2"}})}};
    const auto q = StructuredQuery::parse(query, kRoot);
    EXPECT_TRUE(q.matches(doc("a", json::parse(R"({"m":{"mapValue":{"fields":{"n":{"doubleValue":2.0}}}}})"), "c")));
    EXPECT_FALSE(q.matches(doc("a", json::parse(R"({"m":{"mapValue":{"fields":{"n":{"stringValue":"2"}}}}})"), "c")));
}

struct BadQuery {
    const char *name;
    json query;
};

TEST(StructuredQuery, RejectsMalformedAndUnsupportedQueries)
{
    // Grows to 31 values, 0 to 30, one more than an IN filter may hold.
    json tooMany = in("word", {});
    for (int i = 0; i < 31; ++i) {
        tooMany["fieldFilter"]["value"]["arrayValue"]["values"].push_back(json{{"integerValue", std::to_string(i)}});
    }
    json thirty = tooMany;
    thirty["fieldFilter"]["value"]["arrayValue"]["values"].erase(0);
    const json from = json::array({{{"collectionId", "words"}}});
    // Dropping one value makes the same filter acceptable, which shows that the count alone causes
    // the "IN over 30" rejection.
    EXPECT_NO_THROW(StructuredQuery::parse(json{{"from", from}, {"where", thirty}}, kRoot));

    // Entries should carry one defect each, so that a rejection can be traced to it; most reuse
    // the valid "from" above. LESS_THAN is a real Firestore operator, yet it must be refused
    // rather than ignored. The huge limit is 2^32, which would turn into 0 if it were cut to 32
    // bits.
    const std::vector<BadQuery> cases = {
        {"not an object", json::array()},
        {"no from", json::object()},
        {"two collections", {{"from", {{{"collectionId", "a"}}, {{"collectionId", "b"}}}}}},
        {"collection group", {{"from", {{{"collectionId", "a"}, {"allDescendants", true}}}}}},
        {"bad collection id", {{"from", {{{"collectionId", ".."}}}}}},
        {"unknown operator", {{"from", from}, {"where", json::parse(R"({"fieldFilter":{"field":{"fieldPath":"a"},
            "op":"SOUNDS_LIKE","value":{"stringValue":"x"}}})")}}},
        {"unsupported operator", {{"from", from}, {"where", json::parse(R"({"fieldFilter":{"field":{"fieldPath":"a"},
            "op":"LESS_THAN","value":{"stringValue":"x"}}})")}}},
        {"operator not a string", {{"from", from}, {"where", json::parse(R"({"fieldFilter":{"field":{"fieldPath":"a"},
            "op":1,"value":{"stringValue":"x"}}})")}}},
        {"IN over 30", {{"from", from}, {"where", tooMany}}},
        {"IN empty", {{"from", from}, {"where", in("word", {})}}},
        {"IN not a list", {{"from", from}, {"where", json::parse(R"({"fieldFilter":{"field":{"fieldPath":"a"},
            "op":"IN","value":{"stringValue":"x"}}})")}}},
        {"OR",
         {{"from", from},
          {"where", {{"compositeFilter", {{"op", "OR"}, {"filters", {eq("a", {{"nullValue", nullptr}})}}}}}}}},
        {"empty AND", {{"from", from}, {"where", {{"compositeFilter", {{"op", "AND"}, {"filters", json::array()}}}}}}},
        {"unary filter",
         {{"from", from}, {"where", json::parse(R"({"unaryFilter":{"op":"IS_NULL","field":{"fieldPath":"a"}}})")}}},
        {"bad value", {{"from", from}, {"where", eq("a", {{"integerValue", "x"}})}}},
        {"bad field path", {{"from", from}, {"where", eq("a..b", {{"nullValue", nullptr}})}}},
        {"bad direction", {{"from", from}, {"orderBy", {{{"field", {{"fieldPath", "a"}}}, {"direction", "UP"}}}}}},
        {"negative limit", {{"from", from}, {"limit", -1}}},
        {"huge limit", {{"from", from}, {"limit", 4294967296LL}}},
        {"string limit", {{"from", from}, {"limit", "1"}}},
        {"cursor", {{"from", from}, {"startAt", json::object()}}},
    };
    for (const auto &c : cases) {
        try {
            StructuredQuery::parse(c.query, kRoot);
            // Non-fatal, so the remaining cases still run after one is wrongly accepted.
            ADD_FAILURE() << "accepted: " << c.name;
        } catch (const FirestoreError &error) {
            // Other exception types are not caught here, so a JSON type error escaping from parse,
            // for instance on the numeric operator, fails the test too.
            EXPECT_EQ(error.statusName(), "INVALID_ARGUMENT") << c.name;
        }
    }
}

} // namespace
