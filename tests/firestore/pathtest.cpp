/*
 * Checks how the server reads document paths and field paths, as pure parsing without a running
 * server. Text goes through a static parse function, and the result is compared by its parts, or
 * the call must throw FirestoreError. The last test goes further and uses parsed field paths to
 * change one JSON object step by step, so its checks depend on their order.
 */
#include "firestore/documentpath.h"
#include "firestore/fieldpath.h"
#include "firestore/firestoreerror.h"

#include <gtest/gtest.h>

using nlohmann::json;
using quorvi::server::DocumentPath;
using quorvi::server::FieldPath;
using quorvi::server::FirestoreError;

namespace {

TEST(DocumentPath, AcceptsDocumentsAndCollections)
{
    const auto document = DocumentPath::parse("words/abc");
    EXPECT_TRUE(document.isDocument());
    EXPECT_EQ(document.collection(), "words");
    EXPECT_EQ(document.id(), "abc");
    const auto nested = DocumentPath::parse("users/u1/notes/n1");
    EXPECT_EQ(nested.collection(), "users/u1/notes");
    EXPECT_EQ(nested.relative(), "users/u1/notes/n1");
    EXPECT_FALSE(DocumentPath::parse("words").isDocument());
    EXPECT_EQ(DocumentPath::parse("dailyStats/u_2025-03-09").id(), "u_2025-03-09");
}

TEST(DocumentPath, RejectsHostilePaths)
{
    // 1501 bytes is one more than the 1500 Firestore allows for an id.
    const std::string longSegment(1501, 'a');
    const std::string longPath = [] {
        std::string out = "c";
        for (int i = 0; i < 700; ++i) {
            // 700 rounds of eleven characters after "c" give 7701 characters in 701 short
            // segments. An odd count has the shape of a collection, so the refusal must come from
            // the path's size.
            out += "/abcdefghij";
        }
        return out;
    }();
    for (const std::string &bad :
         {std::string(""), std::string("/words/a"), std::string("words//a"), std::string("words/a/"),
          std::string("words/.."), std::string("../words/a"), std::string("words/."), std::string("words/__id__"),
          std::string("words/a\xff"), "words/" + longSegment, longPath}) {
        EXPECT_THROW(DocumentPath::parse(bad), FirestoreError) << bad;
    }
    // parse takes both shapes, while these two insist on one: "words" has one segment and is no
    // document, "words/a" has two and is no collection.
    EXPECT_THROW(DocumentPath::parseDocument("words"), FirestoreError);
    EXPECT_THROW(DocumentPath::parseCollection("words/a"), FirestoreError);
    const std::string root = "projects/p/databases/d/documents";
    EXPECT_EQ(DocumentPath::parseDocumentName(root + "/words/a", root).relative(), "words/a");
    EXPECT_THROW(DocumentPath::parseDocumentName("projects/p/databases/other/documents/words/a", root), FirestoreError);
    // Without the slash the text still begins with the root, so matching the prefix alone would
    // not be enough.
    EXPECT_THROW(DocumentPath::parseDocumentName(root + "words/a", root), FirestoreError);
    // An id given on its own (a create's documentId) is one segment: it cannot smuggle in a slash.
    for (const std::string id : {"a/b", "/", "a/"}) {
        EXPECT_THROW(DocumentPath::parseCollection("words").child(id), FirestoreError) << id;
    }
}

TEST(FieldPath, ParsesDottedAndQuotedPaths)
{
    EXPECT_EQ(FieldPath::parse("a.b.c").segments(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(FieldPath::parse("`x.y`.z").segments(), (std::vector<std::string>{"x.y", "z"}));
    // The parser sees `a\`b`: the backslash keeps the inner backtick from closing the quotes.
    EXPECT_EQ(FieldPath::parse("`a\\`b`").segments(), (std::vector<std::string>{"a`b"}));
    // The backticks must survive, or the text would read back as the three segments x, y and z.
    EXPECT_EQ(FieldPath::parse("`x.y`.z").canonical(), "`x.y`.z");
    EXPECT_EQ(FieldPath::parse("userId").canonical(), "userId");
    for (const char *bad : {"", ".a", "a.", "a..b", "`a", "a`b", "``"}) {
        EXPECT_THROW(FieldPath::parse(bad), FirestoreError) << bad;
    }
}

TEST(FieldPath, ReadsWritesAndErasesNestedValues)
{
    json fields = json::object();
    // The parent "stats" does not exist yet, so set has to create it as a mapValue around the new
    // count.
    FieldPath::parse("stats.count").set(fields, json{{"integerValue", "1"}});
    EXPECT_EQ(fields, json::parse(R"({"stats":{"mapValue":{"fields":{"count":{"integerValue":"1"}}}}})"));
    ASSERT_NE(FieldPath::parse("stats.count").find(fields), nullptr);
    EXPECT_EQ(FieldPath::parse("stats.missing").find(fields), nullptr);
    // The count is an integer, not a map, so looking beneath it finds nothing and does not throw.
    EXPECT_EQ(FieldPath::parse("stats.count.deeper").find(fields), nullptr);
    FieldPath::parse("stats.count").erase(fields);
    EXPECT_EQ(FieldPath::parse("stats.count").find(fields), nullptr);
    EXPECT_TRUE(FieldPath::parse("a.b").startsWith(FieldPath::parse("a")));
    EXPECT_FALSE(FieldPath::parse("a").startsWith(FieldPath::parse("a.b")));
}

} // namespace
