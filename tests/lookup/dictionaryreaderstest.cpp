// The readers under the lookup engine: text helpers, sorted indexes with
// each file's collation, dictzip random access, GCIDE articles and origins,
// WordNet morphology. Real files come from the installed packages; damaged
// ones are written to a temporary directory.
#include "dictddictionary.h"
#include "dictzipfile.h"
#include "gcide.h"
#include "mappedfile.h"
#include "reversedictionary.h"
#include "sortedindex.h"
#include "textutil.h"
#include "wordnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace quorvi::server;

namespace {

// Ends in a slash, so file names are appended directly.
const std::string kDictd = "/usr/share/dictd/";

// A directory of its own for one test, removed with its contents when the object goes out of
// scope. The tests declare it before the readers that use it, so those are destroyed first and
// have let go of their files by the time the directory is deleted.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and afterwards
        // the pattern holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvi-lookup-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// The stream is a temporary that closes at the end of the statement, so the bytes are flushed
// before a reader opens the file. Existing content is replaced, which lets a test reuse one path
// for several damaged versions.
void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Text, NormalisesCaseSpacesAndAccents)
{
    // The no-break space counts as white space and folds together with its neighbours into one
    // plain space.
    EXPECT_EQ(text::normalizeSpaces("  give \t\u00a0 up \n"), "give up");
    EXPECT_EQ(text::toLower("ÉCOLE Straße ВОДА Ÿ"), "école straße вода ÿ");
    EXPECT_EQ(text::stripAccents("café naïve Łódź"), "cafe naive Lodz");
    // The second letter is the Cyrillic one that looks like a Latin "a". Words wholly in one
    // script pass, and accents, hyphens, spaces and digits do not count as another script.
    EXPECT_TRUE(text::mixesScripts("p\u0430per"));
    EXPECT_FALSE(text::mixesScripts("вода"));
    EXPECT_FALSE(text::mixesScripts("café-au-lait 2"));
    EXPECT_FALSE(text::isValidUtf8("\xC0\x80"));         // overlong
    EXPECT_FALSE(text::isValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(text::isValidUtf8("\xF4\x90\x80\x80")); // beyond U+10FFFF
    // Counts characters, not bytes: these three take nine bytes in UTF-8.
    EXPECT_EQ(text::codePointCount("水みず"), 3u);
    // Matches whole words only, so "house" is not found at the start of "household".
    EXPECT_TRUE(text::containsWord("he has a house", "house"));
    EXPECT_FALSE(text::containsWord("a household", "house"));
}

TEST(DictdNumbers, DecodeBase64DigitsAndRejectOthers)
{
    // Each digit carries six bits with the most significant first: "BA" is 1 * 64 + 0 = 64. The
    // long run of A's would have the value zero, yet it is refused, so the number of digits is
    // limited as well as their kind.
    EXPECT_EQ(decodeDictdNumber("A"), 0u);
    EXPECT_EQ(decodeDictdNumber("BA"), 64u);
    EXPECT_EQ(decodeDictdNumber("/"), 63u);
    EXPECT_FALSE(decodeDictdNumber(""));
    EXPECT_FALSE(decodeDictdNumber("A-B"));
    EXPECT_FALSE(decodeDictdNumber("AAAAAAAAAAAAAAAAA"));
}

// A binary search is only right when the comparator matches the file's order.
TEST(SortedIndex, EveryInstalledIndexIsSortedUnderItsCollation)
{
    // One index file with the character that ends its key and the order it is expected to follow.
    struct Case {
        std::string path;
        char separator;
        Collation collation;
    };
    const std::vector<Case> cases = {
        {kDictd + "gcide.index", '\t', Collation::DictdFolded},
        {kDictd + "freedict-eng-deu.index", '\t', Collation::Bytewise},
        {kDictd + "freedict-fra-eng.index", '\t', Collation::Bytewise},
        {kDictd + "mueller7.index", '\t', Collation::Bytewise},
        {"/usr/share/wordnet/index.noun", ' ', Collation::Bytewise},
        {"/usr/share/wordnet/index.sense", '%', Collation::Bytewise},
    };
    for (const auto &c : cases) {
        SortedIndex index(c.path, c.separator, c.collation);
        ASSERT_TRUE(index.isOpen()) << c.path;
        std::string previous;
        std::size_t disorders = 0;
        std::size_t lines = 0;
        // Blank lines, lines that open with a space (WordNet's licence text) and dictd's own
        // database entries are passed over, since they are not headwords and need not follow the
        // order.
        index.forEachLine([&](std::string_view line) {
            const std::string_view key = index.keyOf(line);
            if (line.empty() || line[0] == ' ' || text::startsWith(key, "00-database") ||
                text::startsWith(key, "00database"))
                return;
            // The count guards the first comparison, when there is no previous key yet. Equal
            // neighbours are in order, because a headword may have several entries; only a key
            // that sorts before its predecessor counts as a disorder.
            if (lines++ > 0 && index.compareKeys(previous, key) > 0)
                ++disorders;
            // Copied into a string so that the key outlasts the line handed to this call.
            previous = std::string(key);
        });
        EXPECT_EQ(disorders, 0u) << c.path;
        // Without this floor an index whose lines were all skipped would pass with no disorder
        // found.
        EXPECT_GT(lines, 1000u) << c.path;
    }
}

TEST(SortedIndex, FindsEveryEntryOfAHeadwordAndNothingForAbsentOnes)
{
    SortedIndex gcide(kDictd + "gcide.index", '\t', Collation::DictdFolded);
    // "Apple" is a noun and a verb: two articles; folded order also finds "apple".
    EXPECT_EQ(gcide.find("apple").size(), 2u);
    EXPECT_TRUE(gcide.find("zzzzqqq").empty());
    // An empty key finds nothing; it must not act as a prefix that matches each line.
    EXPECT_TRUE(gcide.find("").empty());
    SortedIndex deu(kDictd + "freedict-eng-deu.index", '\t', Collation::Bytewise);
    EXPECT_GE(deu.find("mouse").size(), 4u);
    EXPECT_FALSE(deu.findFirst("aardvark").empty());
}

TEST(SortedIndex, SurvivesDamagedFiles)
{
    TempDir dir;
    // In turn: nothing, only line ends, no separator, keys out of order, only separators, a NUL
    // inside a key, and a last line without its line end. The NUL case passes its length of 7,
    // since the literal would otherwise be cut at the NUL.
    const std::vector<std::string> contents = {"",
                                               "\n\n\n",
                                               "no separators at all",
                                               "b\t1\t2\na\t3\t4\n",
                                               std::string(5000, '\t'),
                                               std::string("x\0y\tA\tB", 7),
                                               "zz\tA\tB"};
    // The same path is rewritten each time round, which works because the index is destroyed at
    // the end of the body, before the next write.
    for (const auto &content : contents) {
        writeFile(dir.path() + "/bad.index", content);
        SortedIndex index(dir.path() + "/bad.index", '\t', Collation::DictdFolded);
        for (const char *key : {"a", "b", "zz", "\t", "x"})
            (void)index.find(key);
    }
    // Relies on the loop having left its last content in the file: one entry with no line end
    // after it, which still has to be found.
    EXPECT_TRUE(SortedIndex(dir.path() + "/bad.index", '\t', Collation::Bytewise).find("zz").size() == 1u);
    EXPECT_FALSE(SortedIndex(dir.path() + "/missing.index", '\t', Collation::Bytewise).isOpen());
}

TEST(Dictzip, RandomReadsMatchTheInflatedFile)
{
    TempDir dir;
    DictzipFile file(kDictd + "freedict-fra-eng.dict.dz");
    ASSERT_TRUE(file.isOpen());
    const std::string inflated = dir.path() + "/fra-eng.dict";
    // The inflated copy serves as the reference: each random read is compared with the same range
    // cut from it.
    ASSERT_TRUE(file.decompressTo(inflated));
    const std::string whole = readFile(inflated);
    ASSERT_EQ(whole.size(), file.uncompressedSize());
    // The fixed seed gives the same reads on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        const std::uint64_t offset = random() % whole.size();
        // Cut to what is left after the offset, so each request is valid and must succeed. Dictzip
        // chunks are smaller than 64 KiB, so lengths of up to 149999 bytes also exercise reads
        // that cross several chunk borders.
        const std::uint64_t length = std::min<std::uint64_t>(random() % 150000, whole.size() - offset);
        const auto part = file.read(offset, length);
        ASSERT_TRUE(part) << offset << "+" << length;
        ASSERT_EQ(*part, whole.substr(offset, length));
    }
    // Reading a byte from the very end is refused rather than answered with an empty string.
    EXPECT_FALSE(file.read(whole.size(), 1));
    // Offset plus length wraps round to 0 here, so a range check that simply added the two would
    // let it through.
    EXPECT_FALSE(file.read(1, UINT64_MAX));
}

TEST(Dictzip, DamagedFilesAreRefusedOrReadAsNothing)
{
    TempDir dir;
    const std::string original = readFile(kDictd + "freedict-fra-eng.dict.dz");
    ASSERT_GT(original.size(), 1000u);
    const std::string path = dir.path() + "/bad.dict.dz";
    // Only the first 30 bytes remain, far less than the header promises to follow.
    writeFile(path, original.substr(0, 30));
    EXPECT_FALSE(DictzipFile(path).isOpen());
    writeFile(path, "plain text, not gzip at all");
    EXPECT_FALSE(DictzipFile(path).isOpen());
    std::string corrupt = original;
    // Only a stretch in the middle is altered, and the first 200 bytes stay as they were, so the
    // file still begins like a real one.
    for (std::size_t i = 200; i < 600; ++i)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    writeFile(path, corrupt);
    DictzipFile damaged(path);
    // Whether the damage shows at opening or only when a chunk is inflated is left open. The
    // results are thrown away, as the point is that the reads return.
    if (damaged.isOpen()) {
        for (std::uint64_t offset : {0ull, 100ull, 60000ull})
            (void)damaged.read(offset, 5000);
    }
    std::string header = original;
    header[12] = '\xFF'; // extra field length far beyond the file
    header[13] = '\xFF';
    writeFile(path, header);
    (void)DictzipFile(path).read(0, 10);
}

// Opens the same dictionary twice, once reading the compressed file directly and once with a cache
// directory in which an inflated copy is made. Both must give the same articles in the same order.
TEST(DictdDictionary, CachedAndCompressedReadsAgree)
{
    TempDir dir;
    DictdDictionary direct(kDictd + "freedict-fra-eng", Collation::Bytewise);
    DictdDictionary cached(kDictd + "freedict-fra-eng", Collation::Bytewise, dir.path());
    ASSERT_TRUE(direct.isOpen());
    ASSERT_TRUE(cached.usesCache());
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/freedict-fra-eng.dict"));
    for (const char *word : {"bonjour", "eau", "maison", "courir"}) {
        const auto a = direct.lookup(word);
        const auto b = cached.lookup(word);
        ASSERT_FALSE(a.empty()) << word;
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(a[i].text, b[i].text);
    }
    EXPECT_NE(direct.lookup("bonjour")[0].text.find("good morning"), std::string::npos);
    // A second start finds the cache already made.
    DictdDictionary again(kDictd + "freedict-fra-eng", Collation::Bytewise, dir.path());
    // The cache directory already holds the inflated file at this point, and the dictionary must
    // use it just as it did when it was new.
    EXPECT_TRUE(again.usesCache());
}

TEST(DictdDictionary, BadOffsetsInTheIndexAreSkipped)
{
    TempDir dir;
    writeFile(dir.path() + "/x.dict", "hello world");
    // Each line is key, offset, length in dictd digits. "a" is offset 0 and length 5, which gives
    // "hello" from the 11-byte file. "b" starts past the end, "c" has a length that is not a
    // number, and "d" starts at 5 but runs 6657625 bytes on.
    writeFile(dir.path() + "/x.index", "a\tA\tF\nb\tZZZZZZ\tB\nc\tA\t!!\nd\tF\tZZZZ\n");
    DictdDictionary dict(dir.path() + "/x", Collation::Bytewise);
    ASSERT_TRUE(dict.isOpen());
    ASSERT_EQ(dict.lookup("a").size(), 1u);
    EXPECT_EQ(dict.lookup("a")[0].text, "hello");
    // A bad entry costs only its own result; the good one in the same index stays usable.
    EXPECT_TRUE(dict.lookup("b").empty());
    EXPECT_TRUE(dict.lookup("c").empty());
    EXPECT_TRUE(dict.lookup("d").empty());
}

// Kibibytes of file-backed memory now resident in this process, as Linux reports them. The label
// is 8 characters long, so substr(8) leaves the padded number, and stol skips the padding and
// stops at the unit. Gives -1 when the line is absent.
long rssFileKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssFile:", 0) == 0)
            return std::stol(line.substr(8));
    return -1;
}

// A whole pass over a mapped file leaves its pages resident until they are
// handed back; handed back, the file still reads the same.
TEST(MappedFile, HandsItsPagesBackAndStillReads)
{
    TempDir dir;
    const std::string path = dir.path() + "/pages";
    // 8 MiB is large enough to stand out from the other file pages of the process, such as
    // libraries, that come and go between measurements.
    std::string bytes(8 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    // The pattern repeats every 26 bytes, which does not divide a page size, so neighbouring pages
    // differ and a page read from the wrong place would show in the comparison.
    writeFile(path, bytes);
    const MappedFile file(path);
    ASSERT_EQ(file.size(), bytes.size());
    const long before = rssFileKib();
    // The comparison is what loads the pages: it touches the whole mapping between the two
    // measurements.
    ASSERT_EQ(file.view(), bytes);
    const long read = rssFileKib();
    // 6 of the 8 MiB are asked for, not all, to leave room for pages the kernel loads or drops on
    // its own.
    EXPECT_GT(read - before, 6 * 1024) << "every page was read";
    MappedFile::releaseResidentPages();
    EXPECT_LT(rssFileKib(), read - 6 * 1024);
    // The mapping itself stays valid after the release; touching it loads the pages from the file
    // again.
    EXPECT_EQ(file.view(), bytes);
    // A moved mapping is still the one handed back.
    MappedFile moved(path);
    MappedFile target = std::move(moved);
    ASSERT_EQ(target.view(), bytes);
    const long again = rssFileKib();
    MappedFile::releaseResidentPages();
    EXPECT_LT(rssFileKib(), again - 6 * 1024);
}

TEST(Gcide, MarkupIsConverted)
{
    // Bracketed codes become single letters, so [ae] gives "æ" and [=e] gives "ē", while braces
    // are dropped and their content kept. A bracket that is not a known code, such as [Obs.], is
    // ordinary text and stays.
    EXPECT_EQ(cleanGcideMarkup("AS. [ae]ppel, G. {Apfel}, [eth][=e]"), "AS. æppel, G. Apfel, ðē");
    EXPECT_EQ(cleanGcideMarkup("[Obs.] stays"), "[Obs.] stays");
}

TEST(Gcide, ArticlesGivePartOfSpeechFirstSenseAndOrigin)
{
    Gcide gcide(kDictd + "gcide", {});
    ASSERT_TRUE(gcide.isOpen());
    const auto apple = gcide.articles("apple");
    ASSERT_FALSE(apple.empty());
    EXPECT_EQ(apple[0].partOfSpeech, "noun");
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // article's text is not pinned down.
    EXPECT_EQ(apple[0].definition.rfind("The fleshy pome or fruit", 0), 0u) << apple[0].definition;
    EXPECT_EQ(apple[0].etymology.rfind("OE. appel", 0), 0u) << apple[0].etymology;
    // "The" opens with an obsolete cross-reference; the article proper follows.
    const auto the = gcide.articles("The");
    // Needed before the second article is looked at below.
    ASSERT_GE(the.size(), 2u);
    // An article without a definition is still returned, so callers have to expect empty ones and
    // look further.
    EXPECT_TRUE(the[0].definition.empty());
    EXPECT_EQ(the[1].partOfSpeech, "article");
    EXPECT_EQ(the[1].definition, "A word placed before nouns to limit or individualize their meaning.");
    // The index sends "better" to the article of "Good", which is not about "better".
    for (const auto &article : gcide.articles("better"))
        EXPECT_EQ(text::toLower(article.headword), "better");
}

TEST(Gcide, OriginsAreWrittenOutOrLeftOut)
{
    // The flag says whether the word is a noun, which matters because German nouns take a capital.
    // No expected value means that no origin sentence is made at all.
    struct Case {
        std::string etymology;
        bool noun;
        std::optional<std::string> expected;
    };
    // In the first row the first form after "OE." is used, the other spellings and the Old English
    // in "AS." are passed over, and the German form is picked out of several relatives: "apfel"
    // becomes "Apfel" for the noun, while "gehn" stays lower case for the verb. In the third row
    // "fr. L." extends the chain with a second "from".
    const std::vector<Case> cases = {
        {"OE. appel, eppel, AS. æppel, æpl; akin to Fries. & D. appel, OHG, aphul, G. apfel, Icel. epli", true,
         "From Old English appel; compare German \u201CApfel\u201D."},
        {"OE. gan, gon, AS. gān, akin to D. gaan, G. gehn", false,
         "From Old English gan; compare German \u201Cgehn\u201D."},
        {"F. chaise, fr. L. cathedra", true, "From French chaise, from Latin cathedra."},
        {"L. aqua", true, "From Latin aqua."},
        {"AS. h?s; akin to G. haus", true, std::nullopt}, // lost character
        {"OE. sl[=ae]p", true, std::nullopt},             // raw markup
        {"See Foo.", true, std::nullopt},                 // no language, no form
        {"Cf. G. hund", true, std::nullopt},              // a comparison is not an origin
        {"Of uncertain origin", true, std::nullopt},
        {"", true, std::nullopt},
    };
    // Comparing the optionals covers both outcomes at once: a sentence where none is expected
    // fails just like a wrong sentence.
    for (const auto &c : cases)
        EXPECT_EQ(etymologyToMnemonic(c.etymology, c.noun), c.expected) << c.etymology;
}

TEST(WordNet, MorphologyFindsTheLemmaAReaderMeans)
{
    WordNet wordNet("/usr/share/wordnet");
    ASSERT_TRUE(wordNet.isOpen());
    // The surface is what a reader meets in a text; the lemma is spelt as WordNet spells it, with
    // underscores for spaces.
    struct Case {
        const char *surface;
        const char *lemma;
        WordClass wordClass;
    };
    // Covers irregular forms (mice, went), regular endings (boxes, studies), and phrases inflected
    // in the first word (gave up) or the last (ice creams). Some have more than one possible
    // answer: "better" stays itself instead of becoming "good", and "saw" is taken as a form of
    // "see", not as the tool.
    const std::vector<Case> cases = {
        {"running", "run", WordClass::Verb},     {"mice", "mouse", WordClass::Noun},
        {"went", "go", WordClass::Verb},         {"better", "better", WordClass::Adjective},
        {"geese", "goose", WordClass::Noun},     {"boxes", "box", WordClass::Noun},
        {"studies", "study", WordClass::Noun},   {"biggest", "big", WordClass::Adjective},
        {"gave up", "give_up", WordClass::Verb}, {"ice creams", "ice_cream", WordClass::Noun},
        {"water", "water", WordClass::Noun},     {"quickly", "quickly", WordClass::Adverb},
        {"saw", "see", WordClass::Verb},         {"children", "child", WordClass::Noun},
    };
    for (const auto &c : cases) {
        const auto best = wordNet.bestLemma(c.surface);
        ASSERT_TRUE(best) << c.surface;
        EXPECT_EQ(best->lemma, c.lemma) << c.surface;
        EXPECT_EQ(best->wordClass, c.wordClass) << c.surface;
    }
    // No lemma is offered for a word this WordNet does not have, nor for "the", as WordNet holds
    // only nouns, verbs, adjectives and adverbs.
    EXPECT_FALSE(wordNet.bestLemma("petrichor"));
    EXPECT_FALSE(wordNet.bestLemma("the"));
    EXPECT_FALSE(WordNet("/nonexistent").isOpen());
}

TEST(WordNet, FirstSenseSplitsGlossFromItsOwnExamples)
{
    WordNet wordNet("/usr/share/wordnet");
    const auto house = wordNet.firstSense("house", WordClass::Noun);
    ASSERT_TRUE(house);
    // WordNet keeps definition and quoted examples together in one gloss; here they must come
    // apart, the examples without their quotation marks.
    EXPECT_EQ(house->definition, "a dwelling that serves as living quarters for one or more families");
    ASSERT_FALSE(house->examples.empty());
    EXPECT_EQ(house->examples[0], "he has a house on Cape Cod");
    const auto apple = wordNet.firstSense("apple", WordClass::Noun);
    ASSERT_TRUE(apple);
    // A sense without examples is still a sense: the list is empty, but the result is present.
    EXPECT_TRUE(apple->examples.empty());
}

// What a rendering of another sense is known by: "weep" is "cry" shedding
// tears, not "cry" as a shout; the first sense's own words are never among them.
TEST(WordNet, OtherSensesWordsLeaveOutTheFirstSense)
{
    WordNet wordNet("/usr/share/wordnet");
    const auto contains = [](const std::vector<std::string> &words, const char *word) {
        return std::find(words.begin(), words.end(), word) != words.end();
    };
    // The last argument limits how many senses are looked at, not how many words come back.
    const auto cry = wordNet.otherSenseWords("cry", WordClass::Verb, 12);
    EXPECT_TRUE(contains(cry, "weep"));
    // "shout" belongs to the first sense of "cry", and the looked-up word itself is left out as
    // well.
    EXPECT_FALSE(contains(cry, "shout"));
    EXPECT_FALSE(contains(cry, "cry"));
    const auto see = wordNet.otherSenseWords("see", WordClass::Verb, 12);
    EXPECT_TRUE(contains(see, "understand"));
    EXPECT_TRUE(contains(see, "meet"));
    // Only as many senses as asked for count.
    EXPECT_TRUE(wordNet.otherSenseWords("see", WordClass::Verb, 2).size() < see.size());
    // An unknown word and a word with a single sense give the same empty answer, so a caller
    // cannot tell them apart here.
    EXPECT_TRUE(wordNet.otherSenseWords("petrichor", WordClass::Noun, 12).empty());
    EXPECT_TRUE(wordNet.otherSenseWords("giraffe", WordClass::Noun, 12).empty()) << "one sense";
    // Senses are numbered from 0, so 1 is the second. A number past the last sense gives no
    // result.
    const auto second = wordNet.sense("cry", WordClass::Verb, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->definition, "shed tears because of sadness, rage, or pain");
    EXPECT_FALSE(wordNet.sense("cry", WordClass::Verb, 500));
}

// Index lines whose pointer counts or synset offsets lie: no sense, never a crash.
TEST(WordNet, DamagedIndexLinesGiveNoSense)
{
    TempDir dir;
    // A WordNet data line: its offset, file number, type, two words each with an id, no pointers,
    // and the gloss after the bar.
    const std::string record = "00000001 05 n 02 cry 0 weep 0 000 | shed tears\n";
    // The same damaged files are written for each of WordNet's four parts of speech, so that the
    // dictionary opens.
    for (const char *suffix : {"noun", "verb", "adj", "adv"}) {
        // Fields are lemma, type, sense count, pointer count, pointers, two counts, then offsets.
        // "aa" has a negative pointer count, "ab" one too large for 64 bits, the first offset of
        // "ac" lies past the data, and "ad" stops early. "ae" is well formed, but its first offset
        // is not where a record starts.
        writeFile(dir.path() + "/index." + suffix, "aa n 3 -5 1 1 00000001\n"
                                                   "ab n 3 99999999999999999999 1 1 00000001\n"
                                                   "ac n 3 1 @ 1 1 99999999 00000001 x\n"
                                                   "ad n 3\n"
                                                   "ae n 2 0 2 2 00000000 00000001\n");
        // The leading space moves the record to byte 1, so offset 00000001 finds it and offset
        // 00000000 hits the blank before it.
        writeFile(dir.path() + "/data." + suffix, " " + record);
    }
    WordNet wordNet(dir.path());
    ASSERT_TRUE(wordNet.isOpen());
    // Goes through damaged, sound and absent lemmas with sense numbers inside and beyond their
    // counts. The results do not matter here, only that each call returns.
    for (const char *lemma : {"aa", "ab", "ac", "ad", "ae", "zz"})
        for (std::size_t n : {0u, 1u, 2u, 7u}) {
            (void)wordNet.sense(lemma, WordClass::Noun, n);
            (void)wordNet.otherSenseWords(lemma, WordClass::Noun, 12);
        }
    EXPECT_FALSE(wordNet.sense("aa", WordClass::Noun, 0));
    EXPECT_FALSE(wordNet.sense("ac", WordClass::Noun, 0)) << "offset past the data";
    // The second offset of "ae" is good, so its sense is found although the first one is not; the
    // line end after the gloss is not part of the definition.
    const auto ae = wordNet.sense("ae", WordClass::Noun, 1);
    ASSERT_TRUE(ae);
    EXPECT_EQ(ae->definition, "shed tears");
}

} // namespace

namespace {

// X->English articles in each layout, as the packages write them.
TEST(ForeignArticles, SensesCarryRenderingsLabelsAndExamples)
{
    const std::string ding = "Haus /h\u02C8a\u028As/ <neut, n, sg>\n"
                             " [adm.] establishment <n>, institution <n>\n"
                             "   Synonyms: {Einrichtung}\n";
    // The bracketed [adm.] becomes a label instead of part of a rendering, the grammar marks in
    // angle brackets are removed, and the synonyms line adds no rendering. The last argument comes
    // back unchanged as articleIndex, which tells a caller with several articles where a sense
    // came from.
    auto senses = parseForeignArticle(ding, ReverseLayout::Numbered, 3);
    ASSERT_EQ(senses.size(), 1u);
    EXPECT_EQ(senses[0].headword, "Haus");
    EXPECT_EQ(senses[0].posTag, "n");
    EXPECT_EQ(senses[0].renderings, (std::vector<std::string>{"establishment", "institution"}));
    EXPECT_EQ(senses[0].labels, (std::vector<std::string>{"adm."}));
    EXPECT_EQ(senses[0].articleIndex, 3);

    const std::string withExamples = "Haus /h\u02C8a\u028As/ <neut, n, sg>\nhouse <n>\n"
                                     "      \"ein Haus bauen\"  - build a house\n"
                                     "      \"ein Haus mieten\"  - take a lease on a house\n see: {H\u00E4user}\n";
    senses = parseForeignArticle(withExamples, ReverseLayout::Numbered, 0);
    ASSERT_EQ(senses.size(), 1u);
    // Here examples is a count, not the texts: the two quoted lines give 2.
    EXPECT_EQ(senses[0].examples, 2);

    const std::string numbered = "huis /h\u0259\u028Fs/\n1. house\n2. family\n";
    senses = parseForeignArticle(numbered, ReverseLayout::Numbered, 0);
    ASSERT_EQ(senses.size(), 2u);
    EXPECT_EQ(senses[1].renderings, (std::vector<std::string>{"family"}));
    // Counted from 0, so the rendering printed as number 2 has index 1.
    EXPECT_EQ(senses[1].senseIndex, 1);

    // WikDict: numbered renderings, each followed by a gloss in the other language.
    const std::string glossed = "kerta /k\u02C8erta/ <n>\ntime, once\nyksitt\u00E4inen tapahtuma\n"
                                "2. maison 2.\nzu einem Zweck erbautes Geb\u00E4ude\n 3.\nzum Wohnen\n";
    // The number of the next sense may stand at the end of a line, as in "2. maison 2.", and must
    // not stick to the rendering. The gloss lines are dropped. Number 3 is followed only by a
    // gloss, so it has no rendering and makes no sense, which leaves two.
    senses = parseForeignArticle(glossed, ReverseLayout::Glossed, 0);
    ASSERT_EQ(senses.size(), 2u);
    EXPECT_EQ(senses[0].renderings, (std::vector<std::string>{"time", "once"}));
    EXPECT_EQ(senses[1].renderings, (std::vector<std::string>{"maison"}));

    // JMdict: notes run into the renderings in this conversion.
    const std::string japanese =
        " [ichi1]  [news2]  \u6797\u6A8E /x/, \u82F9\u679C /x/,  [ichi1]  \u308A\u3093\u3054 "
        "/\u027D\u02C8i\u014B\u0261o/\n"
        "1. (noun (common) (futsuumeishi))\n\n         Note: word usually written using kana aloneapple (fruit)\n"
        "2. (\u6797\u6A8E)\n         Note: derogatoryloser, fool\n";
    // Nothing separates the note from the rendering: "kana aloneapple (fruit)" has to give
    // "apple", and "derogatoryloser, fool" the label "derogatory" and the renderings "loser" and
    // "fool".
    senses = parseForeignArticle(japanese, ReverseLayout::Japanese, 0);
    ASSERT_EQ(senses.size(), 2u);
    EXPECT_EQ(senses[0].renderings, (std::vector<std::string>{"apple"}));
    EXPECT_EQ(senses[1].renderings, (std::vector<std::string>{"loser", "fool"}));
    EXPECT_EQ(senses[1].labels, (std::vector<std::string>{"derogatory"}));
    // Only the first line, which lists the written forms, is passed in.
    const auto forms = japaneseForms(japanese.substr(0, japanese.find('\n')));
    ASSERT_EQ(forms.size(), 3u);
    EXPECT_EQ(forms[0].form, "\u6797\u6A8E");
    // The marks in brackets apply to the form right after them: the first and third forms follow
    // such a mark and count as common, the second has none.
    EXPECT_TRUE(forms[0].common);
    EXPECT_EQ(forms[1].form, "\u82F9\u679C");
    EXPECT_FALSE(forms[1].common);
    EXPECT_TRUE(forms[2].common);

    // Strips what surrounds the word itself: the "to" of a verb, a remark in parentheses, and the
    // placeholder "sth.".
    EXPECT_EQ(bareEnglish("to run (fast)"), "run");
    EXPECT_EQ(bareEnglish("buy sth."), "buy");
}

TEST(ForeignArticles, HostileTextNeverCrashesTheReaders)
{
    std::mt19937 random(7);
    // Texts that stop inside a construct, close brackets never opened, nest very deeply or repeat
    // one separator many times. The last one passes its length of 10 so that the NUL byte stays
    // in.
    std::vector<std::string> inputs = {"",
                                       "\n",
                                       "x",
                                       "head <",
                                       "head /",
                                       "h\n1.",
                                       "h\n1. ",
                                       "h\n[[[[((((<<<<{{{{",
                                       "h\n]]]))>>}}",
                                       "h\n\"",
                                       "h\nNote:",
                                       std::string(100000, ','),
                                       std::string(5000, '\n'),
                                       "h\n" + std::string(20000, '[') + "x",
                                       " [ichi1 , /, (, [",
                                       std::string("h\n\xff\xfe\x00 sth.", 10)};
    // Mostly characters that mean something to the readers, so even short random strings reach the
    // paths for brackets, numbers, quotations and notes.
    constexpr std::string_view alphabet = "[]()<>{}\n,;. 0123456789/\"abNote:sth";
    for (int i = 0; i < 200; ++i) {
        std::string noise(random() % 400, ' ');
        for (auto &c : noise)
            c = alphabet[random() % alphabet.size()];
        inputs.push_back(noise);
    }
    for (const auto &input : inputs) {
        // The layout does not have to fit the text. The one property checked is that no rendering
        // is empty; the remaining calls only have to return.
        for (auto layout : {ReverseLayout::Numbered, ReverseLayout::Glossed, ReverseLayout::Japanese})
            for (const auto &sense : parseForeignArticle(input, layout, 0))
                for (const auto &r : sense.renderings)
                    EXPECT_FALSE(r.empty());
        (void)japaneseForms(input);
        (void)bareEnglish(input);
        (void)parseGcideSenses(input);
    }
}

// GCIDE's senses with their quotations and "as, ..." phrases.
TEST(Gcide, SensesKeepTheirOwnExamples)
{
    // Laid out as in the dictionary: numbered senses, source tags in brackets, and a quotation
    // indented more deeply than its sense, with its author after two hyphens.
    const std::string hear = "Hear \\Hear\\ (h[=e]r), v. t. [OE. heren, AS. hi['e]ran.]\n"
                             "   1. To perceive by the ear; as, to hear sounds; to hear a voice.\n"
                             "      [1913 Webster]\n\n"
                             "            Lay thine ear close to the ground, and list if thou\n"
                             "            canst hear the tread of travelers.    --Shak.\n"
                             "      [1913 Webster]\n\n"
                             "   2. To give audience or attention to; as, to hear a class.\n"
                             "      [1913 Webster]\n\n"
                             "   3. To attend. [Obs.]\n      [1913 Webster]\n";
    const auto senses = parseGcideSenses(hear);
    ASSERT_EQ(senses.size(), 3u);
    // The definition ends before "; as,", and what follows becomes an example.
    EXPECT_EQ(senses[0].definition, "To perceive by the ear");
    // The quotation comes first, its two lines joined and its author removed, then the "as" phrase
    // up to the next semicolon, so "to hear a voice" is not included.
    EXPECT_EQ(senses[0].examples,
              (std::vector<std::string>{
                  "Lay thine ear close to the ground, and list if thou canst hear the tread of travelers.",
                  "to hear sounds"}));
    EXPECT_EQ(senses[1].examples, (std::vector<std::string>{"to hear a class"}));
    // This is the number printed in the article and starts at 1, unlike the senseIndex of the
    // foreign articles.
    EXPECT_EQ(senses[1].number, 2);
    // The [Obs.] mark sets this flag.
    EXPECT_TRUE(senses[2].obsolete);
    EXPECT_TRUE(senses[2].examples.empty());

    // An article without numbered senses has one, after its bracketed origin.
    const auto or_ = parseGcideSenses("Or \\Or\\, conj. [OE. or,\n   AS. other.]\n"
                                      "   A particle that marks an alternative; as, you may read or may\n"
                                      "   write, -- that is, one of them.\n   [1913 Webster]\n");
    // The origin in brackets runs over a line end and must be skipped whole before the text
    // starts. The example stops at the dash, and its own line break turns into a space.
    ASSERT_EQ(or_.size(), 1u);
    EXPECT_EQ(or_[0].definition, "A particle that marks an alternative");
    EXPECT_EQ(or_[0].examples, (std::vector<std::string>{"you may read or may write"}));
}

} // namespace
