// The field rules of a lookup on a table of words: inflections, phrases,
// function words, a foreign word, a word with no entry, and one language of
// each dictionary family. The engine is built once for the whole binary.
#include "lookupengine.h"
#include "languages.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvi::server;

namespace {

const LookupEngine &engine()
{
    static const LookupEngine instance{LookupSettings{}};
    return instance;
}

struct Row {
    const char *word;
    const char *language;
    const char *lemma;
    const char *partOfSpeech;
    const char *sourceLanguage;
    const char *translationHas; // nullptr: no translation expected
};

class LookupTable : public testing::TestWithParam<Row>
{
};

TEST_P(LookupTable, FillsTheFieldsByTheirRules)
{
    const Row &row = GetParam();
    const auto result = engine().define(row.word, row.language);
    ASSERT_TRUE(result) << row.word;
    EXPECT_EQ(result->word, std::string(row.word).substr(std::string(row.word).find_first_not_of(' '),
                                                         std::string(row.word).find_last_not_of(' ') -
                                                             std::string(row.word).find_first_not_of(' ') + 1));
    EXPECT_EQ(result->lemma, row.lemma);
    EXPECT_EQ(result->partOfSpeech.value_or(""), row.partOfSpeech);
    EXPECT_EQ(result->sourceLanguage, std::optional<std::string>(row.sourceLanguage));
    EXPECT_EQ(result->targetLanguage, std::optional<std::string>(row.language));
    ASSERT_TRUE(result->definition);
    EXPECT_FALSE(result->definition->empty());
    EXPECT_EQ(result->definition->find('"'), std::string::npos) << "examples stay out of the definition";
    ASSERT_TRUE(result->phonetic);
    EXPECT_GT(result->phonetic->size(), 2u);
    EXPECT_EQ(result->phonetic->front(), '/');
    EXPECT_EQ(result->phonetic->back(), '/');
    if (row.translationHas) {
        ASSERT_TRUE(result->translation) << row.word << " into " << row.language;
        EXPECT_NE(result->translation->find(row.translationHas), std::string::npos) << *result->translation;
        EXPECT_LE(std::count(result->translation->begin(), result->translation->end(), ','), 2)
            << "at most three renderings: " << *result->translation;
    } else {
        EXPECT_FALSE(result->translation) << result->translation.value_or("");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, LookupTable,
    testing::Values(
        // Inflections become their lemma; the surface form itself is kept when it is a word of its own.
        Row{"running", "French", "run", "verb", "English", "courir"},
        Row{"mice", "German", "mouse", "noun", "English", "Maus"},
        Row{"went", "Spanish", "go", "verb", "English", "ir"},
        Row{"better", "French", "better", "adjective", "English", "meilleur"},
        Row{"  Houses ", "French", "house", "noun", "English", "maison"},
        // Phrases are looked up as such.
        Row{"give up", "French", "give up", "verb", "English", "abandonner"},
        Row{"gave up", "German", "give up", "verb", "English", "aufgeben"},
        // Function words come from GCIDE.
        Row{"the", "Mongolian", "the", "article", "English", nullptr},
        Row{"of", "Mongolian", "of", "preposition", "English", nullptr},
        // Accents are dropped when only the plain spelling is known.
        Row{"café", "Mongolian", "cafe", "noun", "English", nullptr},
        // A foreign word: its language is recognised and English is the translation.
        Row{"bonjour", "English", "bonjour", "", "French", "good morning"},
        // One language of each dictionary family.
        Row{"water", "French", "water", "noun", "English", "eau"},    // FreeDict
        Row{"water", "German", "water", "noun", "English", "Wasser"}, // Ding
        Row{"water", "Finnish", "water", "noun", "English", "vesi"},  // WikDict
        Row{"water", "Japanese", "water", "noun", "English", "水"},   // WikDict
        Row{"water", "Russian", "water", "noun", "English", "вода"},  // mueller7
        Row{"house", "Spanish", "house", "noun", "English", "casa"},
        // No data for these, and none needed for English itself.
        Row{"water", "Korean", "water", "noun", "English", nullptr},
        Row{"water", "English", "water", "noun", "English", nullptr}),
    [](const testing::TestParamInfo<Row> &info) { return "row" + std::to_string(info.index); });

TEST(Lookup, WordWithNoEntryHasNoResult)
{
    EXPECT_FALSE(engine().define("petrichor", "French"));
    EXPECT_FALSE(engine().define("xqzvvk", "English"));
    EXPECT_FALSE(engine().define("   ", "English"));
}

TEST(Lookup, ExampleComesFromTheSameSenseOrIsAbsent)
{
    const auto house = engine().define("house", "French");
    ASSERT_TRUE(house);
    EXPECT_EQ(house->example, std::optional<std::string>("he has a house on Cape Cod"));
    // WordNet's first sense of "apple" has no example; other senses' examples are not borrowed.
    const auto apple = engine().define("apple", "French");
    ASSERT_TRUE(apple);
    EXPECT_FALSE(apple->example);
}

TEST(Lookup, MnemonicIsTheWrittenOutOriginOrAbsent)
{
    const auto apple = engine().define("apple", "German");
    ASSERT_TRUE(apple);
    EXPECT_EQ(apple->mnemonic, std::optional<std::string>("From Old English appel; compare German \u201CApfel\u201D."));
    const auto mice = engine().define("mice", "German");
    ASSERT_TRUE(mice);
    EXPECT_EQ(mice->mnemonic, std::optional<std::string>("From Old English mous; compare German \u201CMaus\u201D."));
    // GCIDE's "house" origin lost characters in conversion ("AS. h?s"); nothing is made up instead.
    const auto house = engine().define("house", "German");
    ASSERT_TRUE(house);
    EXPECT_FALSE(house->mnemonic) << house->mnemonic.value_or("");
}

TEST(Lookup, ForeignWordIsSpokenInItsOwnVoiceAndTranslatedOnward)
{
    const auto bonjour = engine().define("bonjour", "German");
    ASSERT_TRUE(bonjour);
    EXPECT_EQ(bonjour->sourceLanguage, std::optional<std::string>("French"));
    EXPECT_EQ(bonjour->phonetic, std::optional<std::string>("/bɔ̃ʒˈuʁ/"));
    ASSERT_TRUE(bonjour->translation);
    const auto same = engine().define("bonjour", "French");
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->translation) << "no translation into the word's own language";
}

TEST(Lookup, HostileWordsNeverCrash)
{
    for (const std::string &word : {std::string(10000, 'a'), std::string("\xff\xfe\x00\x01", 4), std::string("a\0b", 3),
                                    std::string("%s%n"), std::string("../../etc/passwd"), std::string(300, ' ') + "x",
                                    std::string("\xe6\xb0\xb4"), std::string("p\xd0\xb0per")}) {
        for (const char *language : {"French", "German", "Japanese", "Russian", "English"})
            (void)engine().define(word, language);
    }
    SUCCEED();
}

TEST(Lookup, MissingDataGivesNoEngineData)
{
    LookupSettings settings;
    settings.dictionaryRoot = "/nonexistent-dictionary-root";
    const LookupEngine empty(settings);
    EXPECT_FALSE(empty.hasData());
    EXPECT_FALSE(empty.define("water", "French"));
}

TEST(Lookup, EveryLanguageWithPackagedDataHasItsDictionary)
{
    std::size_t expected = 0;
    for (const auto &language : supportedLanguages())
        expected += language.family != DictionaryFamily::None ? 1 : 0;
    EXPECT_EQ(engine().translationDictionaryCount(), expected);
}

} // namespace
