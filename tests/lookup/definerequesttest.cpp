/*
 * Checks that parseDefineRequest turns a JSON body into a request, or refuses it with status 400
 * and one exact sentence. The refusals are a table: each row holds a raw body and its sentence,
 * and the parameterised test runs once per row. Most bodies come from a helper whose defaults are
 * valid, so a row spoils one field and the sentence can be pinned to that field. The later tests
 * cover the accepting side: folded white space, the listed languages, the longest allowed word,
 * and how quoted text is shortened for messages.
 */
#include "definerequest.h"
#include "languages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quorvi::server;

namespace {

// The expected status is not a field, because the test demands 400 for each row. The name is used
// only to label the generated test.
struct BadBody {
    const char *name;
    std::string body;
    std::string message;
};

class DefineRequestRejects : public testing::TestWithParam<BadBody>
{
};

TEST_P(DefineRequestRejects, WithOneSentence)
{
    const auto parsed = parseDefineRequest(GetParam().body);
    EXPECT_FALSE(parsed.request);
    EXPECT_EQ(parsed.status, 400);
    EXPECT_EQ(parsed.message, GetParam().message);
}

// Takes JSON values rather than strings so that a row can pass a number, an array or null where
// text is expected. It writes all three fields, so rows about a missing or extra field spell out
// their JSON by hand. dump() throws on invalid UTF-8, which is why the binaryBody row is a raw
// string too.
std::string body(const nlohmann::json &word, const nlohmann::json &language = "French",
                 const nlohmann::json &offset = 60)
{
    return nlohmann::json{{"word", word}, {"nativeLanguage", language}, {"timezoneOffset", offset}}.dump();
}

// The sentences are compared exactly, so rewording a message in the parser means changing its row
// here. "over100" is one character past the longest word accepted further down, and so pins the
// limit from above.
INSTANTIATE_TEST_SUITE_P(
    Table, DefineRequestRejects,
    testing::Values(
        BadBody{"empty", body(""), "Please enter a word to look up."},
        BadBody{"spaces", body(" \t\u00a0\n "), "Please enter a word to look up."},
        BadBody{"long", body(std::string(10000, 'a')),
                "That is too long to look up; please choose a single word or a short phrase."},
        BadBody{"over100", body(std::string(101, 'a')),
                "That is too long to look up; please choose a single word or a short phrase."},
        BadBody{"binaryBody", std::string("{\"word\":\"\xff\xfe\"}"), "The word to look up is not valid text."},
        BadBody{"control",
                body(std::string("ab\x01"
                                 "c")),
                "The word to look up contains characters that are not letters."},
        BadBody{"mixed", body("p\u0430per"), "\u201Cp\u0430per\u201D mixes letters of different alphabets."},
        BadBody{"notJson", "word=apple", "The lookup request could not be read."},
        BadBody{"array", "[\"apple\"]", "The lookup request could not be read."},
        BadBody{"empty body", "", "The lookup request could not be read."},
        BadBody{"wordNumber", body(42), "The word to look up must be text."},
        BadBody{"wordArray", body(nlohmann::json::array({"a"})), "The word to look up must be text."},
        BadBody{"noWord", R"({"nativeLanguage":"French","timezoneOffset":0})",
                "The lookup request has no word to look up."},
        BadBody{"nullWord", body(nullptr), "The lookup request has no word to look up."},
        BadBody{"noLanguage", R"({"word":"apple","timezoneOffset":0})",
                "The lookup request does not say which language to translate into."},
        BadBody{"languageNumber", body("apple", 7), "The translation language must be given as text."},
        BadBody{"unknownLanguage", body("apple", "Klingon"),
                "\u201CKlingon\u201D is not a supported translation language."},
        BadBody{"lowercaseLanguage", body("apple", "french"),
                "\u201Cfrench\u201D is not a supported translation language."},
        BadBody{"noOffset", R"({"word":"apple","nativeLanguage":"French"})",
                "The lookup request has no time zone offset."},
        BadBody{"offsetText", body("apple", "French", "60"), "The time zone offset must be a whole number of minutes."},
        BadBody{"offsetFloat", body("apple", "French", 1.5), "The time zone offset must be a whole number of minutes."},
        BadBody{"offsetHuge", body("apple", "French", 99999999999LL), "The time zone offset is out of range."},
        BadBody{"offsetHugeNegative", body("apple", "French", -5000), "The time zone offset is out of range."},
        BadBody{"extraField", R"({"word":"apple","nativeLanguage":"French","timezoneOffset":0,"debug":true})",
                "The lookup request has an unknown field \u201Cdebug\u201D."}),
    [](const testing::TestParamInfo<BadBody> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must
        // stay distinct after the replacement: "empty body" becomes "empty_body", which still
        // differs from "empty".
        std::string name = info.param.name;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(DefineRequest, AcceptsTheClientsBodyAndFoldsWhiteSpace)
{
    // The raw literal needs its own delimiter because the language name contains )" and would end
    // a plain one. Inside it \t stays a backslash and a letter, so the tab appears only once the
    // JSON has been decoded.
    const auto parsed = parseDefineRequest(
        R"json({"word":"  give \t  up ","nativeLanguage":"Chinese (Simplified)","timezoneOffset":-210})json");
    ASSERT_TRUE(parsed.request) << parsed.message;
    EXPECT_EQ(parsed.request->word, "give up");
    EXPECT_EQ(parsed.request->nativeLanguage, "Chinese (Simplified)");
    EXPECT_EQ(parsed.request->timezoneOffset, -210);
}

TEST(DefineRequest, AcceptsEveryListedLanguage)
{
    // The exact count makes an accidental loss or addition in the language list fail here, and
    // keeps the loop from passing on an empty list.
    ASSERT_EQ(supportedLanguages().size(), 109u);
    for (const auto &language : supportedLanguages()) {
        const auto parsed = parseDefineRequest(body("apple", std::string(language.name)));
        EXPECT_TRUE(parsed.request) << language.name << ": " << parsed.message;
    }
}

TEST(DefineRequest, AcceptsNonLatinWordsAndHundredCharacters)
{
    // The last word has exactly 100 characters, the longest the parser takes.
    const std::vector<std::string> words = {"вода", "水", "café au lait", std::string(100, 'a')};
    for (const auto &word : words) {
        const auto parsed = parseDefineRequest(body(word));
        EXPECT_TRUE(parsed.request) << word << ": " << parsed.message;
    }
}

TEST(DefineRequest, QuotesLongTextShortened)
{
    EXPECT_EQ(quoteForMessage("petrichor"), "\u201Cpetrichor\u201D");
    // Of the 500 characters 40 are kept, and the ellipsis goes inside the closing quotation mark,
    // so a message stays one readable sentence however long the input was.
    const std::string quoted = quoteForMessage(std::string(500, 'x'));
    EXPECT_EQ(quoted, "\u201C" + std::string(40, 'x') + "\u2026\u201D");
}

} // namespace
