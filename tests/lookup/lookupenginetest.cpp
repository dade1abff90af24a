// The field rules of a lookup on a table of words: inflections, phrases,
// function words, a foreign word, a word with no entry, and one language of
// each dictionary family. The engine is built once for the whole binary.
#include "lookupengine.h"
#include "languages.h"
#include "orthography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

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
        // A word of its own, not a regular past of an irregular verb ("bed" is not "be" + "d").
        Row{"bed", "Russian", "bed", "noun", "English", "кровать"},
        // Phrases are looked up as such.
        Row{"give up", "French", "give up", "verb", "English", "abandonner"},
        Row{"gave up", "German", "give up", "verb", "English", "aufgeben"},
        // Function words come from GCIDE.
        Row{"the", "Mongolian", "the", "article", "English", nullptr},
        Row{"of", "Mongolian", "of", "preposition", "English", nullptr},
        // WordNet knows "or" only as Oregon, never tagged in its corpus: the conjunction wins.
        Row{"or", "Mongolian", "or", "conjunction", "English", nullptr},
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

// The renderings a card shows first, and those it never shows, on a table of
// words that each exercise one ranking rule.
struct RankingRow {
    const char *rule;
    const char *word;
    const char *language;
    std::vector<std::string> firstIsOneOf; // of the translation, or of the definition for a foreign word
    std::vector<std::string> neverShown;
};

class RankingRules : public testing::TestWithParam<RankingRow>
{
};

std::vector<std::string> splitList(const std::string &s, const std::string &separator)
{
    std::vector<std::string> out;
    for (std::size_t start = 0;;) {
        const std::size_t end = s.find(separator, start);
        out.push_back(s.substr(start, end - start));
        if (end == std::string::npos)
            return out;
        start = end + separator.size();
    }
}

TEST_P(RankingRules, PutTheCommonWordForTheSenseFirst)
{
    const RankingRow &row = GetParam();
    const auto result = engine().define(row.word, row.language);
    ASSERT_TRUE(result) << row.word;
    const bool foreign = result->sourceLanguage != std::optional<std::string>("English");
    const std::vector<std::string> shown =
        foreign ? splitList(result->definition.value_or(""), "; ") : splitList(result->translation.value_or(""), ", ");
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(std::find(row.firstIsOneOf.begin(), row.firstIsOneOf.end(), shown.front()), row.firstIsOneOf.end())
        << row.rule << ": " << row.word << " -> " << (foreign ? *result->definition : *result->translation);
    for (const auto &never : row.neverShown) {
        for (const auto &s : shown)
            EXPECT_EQ(s.find(never), std::string::npos) << row.rule << ": " << row.word << " shows " << s;
        const std::string explanation = engine().explain(row.word, row.language);
        // A candidate that is never shown is listed as dropped, with the reason.
        if (!foreign && explanation.find(never) != std::string::npos) {
            EXPECT_NE(explanation.find("dropped: " + never), std::string::npos) << explanation;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, RankingRules,
    testing::Values(
        // A foreign word is defined by its common meaning, not the dictionary's first article.
        RankingRow{"foreign common meaning", "Haus", "English", {"house"}, {"establishment", "institution"}},
        RankingRow{"foreign verb listed with its object", "kaufen", "English", {"buy"}, {"sth"}},
        // Dutch->English lists "heat, glow, passion" before "fire, flame"; English->Dutch
        // with the pivot languages renders "fire" as "vuur" first.
        RankingRow{"foreign common meaning through the pivots", "vuur", "English", {"fire"}, {}},
        RankingRow{"foreign common meaning through the pivots", "kamer", "English", {"room"}, {}},
        RankingRow{"Japanese word", "\u72AC", "English", {"dog"}, {}},
        // JMdict names "come" in "いらっしゃる" only as respectful language.
        RankingRow{"plain word before the honorific", "come", "Japanese", {"\u6765\u308B", "\u304F\u308B"}, {}},
        // A Chinese-only form is never a Japanese rendering.
        RankingRow{"Japanese script", "apple", "Japanese", {"\u6797\u6A8E", "\u308A\u3093\u3054"}, {"\u82F9\u679C"}},
        RankingRow{"part of speech", "water", "French", {"eau"}, {}},
        RankingRow{"register label", "woman", "German", {"Frau"}, {}},
        RankingRow{"abbreviation", "language", "German", {"Sprache"}, {"Spr."}},
        RankingRow{"imperative", "forget", "German", {"vergessen"}, {"vergiss!"}},
        // English->Spanish has no "week"; German->Spanish agrees with the German rendering.
        RankingRow{"German pivot", "week", "Spanish", {"semana"}, {}},
        // Spanish->English read backwards has renderings English->Spanish lacks.
        RankingRow{"reverse dictionary", "week", "Dutch", {"week"}, {}},
        RankingRow{"sense of the definition", "apple", "German", {"Apfel"}, {}},
        // Pre-reform and ligature spellings are not today's orthography.
        RankingRow{"orthography", "often", "Portuguese", {"amiúde", "frequentemente"}, {"freqüentemente"}},
        RankingRow{"ligature", "always", "Dutch", {"altijd"}, {"\u0133"}},
        // English->Dutch writes "r\u0133k", Dutch->English "rijk": one word, with the evidence of both.
        RankingRow{"one spelling across dictionaries", "rich", "Dutch", {"rijk"}, {}},
        // English->Dutch lists "dikwijls, gedurig, menigmaal, vaak": alphabetical order is no ranking.
        RankingRow{"alphabetical listing", "often", "Dutch", {"vaak", "dikwijls"}, {}},
        // Swedish->German knows "s\u00F6mn" as a noun and "sova" as the verb.
        RankingRow{"word class through German", "sleep", "Swedish", {"sova"}, {}},
        RankingRow{"adverb form", "quickly", "Swedish", {"fort", "snabbt"}, {}},
        RankingRow{"adverb form", "slowly", "Spanish", {"lentamente"}, {}},
        RankingRow{"adverb form", "together", "Japanese", {"\u4E00\u7DD2\u306B"}, {}},
        RankingRow{"Dutch infinitive", "sleep", "Dutch", {"slapen"}, {}},
        // Ding's "verstehen" article lists "understand" among its synonyms: the card's sense is sight.
        RankingRow{"article of another sense", "see", "German", {"sehen"}, {}},
        // English->Dutch lists "paard, ros" and "aardrijk, wereld"; Wiktionary's
        // Finnish tables put the everyday word first.
        RankingRow{"Wiktionary through Finnish", "horse", "Dutch", {"paard"}, {}},
        RankingRow{"Wiktionary through Finnish", "world", "Dutch", {"wereld"}, {}},
        // No installed Italian dictionary has "eye"; Finnish "silmä" does.
        RankingRow{"Wiktionary fills a gap", "eye", "Italian", {"occhio"}, {}},
        // mueller7 gives "1) буква ... 3) письмо"; German "Brief" and French "lettre" both say "письмо".
        RankingRow{"later sense confirmed twice", "letter", "Russian", {"письмо"}, {}}),
    [](const testing::TestParamInfo<RankingRow> &info) { return "row" + std::to_string(info.index); });

struct OrthographyRow {
    const char *rendering;
    const char *language;
    const char *reason; // empty: fits
};

class Orthography : public testing::TestWithParam<OrthographyRow>
{
};

TEST_P(Orthography, KeepsOnlyTheLanguagesOwnWriting)
{
    const auto &row = GetParam();
    std::string reason;
    const bool fits = fitsOrthography(row.rendering, row.language, reason);
    EXPECT_EQ(fits, std::string(row.reason).empty()) << row.rendering << " in " << row.language;
    EXPECT_EQ(reason, row.reason) << row.rendering;
}

INSTANTIATE_TEST_SUITE_P(
    Renderings, Orthography,
    testing::Values(OrthographyRow{"maison", "French", ""}, OrthographyRow{"garçon d'honneur", "French", ""},
                    OrthographyRow{"вода", "French", "script"}, OrthographyRow{"Straße", "German", ""},
                    OrthographyRow{"ação", "Spanish", "orthography"}, OrthographyRow{"niño", "Spanish", ""},
                    OrthographyRow{"freqüentemente", "Portuguese", "orthography"},
                    OrthographyRow{"вода", "Russian", ""}, OrthographyRow{"ёлка", "Russian", ""},
                    OrthographyRow{"їжа", "Russian", "orthography"}, OrthographyRow{"voda", "Russian", "script"},
                    OrthographyRow{"\u308A\u3093\u3054", "Japanese", ""},
                    OrthographyRow{"T\u30B7\u30E3\u30C4", "Japanese", ""},
                    OrthographyRow{"\u6797\u6A8E", "Japanese", ""},
                    // Simplified Chinese: outside the Japanese standard character set.
                    OrthographyRow{"\u8BF4\u8BDD", "Japanese", "Chinese form"},
                    OrthographyRow{"\uC0AC\uACFC", "Japanese", "script"},
                    OrthographyRow{"\xff\xfe", "French", "script"}, OrthographyRow{"anything", "Klingon", ""}),
    [](const testing::TestParamInfo<OrthographyRow> &info) { return "row" + std::to_string(info.index); });

TEST(Orthography, WritesLigaturesOut)
{
    EXPECT_EQ(normalizeOrthography("t\u0133d"), "tijd");
    EXPECT_EQ(normalizeOrthography("\u0132sland"), "IJsland");
    EXPECT_EQ(normalizeOrthography("maison"), "maison");
}

TEST(Lookup, ExplainsTheChoiceWithScoredCandidates)
{
    const std::string haus = engine().explain("Haus", "English");
    const std::size_t house = haus.find("1. Haus: house");
    const std::size_t administrative = haus.find("establishment");
    ASSERT_NE(house, std::string::npos) << haus;
    ASSERT_NE(administrative, std::string::npos) << haus;
    EXPECT_LT(house, administrative);
    EXPECT_NE(haus.find("its English word translates back to it +4.00"), std::string::npos) << haus;

    const std::string forget = engine().explain("forget", "German");
    EXPECT_NE(forget.find("1. vergessen"), std::string::npos) << forget;
    EXPECT_NE(forget.find("part of speech +5.00"), std::string::npos) << forget;
    EXPECT_NE(forget.find("dropped: vergiss! (imperative)"), std::string::npos) << forget;
    EXPECT_NE(forget.find("translation: vergessen"), std::string::npos) << forget;

    EXPECT_EQ(engine().explain("petrichor", "French"), "word: \"petrichor\" into French\nno entry in any dictionary\n");
}

// The packages that only sharpen the ranking (Japanese->English, the
// Finnish pairs, the German->X pairs, French->Russian) may be missing: lookups still work.
TEST(Lookup, WorksWithoutTheOptionalDictionaries)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("quorvi-dictionaries-" + std::to_string(::getpid()));
    fs::create_directories(root / "dictd");
    fs::create_directory_symlink("/usr/share/wordnet", root / "wordnet");
    for (const auto &file : fs::directory_iterator("/usr/share/dictd")) {
        const std::string name = file.path().filename().string();
        const bool optional = name.rfind("freedict-jpn-eng", 0) == 0 || name.rfind("freedict-fin-", 0) == 0 ||
                              name.rfind("freedict-swe-deu", 0) == 0 || name.rfind("freedict-fra-rus", 0) == 0 ||
                              (name.rfind("freedict-deu-", 0) == 0 && name.rfind("freedict-deu-eng", 0) != 0);
        if (!optional)
            fs::create_symlink(file.path(), root / "dictd" / name);
    }
    LookupSettings settings;
    settings.dictionaryRoot = root.string();
    {
        const LookupEngine lean(settings);
        // Without JMdict's forms the simplified-Chinese check is what is left; the common form still leads.
        const auto apple = lean.define("apple", "Japanese");
        ASSERT_TRUE(apple && apple->translation);
        EXPECT_EQ(splitList(*apple->translation, ", ").front(), "\u6797\u6A8E") << *apple->translation;
        const auto week = lean.define("week", "Spanish");
        ASSERT_TRUE(week);
        EXPECT_FALSE(week->translation) << "English->Spanish alone has no week";
        const auto house = lean.define("house", "French");
        ASSERT_TRUE(house && house->translation);
        EXPECT_EQ(splitList(*house->translation, ", ").front(), "maison");
        const auto haus = lean.define("Haus", "English");
        ASSERT_TRUE(haus);
        EXPECT_EQ(splitList(*haus->definition, "; ").front(), "house");
        EXPECT_FALSE(lean.define("\u72AC", "English")) << "no Japanese->English dictionary";
        const auto sleep = lean.define("sleep", "Swedish");
        ASSERT_TRUE(sleep && sleep->translation) << "no Swedish->German dictionary";
        const auto letter = lean.define("letter", "Russian");
        ASSERT_TRUE(letter && letter->translation) << "no Wiktionary pairs into Russian";
        const auto eye = lean.define("eye", "Italian");
        ASSERT_TRUE(eye);
        EXPECT_FALSE(eye->translation) << "the Italian pairs alone have no eye";
    }
    fs::remove_all(root);
}

// Answers asked again come from memory: the same as computed, for any
// number of entries kept (here two, so the generations turn over), and on
// many threads at once.
TEST(Lookup, RemembersAnswersWithoutChangingThem)
{
    LookupSettings fresh;
    fresh.answerCacheEntries = 0;
    const LookupEngine computing(fresh);
    LookupSettings small;
    small.answerCacheEntries = 2;
    const LookupEngine remembering(small);
    const std::vector<std::pair<std::string, std::string>> asks = {
        {"water", "French"},   {"Haus", "English"}, {"water", "German"}, {"petrichor", "French"}, {"water", "French"},
        {" Houses", "French"}, {"Haus", "English"}, {"water", "German"}, {"petrichor", "French"}, {"houses", "French"}};
    const auto same = [](const std::optional<DefinitionResult> &a, const std::optional<DefinitionResult> &b) {
        if (!a || !b)
            return !a && !b;
        return a->word == b->word && a->translation == b->translation && a->definition == b->definition &&
               a->example == b->example && a->phonetic == b->phonetic && a->targetLanguage == b->targetLanguage;
    };
    for (int round = 0; round < 2; ++round)
        for (const auto &[word, language] : asks)
            EXPECT_TRUE(same(remembering.define(word, language), computing.define(word, language)))
                << word << " into " << language;
    // The word as asked is echoed, not the form first asked.
    EXPECT_EQ(remembering.define("houses", "French")->word, "houses");
    EXPECT_EQ(remembering.define(" Houses", "French")->word, "Houses");

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const auto &[word, language] = asks[static_cast<std::size_t>(t + i) % asks.size()];
                if (!same(remembering.define(word, language), computing.define(word, language)))
                    ++wrong;
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

bool sameAnswer(const std::optional<DefinitionResult> &a, const std::optional<DefinitionResult> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->word == b->word && a->sourceLanguage == b->sourceLanguage && a->targetLanguage == b->targetLanguage &&
           a->phonetic == b->phonetic && a->partOfSpeech == b->partOfSpeech && a->definition == b->definition &&
           a->translation == b->translation && a->example == b->example && a->mnemonic == b->mnemonic &&
           a->lemma == b->lemma && a->senseSynonyms == b->senseSynonyms;
}

// The headword table built with the lookup cache gives the answers the engine
// computes without it, in every dictionary family and through every pivot;
// it is made again when a dictionary changes or the file is damaged.
TEST(Lookup, PrecomputedAnswersAreTheComputedOnes)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("quorvi-precomputed-" + std::to_string(::getpid()));
    fs::create_directories(root / "dictionaries" / "dictd");
    fs::create_directories(root / "dictionaries" / "wordnet");
    fs::create_directories(root / "cache");
    for (const char *directory : {"wordnet", "dictd"})
        for (const auto &file : fs::directory_iterator(fs::path("/usr/share") / directory))
            fs::create_symlink(file.path(), root / "dictionaries" / directory / file.path().filename());
    LookupSettings settings;
    settings.dictionaryRoot = (root / "dictionaries").string();
    settings.cacheDir = (root / "cache").string();
    settings.answerCacheEntries = 0;
    const auto stateOf = [&] {
        const LookupEngine engine(settings);
        return engine.precomputedHeadwords();
    };
    {
        const LookupEngine precomputed(settings);
        const auto built = precomputed.precomputedHeadwords();
        ASSERT_EQ(built.state, PrecomputedHeadwords::State::Built) << built.reason;
        EXPECT_EQ(built.reason, "missing");
        EXPECT_GT(built.entries, 140000u) << "every WordNet headword";
        const std::vector<std::string> languages = {"French",     "German",  "Spanish", "Italian",
                                                    "Portuguese", "Dutch",   "Swedish", "Russian",
                                                    "Japanese",   "Finnish", "English", "Mongolian"};
        // Headwords common and rare (their renderings kept), inflected forms and function
        // words (computed as before), a foreign word.
        const std::vector<std::string> words = {"water",   "house", "Houses",  "  give   up ", "see",   "letter",
                                                "often",   "the",   "bonjour", "petrichor",    "dry",   "running",
                                                "mice",    "café",  "Haus",    "a cappella",   "xyzzy", "bridge",
                                                "whisper", "sword", "kettle"};
        for (const auto &word : words)
            for (const auto &language : languages)
                EXPECT_TRUE(sameAnswer(precomputed.define(word, language), engine().define(word, language)))
                    << word << " into " << language;
    }
    EXPECT_EQ(stateOf().state, PrecomputedHeadwords::State::Loaded);

    // The checks on the file use fewer dictionaries, whose table is quicker to make.
    fs::remove_all(root / "cache");
    fs::remove_all(root / "dictionaries" / "dictd");
    fs::create_directories(root / "cache");
    fs::create_directories(root / "dictionaries" / "dictd");
    for (const auto &file : fs::directory_iterator("/usr/share/dictd")) {
        const std::string name = file.path().filename().string();
        if (name.starts_with("gcide.") || name.starts_with("freedict-eng-fra."))
            fs::create_symlink(file.path(), root / "dictionaries" / "dictd" / name);
    }
    ASSERT_EQ(stateOf().state, PrecomputedHeadwords::State::Built);
    EXPECT_EQ(stateOf().state, PrecomputedHeadwords::State::Loaded);
    const fs::path table = root / "cache" / "headwords";
    {
        std::fstream file(table, std::ios::in | std::ios::out | std::ios::binary);
        const auto middle = static_cast<std::streamoff>(fs::file_size(table) / 2);
        char byte = 0;
        file.seekg(middle);
        file.get(byte);
        file.seekp(middle);
        file.put(static_cast<char>(byte ^ 0x5A));
    }
    auto state = stateOf();
    EXPECT_EQ(state.state, PrecomputedHeadwords::State::Built);
    EXPECT_EQ(state.reason, "checksum mismatch");
    EXPECT_EQ(stateOf().state, PrecomputedHeadwords::State::Loaded);

    // A package upgrade: the same name, other contents.
    const fs::path changed = root / "dictionaries" / "dictd" / "gcide.index";
    fs::remove(changed);
    fs::copy_file("/usr/share/dictd/gcide.index", changed);
    state = stateOf();
    EXPECT_EQ(state.state, PrecomputedHeadwords::State::Built);
    EXPECT_EQ(state.reason, "made from other dictionaries");
    fs::remove_all(root);
}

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
    // Neither WordNet's first sense of "apple" nor GCIDE's sense of the fruit has an
    // example; other senses' examples are not borrowed.
    const auto apple = engine().define("apple", "French");
    ASSERT_TRUE(apple);
    EXPECT_FALSE(apple->example) << apple->example.value_or("");
    // WordNet's sense of "window" has none either; GCIDE quotes one for the same sense.
    const auto window = engine().define("window", "French");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->example, std::optional<std::string>("I leaped from the window of the citadel."));
    // A function word's phrases are examples, not part of its definition; a quotation comes first.
    const auto orWord = engine().define("or", "French");
    ASSERT_TRUE(orWord && orWord->definition);
    EXPECT_EQ(orWord->definition->find("; as,"), std::string::npos) << *orWord->definition;
    EXPECT_EQ(orWord->example,
              std::optional<std::string>(
                  "If man's convenience, health, Or safety interfere, his rights and claims Are paramount."));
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
