/*
 * Turns a word into a definition, an example, a mnemonic, a pronunciation and a translation,
 * working from local dictionaries. The constructor opens the dictionaries, wires them to one
 * another as pivots and then loads or builds a table of precomputed English headwords. A lookup
 * enters through define, which keeps recent answers, and goes on to compute, which takes a table
 * record when there is one and otherwise tries defineEnglish and then defineForeign. The
 * translation comes last, from the record or from the target language's dictionary. The table may
 * be built on a background thread, so it is published through an atomic pointer, and lookups work
 * without it until then.
 */
#include "lookupengine.h"

#include "orthography.h"
#include "textutil.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

namespace quorvi::server {
namespace {

std::string spaced(std::string lemma)
{
    std::replace(lemma.begin(), lemma.end(), '_', ' ');
    return lemma;
}

// Maps the short tags of the bilingual dictionaries to the names used in results. Transitive and
// intransitive verbs fall together: "vt" and "vi" both give "verb". An unknown tag gives an empty
// string, which defineForeign reads as "leave the part of speech unset".
std::string partOfSpeechFromTag(std::string_view tag)
{
    if (tag == "n")
        return "noun";
    if (tag == "v" || tag == "vt" || tag == "vi")
        return "verb";
    if (tag == "adj")
        return "adjective";
    if (tag == "adv")
        return "adverb";
    if (tag == "prep")
        return "preposition";
    if (tag == "pron")
        return "pronoun";
    if (tag == "conj")
        return "conjunction";
    if (tag == "interj" || tag == "int")
        return "interjection";
    return {};
}

// Goes through the name rather than the tag, so the two mappings cannot drift apart: "vt" becomes
// "verb" and then WordClass::Verb. Tags outside the four classes tried here, such as "prep", give
// nothing.
std::optional<WordClass> wordClassFromTag(std::string_view tag)
{
    const std::string name = partOfSpeechFromTag(tag);
    for (auto wc : {WordClass::Noun, WordClass::Verb, WordClass::Adjective, WordClass::Adverb})
        if (wordClassName(wc) == name)
            return wc;
    return std::nullopt;
}

// The foreign languages tried, in order, when English has no entry.
constexpr std::array<std::string_view, 9> kForeignOrder = {"French", "Spanish", "German",  "Italian", "Portuguese",
                                                           "Dutch",  "Swedish", "Finnish", "Japanese"};

// The layout also steers ranking: rankForeignSenses reorders a sense's renderings by how common
// they are for Numbered dictionaries and leaves the order of the others alone.
ReverseLayout layoutFor(std::string_view language)
{
    if (language == "Japanese")
        return ReverseLayout::Japanese;
    if (language == "Finnish")
        return ReverseLayout::Glossed;
    return ReverseLayout::Numbered;
}

// The forms of a word an example may use: "run", "runs", "ran" is not guessed.
std::vector<std::string> exampleForms(const std::string &lemma, const std::string &surface)
{
    // The surface form comes first as it was typed, so an irregular form such as "ran" is matched
    // when the reader asked for it, though it cannot be derived from the lemma.
    std::vector<std::string> forms = {surface, lemma};
    // For a phrase the endings go on the first word alone: "give up" yields "gives" and "giving".
    // Without a space find returns npos and the whole lemma is the head.
    const std::string head = lemma.substr(0, lemma.find(' '));
    for (const char *suffix : {"s", "es", "ed", "d", "ing", "er", "est"})
        forms.push_back(head + suffix);
    // Covers the dropped "e": "make" adds "making". The loop above has already added "makeing",
    // which does no harm since it simply matches nothing.
    if (!head.empty() && head.back() == 'e')
        forms.push_back(head.substr(0, head.size() - 1) + "ing");
    // "carry" adds "carries" and "carried". The plain suffixes stay in the list as well, which
    // serves words like "play" with "plays" and "played".
    if (!head.empty() && head.back() == 'y') {
        forms.push_back(head.substr(0, head.size() - 1) + "ies");
        forms.push_back(head.substr(0, head.size() - 1) + "ied");
    }
    return forms;
}

// The example is lowered before the comparison but the forms are not, so callers must pass forms
// in lower case for them to match.
bool usesForm(const std::string &example, const std::vector<std::string> &forms)
{
    const std::string lower = text::toLower(example);
    return std::any_of(forms.begin(), forms.end(), [&](const std::string &f) { return text::containsWord(lower, f); });
}

// Writes the parts of a score after its total, signed so that gains and losses read at a glance: "
// = listing order -0.40, usage examples +1.50". With no signals nothing is appended.
void appendSignals(std::string &out, const std::vector<std::pair<std::string, double>> &signals)
{
    bool first = true;
    for (const auto &[name, value] : signals) {
        char number[32];
        std::snprintf(number, sizeof number, "%+.2f", value);
        out += first ? " = " : ", ";
        out += name;
        out += ' ';
        out += number;
        first = false;
    }
}

std::string scoreText(double score)
{
    char number[32];
    std::snprintf(number, sizeof number, "%7.2f", score);
    return number;
}

// The reading of a Japanese word from its article head: the transcription
// that follows its first kana form ("りんご /ɽˈiŋɡo̞/").
std::string japaneseReading(std::string_view headline)
{
    for (std::string_view token : text::split(headline, ',')) {
        const std::size_t slash = token.find('/');
        // Both slashes are needed to delimit a transcription. A token with no slash or just one
        // ends up with npos here and is skipped.
        const std::size_t end = slash == std::string_view::npos ? slash : token.find('/', slash + 1);
        if (end == std::string_view::npos)
            continue;
        const std::string_view form = token.substr(0, slash);
        // The three byte pairs are the UTF-8 lead bytes of the hiragana and katakana blocks, so
        // one kana character anywhere in the form is enough. A form written in kanji alone does
        // not match, and the search goes on to the next token.
        const bool kana = form.find("\xE3\x81") != std::string_view::npos ||
                          form.find("\xE3\x82") != std::string_view::npos ||
                          form.find("\xE3\x83") != std::string_view::npos;
        if (kana)
            return "/" + std::string(token.substr(slash + 1, end - slash - 1)) + "/";
    }
    return {};
}

// An X->German dictionary that is a source of its own, with word classes.
// Swedish->German is one (its senses glossed in Swedish); Dutch, Italian and
// Portuguese->German are the German->X pairs read the other way, with the
// same synonym groups: they would only count the German agreement twice.
std::string_view toGerman(std::string_view language)
{
    return language == "Swedish" ? "freedict-swe-deu" : "";
}

ReverseLayout toGermanLayout(std::string_view)
{
    return ReverseLayout::Glossed;
}

std::string_view voiceOf(std::string_view language)
{
    // A language that is not in the list, or has no voice of its own, is read with the American
    // English voice, so callers get a usable voice name in either case.
    const LanguageInfo *source = findLanguage(language);
    return source && !source->voice.empty() ? source->voice : std::string_view("en-us");
}

} // namespace

// The order of the steps matters: first the dictionaries of each language, then the links between
// them, which need both ends open, and last the headword table, whose build translates through all
// of those links.
LookupEngine::LookupEngine(const LookupSettings &settings)
    : m_wordNet(settings.dictionaryRoot + "/wordnet")
    , m_gcide(settings.dictionaryRoot + "/dictd/gcide", settings.cacheDir)
    , m_phonetizer(settings.espeakDataPath)
    , m_answerCacheEntries(settings.answerCacheEntries)
{
    const std::string dictd = settings.dictionaryRoot + "/dictd/";
    for (const auto &language : supportedLanguages()) {
        // Stays null unless the reverse dictionary opens, and is then handed to the translation
        // dictionary as a plain pointer. The object is owned by m_reverse; moving the unique_ptr
        // into the map does not move the object, so the pointer stays valid.
        const ReverseDictionary *reverse = nullptr;
        if (!language.reverseDictionary.empty()) {
            // Opened before the family check below, so a language with no English->X dictionary
            // can still have its words recognised by defineForeign.
            auto dictionary = std::make_unique<ReverseDictionary>(dictd + std::string(language.reverseDictionary),
                                                                  layoutFor(language.name), settings.cacheDir);
            if (dictionary->isOpen()) {
                reverse = dictionary.get();
                m_reverse.emplace(std::string(language.name), std::move(dictionary));
            }
        }
        if (language.family == DictionaryFamily::None)
            continue;
        auto translation = std::make_unique<TranslationDictionary>(
            dictd + std::string(language.dictionary), language.family, language.name, settings.cacheDir, reverse);
        // The endings mark the dictionary form of verbs, as in French "parler", "finir" and
        // "vendre". Languages without a branch, such as German and Russian, get none set.
        if (language.name == "French")
            translation->setInfinitiveEndings({"er", "ir", "re"});
        else if (language.name == "Spanish" || language.name == "Portuguese")
            translation->setInfinitiveEndings({"ar", "er", "ir"});
        else if (language.name == "Italian")
            translation->setInfinitiveEndings({"are", "ere", "ire"});
        else if (language.name == "Dutch")
            translation->setInfinitiveEndings({"n"}, false);
        // The same idea for adverbs: French "lentement", Spanish "lentamente". German and Dutch
        // have no branch here.
        if (language.name == "French")
            translation->setAdverbEnding("ment");
        else if (language.name == "Spanish" || language.name == "Portuguese" || language.name == "Italian")
            translation->setAdverbEnding("mente");
        else if (language.name == "Swedish")
            translation->setAdverbEnding("t");
        else if (language.name == "Finnish")
            translation->setAdverbEnding("sti");
        else if (language.name == "Japanese")
            translation->setAdverbEnding("\u306B"); // "に": "一緒に" is "together", "一緒" a noun
        // A dictionary that does not open is dropped at this point, so finding a language in
        // m_translations means that its dictionary is open. The rest of the class relies on this
        // and does not ask again.
        if (translation->isOpen())
            m_translations.emplace(std::string(language.name), std::move(translation));
    }
    // The German pair is by far the richest; German->X dictionaries give the
    // small English->X pairs a second opinion.
    const auto german = m_translations.find("German");
    // Without German none of the links below are made, not even those through Finnish or French,
    // but the dictionaries still work on their own and the headword table is still prepared.
    if (german == m_translations.end()) {
        preparePrecomputed(settings);
        return;
    }
    struct Pivot {
        std::string_view language;
        std::string_view dictionary;
        ReverseLayout layout;
    };
    for (const Pivot &p : {Pivot{"French", "freedict-deu-fra", ReverseLayout::Glossed},
                           Pivot{"Spanish", "freedict-deu-spa", ReverseLayout::Glossed},
                           Pivot{"Swedish", "freedict-deu-swe", ReverseLayout::Glossed},
                           Pivot{"Italian", "freedict-deu-ita", ReverseLayout::Numbered},
                           Pivot{"Portuguese", "freedict-deu-por", ReverseLayout::Numbered},
                           Pivot{"Dutch", "freedict-deu-nld", ReverseLayout::Numbered}}) {
        // A pivot is set just for languages whose own English->X dictionary opened. The German
        // dictionary is passed as a pointer owned by m_translations, so its entry must stay in the
        // map as long as the others use it.
        if (const auto it = m_translations.find(p.language); it != m_translations.end()) {
            it->second->setGermanPivot(german->second.get(), dictd + std::string(p.dictionary), p.layout,
                                       settings.cacheDir);
            it->second->setGermanCognates(p.language == "Dutch" || p.language == "Swedish");
            // At present toGerman names a dictionary for Swedish alone, so the other five
            // languages skip this step.
            if (const auto back = toGerman(p.language); !back.empty())
                it->second->setToGerman(dictd + std::string(back), toGermanLayout(p.language), settings.cacheDir);
            // The two richest German->X pairs confirm the German choice in turn.
            if (p.language == "French" || p.language == "Spanish")
                german->second->addGermanConfirmation(it->second.get());
        }
    }
    // Wiktionary's tables from the best-served pairs put the everyday word
    // first, where the small English->X pairs list a sense's synonyms
    // alphabetically; Russian has only an old English->Russian dictionary.
    struct WiktionaryPivot {
        std::string_view language;
        std::string_view through;
        std::string_view dictionary;
    };
    for (const WiktionaryPivot &p : {WiktionaryPivot{"Dutch", "Finnish", "freedict-fin-nld"},
                                     WiktionaryPivot{"Italian", "Finnish", "freedict-fin-ita"},
                                     WiktionaryPivot{"Swedish", "Finnish", "freedict-fin-swe"},
                                     WiktionaryPivot{"Portuguese", "Finnish", "freedict-fin-por"},
                                     WiktionaryPivot{"Russian", "German", "freedict-deu-rus"},
                                     WiktionaryPivot{"Russian", "French", "freedict-fra-rus"}}) {
        const auto it = m_translations.find(p.language);
        const auto through = m_translations.find(p.through);
        // Both the target and the language in between must be open. Russian is not among the
        // German pivots above and gets its two here, one through German and one through French.
        if (it != m_translations.end() && through != m_translations.end())
            it->second->addPivot(through->second.get(), dictd + std::string(p.dictionary), ReverseLayout::Glossed,
                                 settings.cacheDir);
    }
    // Portuguese and Italian are given Spanish as a closely related neighbour. Where Spanish did
    // not open they simply go without.
    if (const auto spanish = m_translations.find("Spanish"); spanish != m_translations.end()) {
        for (std::string_view language : {"Portuguese", "Italian"})
            if (const auto it = m_translations.find(language); it != m_translations.end())
                it->second->setSibling(spanish->second.get());
    }
    // Must stay the last statement: it may start a thread that reads the dictionaries and their
    // links at once, so nothing in them may change after this.
    preparePrecomputed(settings);
}

// The build thread works on this object's members, so it has to end before they are destroyed. Its
// workers look at the flag before each key, so the wait is for the records in hand; a build
// already past its last check also finishes writing its file.
LookupEngine::~LookupEngine()
{
    m_stopBuilding = true;
    if (m_builder.joinable())
        m_builder.join();
}

// Size and modification time of every file the table is computed from, and
// the code that computes it: a package upgrade or a change to the ranking
// makes another fingerprint, and the table is made again.
std::uint64_t LookupEngine::sourceFingerprint(const LookupSettings &settings) const
{
    std::uint64_t hash = 1469598103934665603ull;
    // Xor and multiply for each byte, in the manner of FNV-1a. The extra round with 0xFF closes
    // each piece, so that "ab" followed by "c" does not hash like "a" followed by "bc".
    const auto mix = [&hash](std::string_view bytes) {
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        hash ^= 0xFF;
        hash *= 1099511628211ull;
    };
    const auto mixFile = [&](const std::filesystem::path &path) {
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        // The path goes in before the file is examined. A missing file thus still counts by its
        // name, and the fingerprint changes when it appears, because its size and time are then
        // added.
        mix(path.string());
        if (error || !std::filesystem::is_regular_file(status))
            return;
        struct stat st {
        };
        if (::stat(path.c_str(), &st) != 0)
            return;
        mix(std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec));
    };
    // A tag mixed in ahead of the files. Changing the text gives another fingerprint and so forces
    // a rebuild even when no dictionary has changed.
    mix("headwords 2");
    for (const char *directory : {"wordnet", "dictd"}) {
        // Collected first and sorted, because a directory lists its files in no fixed order and
        // the same files must give the same hash on the next start. A directory that cannot be
        // read adds nothing.
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::directory_iterator it(settings.dictionaryRoot + "/" + directory, error), end;
             !error && it != end; it.increment(error))
            files.push_back(it->path());
        std::sort(files.begin(), files.end());
        for (const auto &file : files)
            mixFile(file);
    }
    std::string espeakData;
    // This call also fills espeakData with the data directory, which the loop below needs, so it
    // has to come first.
    mix(m_phonetizer.dataVersion(&espeakData));
    for (const char *file : {"en_dict", "phontab", "phonindex", "phondata"})
        mixFile(std::filesystem::path(espeakData) / file);
    mix(QUORVI_LOOKUP_CODE);
    return hash;
}

// Leaves the engine in one of three ways: without a table, with the one on disk, or with a build
// started or done. Lookups give answers in all three, since compute falls back to the dictionaries
// while m_headwords is null.
void LookupEngine::preparePrecomputed(const LookupSettings &settings)
{
    // Inflating the cache read the compressed dictionaries whole.
    MappedFile::releaseResidentPages();
    // Without a cache directory there is nowhere to keep the table, and without WordNet there is
    // no list of headwords to build it from.
    if (settings.cacheDir.empty() || !m_wordNet.isOpen())
        return;
    const std::string path = settings.cacheDir + "/headwords";
    // A build killed mid-write left its temporary file; each is as large as the table.
    HeadwordTable::removeStaleTemporaries(path);
    const std::uint64_t fingerprint = sourceFingerprint(settings);
    std::string why;
    // A missing, damaged or outdated file gives null and a reason in why. The reason is passed on
    // to the build and ends up in the status as the cause of the rebuild.
    if (auto table = HeadwordTable::open(path, fingerprint, &why)) {
        std::error_code error;
        m_precomputed = {PrecomputedHeadwords::State::Loaded,
                         {},
                         0,
                         table->size(),
                         static_cast<std::uint64_t>(std::filesystem::file_size(path, error))};
        // Ownership moves first and the pointer is published after. The size was read above,
        // before the move left table empty.
        m_headwordTable = std::move(table);
        m_headwords.store(m_headwordTable.get(), std::memory_order_release);
        return;
    }
    // Set before the thread starts. Set afterwards, it could overwrite the result of a build that
    // had already finished, and precomputedHeadwords would then wait without end.
    m_precomputed.state = PrecomputedHeadwords::State::Building;
    // The path, fingerprint and reason are captured by copy because they are locals of a function
    // that returns while the thread runs. Capturing this is sound because the destructor joins the
    // thread.
    if (settings.precomputeInBackground)
        m_builder = std::thread([this, path, fingerprint, why] { buildPrecomputed(path, fingerprint, why); });
    else
        buildPrecomputed(path, fingerprint, why);
}

// Collects the WordNet headwords, computes their records on a few threads, writes the file and
// then opens it again through HeadwordTable::open, so the table served has passed the same checks
// as one found at start-up. Until the pointer is stored at the end, lookups carry on from the
// dictionaries.
void LookupEngine::buildPrecomputed(std::string path, std::uint64_t fingerprint, std::string reason)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> keys;
    for (auto wordClass : {WordClass::Noun, WordClass::Verb, WordClass::Adjective, WordClass::Adverb}) {
        const SortedIndex &index = m_wordNet.index(wordClass);
        index.forEachLine([&](std::string_view line) {
            if (line.empty() || line.front() == ' ')
                return; // the licence at the top
            std::string key(index.keyOf(line));
            // WordNet joins the words of a phrase with underscores, readers type spaces. Stored as
            // "ice cream", the key matches what compute looks up.
            std::replace(key.begin(), key.end(), '_', ' ');
            keys.push_back(std::move(key));
        });
    }
    // A word stands in the index of each of its classes: "run" comes once as a noun and once as a
    // verb. The table takes one record per key, sorted and distinct, and unique needs the sort
    // before it.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Kept encoded: a record with its renderings into every language takes a
    // few kilobytes as a structure and a few hundred bytes encoded.
    std::vector<std::optional<std::string>> records(keys.size());
    // Hands out positions in keys. Each worker draws a number no other worker gets and writes just
    // that element of records, which already has its full size, so no lock is needed and the order
    // of the keys is kept.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < keys.size() && !m_stopBuilding; i = next++)
            if (const auto record = precompute(keys[i]))
                records[i] = HeadwordTable::encode(*record);
    };
    // The calling thread works too, hence the minus one. Eight hardware threads give 2 helpers and
    // 3 workers in all; an unknown count, reported as 0, gives no helpers and one worker.
    const unsigned helpers = std::min(3u, std::max(1u, std::thread::hardware_concurrency())) - 1;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    for (auto &t : threads)
        t.join();
    // Checked after the join, because a stopped build has gaps in records. Writing it out would
    // leave a file with a valid fingerprint but missing words.
    if (m_stopBuilding)
        return;
    // Walking the keys in order keeps the result sorted and distinct, as writeEncoded requires.
    // Keys for which precompute found no definition are left out and fall to the live lookup.
    std::vector<std::pair<std::string, std::string>> sorted;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (records[i])
            sorted.emplace_back(std::move(keys[i]), std::move(*records[i]));
    records = {};
    std::string why;
    std::unique_ptr<HeadwordTable> table;
    if (HeadwordTable::writeEncoded(path, fingerprint, sorted, &why))
        table = HeadwordTable::open(path, fingerprint, &why);
    sorted = {};
    // The build's hundred megabytes of freed records and the dictionaries it
    // read from end to end would otherwise stay with the process for good.
    ::malloc_trim(0);
    MappedFile::releaseResidentPages();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Taken after the slow work, so the lock covers just the change of status and the publishing
    // of the table.
    const std::lock_guard lock(m_precomputedMutex);
    if (!table) {
        // A failed build leaves m_headwords null. Lookups go on from the dictionaries, more slowly
        // but with the same answers.
        m_precomputed = {PrecomputedHeadwords::State::Failed, why, seconds, 0, 0};
    } else {
        std::error_code error;
        // Here reason tells why the table had to be built, while the failure above reports why it
        // could not be written or opened.
        m_precomputed = {PrecomputedHeadwords::State::Built, reason, seconds, table->size(),
                         static_cast<std::uint64_t>(std::filesystem::file_size(path, error))};
        // The release store comes after the table is complete and owned. It pairs with the acquire
        // load in compute, so a thread that sees the pointer also sees the whole table behind it.
        m_headwordTable = std::move(table);
        m_headwords.store(m_headwordTable.get(), std::memory_order_release);
    }
    m_precomputedReady.notify_all();
}

// Blocks while a build is under way, and returns a copy taken under the lock. The wait tests the
// state again after each wake-up, so a call made after the build has ended returns at once.
PrecomputedHeadwords LookupEngine::precomputedHeadwords() const
{
    std::unique_lock lock(m_precomputedMutex);
    m_precomputedReady.wait(lock, [this] { return m_precomputed.state != PrecomputedHeadwords::State::Building; });
    return m_precomputed;
}

// Exactly what `compute` works out for an English headword before it turns
// to the reader's language.
std::optional<HeadwordRecord> LookupEngine::precompute(const std::string &key) const
{
    // The key stands for both the asked word and the lookup key. The asked spelling is not stored
    // in the record; compute fills it in for each reader.
    const auto result = defineEnglish(key, key);
    if (!result)
        return std::nullopt;
    HeadwordRecord record;
    record.lemma = result->lemma;
    record.partOfSpeech = result->partOfSpeech;
    record.definition = result->definition;
    record.example = result->example;
    record.mnemonic = result->mnemonic;
    record.senseSynonyms = result->senseSynonyms;
    record.phonetic = result->phonetic;
    if (!record.phonetic)
        if (auto ipa = m_phonetizer.ipa(key, voiceOf("English")); !ipa.empty())
            record.phonetic = std::move(ipa);
    // Two contexts are made on purpose. This first one has no record to draw on, so it works out
    // the words of the other senses from WordNet, and it serves to find the German renderings.
    const SenseContext context = contextFor(*result, key);
    record.otherSenseWords = context.otherSenseWords;
    if (const auto german = m_translations.find("German"); german != m_translations.end())
        record.germanBest = german->second->quickBest(context);
    // Made after otherSenseWords and germanBest are filled in, so the translations below start
    // from the stored values, just as a later lookup with this record would.
    const SenseContext asRead = contextFor(*result, key, &record);
    // A language with no rendering still gets an entry, with an empty string. This lets compute
    // tell "known to have none" from "not in the record" and spares it a second ranking.
    for (const auto &[language, dictionary] : m_translations)
        record.translations.emplace_back(language, text::join(dictionary->translate(asRead), ", "));
    return record;
}

// Prefers an example that shows the word itself over one that shows a synonym, in the order
// WordNet gives them. An empty string means that the sense has no examples, and defineEnglish then
// turns to GCIDE.
std::string LookupEngine::chooseExample(const WordNetSense &sense, const std::string &lemma,
                                        const std::string &surface) const
{
    if (sense.examples.empty())
        return {};
    const auto forms = exampleForms(lemma, surface);
    for (const auto &example : sense.examples)
        if (usesForm(example, forms))
            return example;
    // Every example of the synset illustrates this sense, even one that uses a synonym.
    return sense.examples.front();
}

// GCIDE's quotation or phrase for the same sense: the GCIDE sense whose
// definition shares the most words with WordNet's (and its synonyms), taken
// only when it clearly stands out, and only an example that uses the word.
std::optional<std::string> LookupEngine::gcideExample(const std::string &lemma, std::string_view partOfSpeech,
                                                      const std::string &definition,
                                                      const std::vector<std::string> &synonyms) const
{
    if (!m_gcide.isOpen())
        return std::nullopt;
    // The words to look for, as a set so that one shared by the definition and a synonym counts
    // once.
    std::set<std::string> wanted;
    for (auto &w : text::contentWords(definition))
        wanted.insert(w);
    for (const auto &s : synonyms)
        for (auto &w : text::contentWords(s))
            wanted.insert(w);
    // The headword's own words say nothing about which sense is meant, and would raise the overlap
    // of senses that merely repeat it.
    for (auto &w : text::contentWords(lemma))
        wanted.erase(w);
    const auto senses = m_gcide.senses(lemma, partOfSpeech);
    const GcideSense *best = nullptr;
    int bestOverlap = 0;
    bool tie = false;
    for (const auto &sense : senses) {
        if (sense.obsolete)
            continue;
        // Also a set, so a GCIDE definition that repeats a word does not score twice for it.
        std::set<std::string> words;
        for (auto &w : text::contentWords(sense.definition))
            words.insert(w);
        int overlap = 0;
        for (const auto &w : words)
            overlap += wanted.count(w) ? 1 : 0;
        // A tie counts at the top alone. Overlaps of 1, 1 and 3 clear the early tie and choose the
        // third sense; overlaps of 1, 3 and 3 end in a tie and choose none.
        if (overlap > bestOverlap) {
            best = &sense;
            bestOverlap = overlap;
            tie = false;
        } else if (overlap == bestOverlap && overlap > 0) {
            tie = true;
        }
    }
    // One shared word is weak evidence and is accepted just for the sense numbered 1; the others
    // need two. With an overlap of 0 throughout, best is still null and nothing is returned.
    if (!best || tie || (bestOverlap < 2 && best->number != 1))
        return std::nullopt;
    const auto forms = exampleForms(lemma, lemma);
    // The limit is in bytes. Long quotations are passed over, and a later, shorter example of the
    // same sense can still be taken.
    for (const auto &example : best->examples)
        if (example.size() <= 220 && usesForm(example, forms))
            return example;
    return std::nullopt;
}

// In the first pass the first article with the right part of speech and an etymology decides
// alone, whether its origin is usable or not. The second pass is reached only if there was no such
// article, and takes the first usable origin of any part of speech.
std::optional<std::string> LookupEngine::mnemonicFor(const std::string &lemma, std::string_view partOfSpeech) const
{
    if (!m_gcide.isOpen())
        return std::nullopt;
    const auto articles = m_gcide.articles(lemma);
    const bool noun = partOfSpeech == "noun";
    // The article of the same part of speech first, then any with an origin.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &article : articles) {
            if (article.etymology.empty() || (pass == 0 && article.partOfSpeech != partOfSpeech))
                continue;
            if (auto mnemonic = etymologyToMnemonic(article.etymology, noun))
                return mnemonic;
            if (pass == 0)
                return std::nullopt; // the matching article's origin is unusable; do not borrow another's
        }
    }
    return std::nullopt;
}

// Tries WordNet first and GCIDE second. The asked spelling is kept for the answer while key,
// already in lower case, is used for searching. The pronunciation is left unset for the callers to
// add.
std::optional<DefinitionResult> LookupEngine::defineEnglish(const std::string &asked, const std::string &key) const
{
    std::optional<LemmaCandidate> best = m_wordNet.bestLemma(key);
    std::string surface = key;
    // The accents are dropped only when the word as typed has no entry, so "café" becomes "cafe"
    // as a second try. The changed spelling is kept in surface, since the examples will use that
    // one.
    if (!best && text::hasNonAscii(key)) {
        surface = text::stripAccents(key);
        best = m_wordNet.bestLemma(surface);
    }
    DefinitionResult result;
    result.word = asked;
    result.sourceLanguage = "English";
    std::vector<GcideArticle> gcideArticles;
    // Few uses in the tagged corpus cast doubt on WordNet's entry, so GCIDE is asked for a
    // function word of the same spelling. With 3 uses or more this check is skipped.
    if (best && m_gcide.isOpen() && m_wordNet.totalTagCount(best->lemma) < 3) {
        // "or" is Oregon in WordNet and never tagged in its corpus; a function
        // word's own article in GCIDE is what a reader means.
        gcideArticles = m_gcide.articles(key);
        for (const auto &article : gcideArticles) {
            const auto &pos = article.partOfSpeech;
            if (!article.definition.empty() && !article.obsolete &&
                (pos == "conjunction" || pos == "preposition" || pos == "pronoun" || pos == "article")) {
                // Dropping the candidate sends the word past the WordNet branch to the GCIDE one
                // below, which picks its article afresh.
                best.reset();
                break;
            }
        }
    }
    if (best) {
        const auto sense = m_wordNet.firstSense(best->lemma, best->wordClass);
        // A candidate without a usable first sense is not an error: control falls through to
        // GCIDE.
        if (sense && !sense->definition.empty()) {
            result.lemma = spaced(best->lemma);
            result.partOfSpeech = std::string(wordClassName(best->wordClass));
            result.definition = sense->definition;
            result.senseSynonyms = sense->synonyms;
            if (auto example = chooseExample(*sense, result.lemma, surface); !example.empty())
                result.example = std::move(example);
            else
                result.example = gcideExample(result.lemma, *result.partOfSpeech, sense->definition, sense->synonyms);
            result.mnemonic = mnemonicFor(result.lemma, *result.partOfSpeech);
            return result;
        }
    }
    if (!m_gcide.isOpen())
        return std::nullopt;
    // The second form repeats the first when the word has no accents; it then finds the same
    // articles and changes nothing.
    for (const std::string &form : {key, text::stripAccents(key)}) {
        const auto articles = m_gcide.articles(form);
        const GcideArticle *chosen = nullptr;
        for (const auto &article : articles) {
            if (article.definition.empty())
                continue;
            // The first current article with a definition wins, and an obsolete one is kept as a
            // last resort. With two obsolete articles before a current one, the first is chosen,
            // the second leaves it in place and the third replaces it and ends the loop.
            if (!chosen || (chosen->obsolete && !article.obsolete))
                chosen = &article;
            if (!chosen->obsolete)
                break;
        }
        if (!chosen)
            continue;
        result.lemma = form;
        result.definition = chosen->definition;
        // Without a part of speech no example is sought, since gcideExample selects its senses by
        // it. GCIDE gives no synonyms here, so the definition alone guides the match.
        if (!chosen->partOfSpeech.empty()) {
            result.partOfSpeech = chosen->partOfSpeech;
            result.example = gcideExample(form, chosen->partOfSpeech, chosen->definition, {});
        }
        if (!chosen->etymology.empty())
            result.mnemonic = etymologyToMnemonic(chosen->etymology, chosen->partOfSpeech == "noun");
        return result;
    }
    return std::nullopt;
}

// The senses of a foreign word, its common meaning first: the dictionary's
// own order, how richly it illustrates a sense, usage and field labels, how
// common the English word is, and above all whether that English word's
// own first rendering into the language is this word ("house" -> "Haus",
// not "establishment" -> "Einrichtung").
std::vector<RankedSense> LookupEngine::rankForeignSenses(const std::string &asked, const std::string &key,
                                                         std::string_view language,
                                                         const ReverseDictionary &reverse) const
{
    // How often WordNet's tagged corpus used an English rendering: "child"
    // before "bairn" in a sense a dictionary lists alphabetically.
    const auto englishCount = [this](const std::string &rendering) -> long {
        // Brought to WordNet's form first: bare word, underscores for spaces. The result has three
        // grades: a positive count, 0 for a word WordNet lists but did not tag, and -1 for one it
        // does not know. The ranking below treats the last two differently.
        std::string lemma = bareEnglish(rendering);
        std::replace(lemma.begin(), lemma.end(), ' ', '_');
        long count = m_wordNet.totalTagCount(lemma);
        bool known = count > 0;
        // Skipped when the count already proves that the word exists. The cast relies on the four
        // word classes having the values 0 to 3.
        for (int i = 0; i < 4 && !known; ++i)
            known = m_wordNet.contains(lemma, static_cast<WordClass>(i));
        return known ? count : -1;
    };
    // German verbs with an object are listed as "etw. kaufen", "jdm. helfen".
    auto senses = reverse.senses(key);
    // The object is put in front without its full stop to form the search key, while the headwords
    // found carry it, which is why withoutObject strips "etw. " with the stop. A phrase is
    // searched as it stands.
    if (language == "German" && key.find(' ') == std::string::npos)
        for (const char *object : {"etw ", "jdm ", "jdn ", "sich "})
            for (auto &sense : reverse.senses(object + key, 4))
                senses.push_back(std::move(sense));
    const auto withoutObject = [](std::string head) {
        for (const char *object : {"etw. ", "jdm. ", "jdn. ", "sich "})
            if (text::startsWith(head, object))
                head.erase(0, std::string_view(object).size());
        return head;
    };
    std::vector<RankedSense> ranked;
    for (auto &sense : senses) {
        RankedSense r;
        // Signals of value 0 are not recorded, so explain lists just what moved the score.
        const auto add = [&r](std::string name, double value) {
            if (value != 0)
                r.signals.emplace_back(std::move(name), value);
        };
        // The count is computed from the text that the same call hands over. This is sound because
        // std::move is a mere cast, and the string is taken over only once both arguments are
        // ready.
        std::vector<std::pair<long, std::string>> byCount;
        for (auto &rendering : sense.renderings)
            byCount.emplace_back(englishCount(rendering), std::move(rendering));
        // FreeDict and Ding list a sense's renderings alphabetically; JMdict
        // and WikDict list the closest first.
        if (reverse.layout() == ReverseLayout::Numbered)
            std::stable_sort(byCount.begin(), byCount.end(),
                             [](const auto &a, const auto &b) { return a.first > b.first; });
        sense.renderings.clear();
        for (auto &[count, rendering] : byCount)
            sense.renderings.push_back(std::move(rendering));
        // Taken after the reordering, so it belongs to the rendering that will be shown first.
        // Needs a sense with at least one rendering, as do the other uses of front below.
        const long count = byCount.front().first;
        // Later senses cost more than later articles: article 1, sense 2 gives -0.1 - 0.8 = -0.9.
        add("listing order", -0.1 * sense.articleIndex - 0.4 * sense.senseIndex);
        // Capped at six examples, so this adds 3.0 at most and a richly illustrated sense cannot
        // outweigh all else.
        add("usage examples", std::min(sense.examples, 6) * 0.5);
        double usage = 0;
        double field = 0;
        // Register labels weigh more than subject fields, and both sums are capped below: three
        // register labels come to -7.5 and count as -5.0, while three field labels come to -4.5
        // and count as -3.0.
        for (const auto &label : sense.labels) {
            if (isRegisterLabel(label))
                usage -= 2.5;
            else
                field -= 1.5;
        }
        add("colloquial, regional or rare", std::max(usage, -5.0));
        add("field label", std::max(field, -3.0));
        const std::string &head = sense.headword;
        // Affixes are listed with an ellipsis or a trailing hyphen, and are rarely what someone
        // means who types the bare letters.
        const bool affix = head.find("\u2026") != std::string::npos || (!head.empty() && head.back() == '-');
        add("word part, not a word", affix ? -4.0 : 0);
        // Compared with the asked spelling, not the lowered key, so capitals count: "Haus" earns
        // the point for the German noun and "haus" does not.
        add("written as asked", withoutObject(head) == asked ? 1.0 : 0);
        add("common written form", sense.commonForm ? 2.0 : 0);
        // Ding has articles for "windows" and "buying": a form of another English word.
        const std::string english = bareEnglish(sense.renderings.front());
        // Applies to single words alone. "windows" has the lemma "window", which differs, and so
        // loses 2 points.
        if (english.find(' ') == std::string::npos) {
            const auto lemma = m_wordNet.bestLemma(english);
            add("inflected English form", lemma && lemma->lemma != english ? -2.0 : 0);
        }
        // The logarithm flattens the counts: 9 uses give 1.0, 99 give 2.0, and more than that adds
        // nothing. A known but untagged word gives 0 and so leaves no signal.
        if (count < 0)
            add("not in the English dictionary", -1.5);
        else
            add("common English word", std::min(2.0, std::log10(1.0 + static_cast<double>(count))));
        // Moved last, because head refers into the sense and the lines above still read it.
        r.sense = std::move(sense);
        ranked.push_back(std::move(r));
    }
    const auto total = [](const RankedSense &r) {
        double sum = 0;
        for (const auto &[name, value] : r.signals)
            sum += value;
        return sum;
    };
    // A first order from the dictionary's own evidence, which decides the three senses that the
    // check against the English->X dictionary below looks at. The rest keep the score they have.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](const RankedSense &a, const RankedSense &b) { return total(a) > total(b); });
    if (const auto it = m_translations.find(language); it != m_translations.end()) {
        const std::string wanted = text::toLower(key);
        for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) {
            // Just the English word and its class are known here, so the definition and synonyms
            // stay empty.
            SenseContext context;
            context.lemma = bareEnglish(ranked[i].sense.renderings.front());
            context.surface = context.lemma;
            context.wordClass = wordClassFromTag(ranked[i].sense.posTag);
            // The pivot languages put the everyday word first where a small pair lists alphabetically.
            const auto back = it->second->rank(context, TranslationDictionary::Depth::Pivots);
            std::size_t place = 0;
            for (const auto &b : back) {
                if (!b.dropped.empty() || place >= 3)
                    break;
                if (text::toLower(b.text) == wanted)
                    break;
                ++place;
            }
            const double value = place == 0 && !back.empty() ? 4.0 : place < 3 && place < back.size() ? 2.0 : 0;
            if (value != 0)
                ranked[i].signals.emplace_back("its English word translates back to it", value);
        }
    }
    // The stored score must include the signals added since the first sort. The second sort, the
    // tolerance in defineForeign and the output of explain all read it.
    for (auto &r : ranked)
        r.score = total(r);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const RankedSense &a, const RankedSense &b) { return a.score > b.score; });
    return ranked;
}

// The first language in kForeignOrder with any sense for the word wins, however its score compares
// with what later languages might offer: a word that is both French and Spanish is taken as
// French. The chosen English renderings go out through renderings, and the whole ranking through
// explanation when one is given.
std::optional<DefinitionResult> LookupEngine::defineForeign(const std::string &asked, const std::string &key,
                                                            std::vector<std::string> &renderings,
                                                            std::vector<RankedSense> *explanation) const
{
    for (std::string_view name : kForeignOrder) {
        const auto it = m_reverse.find(name);
        if (it == m_reverse.end())
            continue;
        auto ranked = rankForeignSenses(asked, key, name, *it->second);
        if (ranked.empty())
            continue;
        const ForeignSense &best = ranked.front().sense;
        renderings.clear();
        // At most three renderings, best first. compute uses the first of them as the English word
        // to translate onward.
        for (const auto &r : best.renderings)
            if (renderings.size() < 3)
                renderings.push_back(r);
        // A single rendering is filled out with the next sense's when that one is almost as good.
        if (renderings.size() == 1 && ranked.size() > 1 && ranked[1].score > ranked[0].score - 2 &&
            std::find(renderings.begin(), renderings.end(), ranked[1].sense.renderings.front()) == renderings.end())
            renderings.push_back(ranked[1].sense.renderings.front());
        // The renderings serve as the definition, so a foreign word is explained in English
        // whatever the reader's language.
        DefinitionResult result;
        result.word = asked;
        result.lemma = key;
        result.sourceLanguage = std::string(name);
        result.definition = text::join(renderings, "; ");
        if (auto pos = partOfSpeechFromTag(best.posTag); !pos.empty())
            result.partOfSpeech = std::move(pos);
        // The reading is cut from the first line of the article, which holds the headword forms.
        // When one is found, compute keeps it instead of asking the phonetizer.
        if (name == "Japanese")
            for (const auto &entry : it->second->dictionary().lookup(key, 1))
                if (auto reading = japaneseReading(entry.text.substr(0, entry.text.find('\n'))); !reading.empty())
                    result.phonetic = std::move(reading);
        // Done last, since best refers into ranked and is read up to here.
        if (explanation)
            *explanation = std::move(ranked);
        return result;
    }
    return std::nullopt;
}

// Builds what the translation dictionaries need to choose a rendering for the sense. With a record
// its stored words and German renderings are used; without one the other senses' words are looked
// up in WordNet and germanBest stays unset.
SenseContext LookupEngine::contextFor(const DefinitionResult &result, const std::string &key,
                                      const HeadwordRecord *record) const
{
    SenseContext context;
    context.lemma = result.lemma.empty() ? key : result.lemma;
    context.surface = key;
    if (result.partOfSpeech) {
        // Other parts of speech, such as "preposition" from GCIDE, match none of the four, and the
        // class stays unset.
        for (auto wc : {WordClass::Noun, WordClass::Verb, WordClass::Adjective, WordClass::Adverb})
            if (wordClassName(wc) == *result.partOfSpeech)
                context.wordClass = wc;
    }
    context.definition = result.definition.value_or("");
    context.synonyms = result.senseSynonyms;
    if (record) {
        context.otherSenseWords = record->otherSenseWords;
        context.germanBest = record->germanBest;
    } else if (context.wordClass) {
        // This local key hides the parameter. It is made from the lemma, in WordNet's spelling:
        // "ice cream" becomes "ice_cream".
        std::string key = text::toLower(context.lemma);
        std::replace(key.begin(), key.end(), ' ', '_');
        context.otherSenseWords = m_wordNet.otherSenseWords(key, *context.wordClass, 12);
    }
    return context;
}

// Keeps answers in two generations. When the young one is full it becomes the old one and the
// former old one is dropped. A hit in the old generation moves back to the young, so words still
// being asked for survive the next change while the rest fade out, with no bookkeeping on the
// other hits.
std::optional<DefinitionResult> LookupEngine::define(std::string_view word, std::string_view nativeLanguage) const
{
    const std::string asked = text::normalizeSpaces(word);
    // A limit of 0 turns the cache off. Input over 200 bytes is answered without being stored, so
    // long texts cannot fill the memory.
    if (m_answerCacheEntries == 0 || asked.size() > 200)
        return compute(asked, nativeLanguage);
    // The asked spelling is part of the key, not its lower-case form, because the answer repeats
    // it and the ranking of foreign senses depends on it. The zero byte separates word and
    // language, so that two different pairs do not run together into one key.
    std::string cacheKey = asked;
    cacheKey += '\0';
    cacheKey += nativeLanguage;
    {
        const std::lock_guard lock(m_answersMutex);
        if (const auto it = m_youngAnswers.find(cacheKey); it != m_youngAnswers.end())
            return it->second;
        if (auto it = m_oldAnswers.find(cacheKey); it != m_oldAnswers.end()) {
            auto answer = std::move(it->second);
            m_oldAnswers.erase(it);
            return m_youngAnswers.emplace(std::move(cacheKey), std::move(answer)).first->second;
        }
    }
    // Computed outside the lock: two threads asking the same new word both compute it.
    auto answer = compute(asked, nativeLanguage);
    // If another thread has stored the same key in the meantime, emplace leaves that entry alone
    // and this thread returns its own result. An empty answer is stored too, so a word without an
    // entry is not searched for again each time.
    const std::lock_guard lock(m_answersMutex);
    if (m_youngAnswers.size() >= m_answerCacheEntries) {
        m_oldAnswers = std::move(m_youngAnswers);
        m_youngAnswers = Answers{};
    }
    m_youngAnswers.emplace(std::move(cacheKey), answer);
    return answer;
}

// Finds the meaning first, from the table, the English dictionaries or the foreign ones in that
// order, and then the translation. Nothing is returned only when the word is empty or has no
// entry; a missing translation still leaves a full definition.
std::optional<DefinitionResult> LookupEngine::compute(const std::string &asked, std::string_view nativeLanguage) const
{
    const std::string key = text::toLower(asked);
    if (key.empty())
        return std::nullopt;
    std::vector<std::string> foreignRenderings;
    std::optional<DefinitionResult> result;
    // Read once, so this lookup sticks to one view even if the build publishes its table
    // meanwhile. The table is not replaced once published, which keeps the pointer good for as
    // long as the engine lives.
    const HeadwordTable *table = m_headwords.load(std::memory_order_acquire);
    const std::optional<HeadwordRecord> record = table ? table->find(key, nativeLanguage) : std::nullopt;
    if (record) {
        // A record comes from precompute, which went through defineEnglish, so the source is
        // English here. The asked spelling is the one thing the record cannot supply.
        result.emplace();
        result->word = asked;
        result->sourceLanguage = "English";
        result->lemma = record->lemma;
        result->partOfSpeech = record->partOfSpeech;
        result->definition = record->definition;
        result->example = record->example;
        result->mnemonic = record->mnemonic;
        result->senseSynonyms = record->senseSynonyms;
        result->phonetic = record->phonetic;
    } else {
        result = defineEnglish(asked, key);
        if (!result)
            result = defineForeign(asked, key, foreignRenderings);
        if (!result)
            return std::nullopt;
        const std::string_view voice = voiceOf(*result->sourceLanguage);
        // espeak-ng spells Han characters out in English ("Chinese letter"): a
        // Japanese word keeps the reading its dictionary gives.
        if (!result->phonetic && !(voice == "ja" && isHanOnly(key)))
            if (auto ipa = m_phonetizer.ipa(key, voice); !ipa.empty())
                result->phonetic = std::move(ipa);
    }
    result->targetLanguage = std::string(nativeLanguage);

    // The source language is set on each of the three paths above, so it can be read without a
    // check. A reader of the word's own language gets the definition and no translation.
    if (nativeLanguage == *result->sourceLanguage)
        return result;
    if (*result->sourceLanguage != "English") {
        // A foreign word: its English renderings are the translation into English,
        // and the way into any other language.
        if (nativeLanguage == "English") {
            result->translation = text::join(foreignRenderings, ", ");
            return result;
        }
        const auto it = m_translations.find(nativeLanguage);
        if (it == m_translations.end() || foreignRenderings.empty())
            return result;
        // The foreign sense is carried over by its first English rendering alone. No class,
        // definition or synonyms go with it, so the dictionary ranks its renderings for the bare
        // word.
        SenseContext context;
        context.lemma = bareEnglish(foreignRenderings.front());
        context.surface = context.lemma;
        if (auto rendered = it->second->translate(context); !rendered.empty())
            result->translation = text::join(rendered, ", ");
        return result;
    }
    const auto it = m_translations.find(nativeLanguage);
    if (it == m_translations.end())
        return result;
    // An entry for the language settles the matter even when it is empty: the build found no
    // rendering then, and ranking again would find none either. Only a record without the language
    // goes on to the live translation below.
    if (record && !record->translations.empty()) {
        for (const auto &[language, translation] : record->translations) {
            if (language != nativeLanguage)
                continue;
            if (!translation.empty())
                result->translation = translation;
            return result;
        }
    }
    if (auto rendered = it->second->translate(contextFor(*result, key, record ? &*record : nullptr)); !rendered.empty())
        result->translation = text::join(rendered, ", ");
    return result;
}

// Shows how an answer came about. The answer itself is taken from define, possibly from its cache
// or the table, while the rankings are computed anew because define does not return them.
std::string LookupEngine::explain(std::string_view word, std::string_view nativeLanguage) const
{
    const std::string asked = text::normalizeSpaces(word);
    const std::string key = text::toLower(asked);
    const auto result = define(word, nativeLanguage);
    std::string out = "word: \"" + asked + "\" into " + std::string(nativeLanguage) + "\n";
    if (!result)
        return out + "no entry in any dictionary\n";
    out += "source language: " + result->sourceLanguage.value_or("") + "\n";
    out += "lemma: " + result->lemma + " (" + result->partOfSpeech.value_or("no part of speech") + ")\n";
    out += "definition: " + result->definition.value_or("") + "\n";
    if (!result->senseSynonyms.empty())
        out += "synonyms of the sense: " + text::join(result->senseSynonyms, ", ") + "\n";
    // Two passes over one list: first the kept renderings, numbered without gaps, then the dropped
    // ones with the reason for each.
    const auto printRenderings = [&out](const std::vector<RankedRendering> &ranked) {
        int place = 0;
        for (const auto &r : ranked) {
            if (!r.dropped.empty())
                continue;
            out += "  " + std::to_string(++place) + ". " + r.text + "  " + scoreText(r.score);
            appendSignals(out, r.signals);
            out += "\n";
        }
        for (const auto &r : ranked) {
            if (r.dropped.empty())
                continue;
            out += "  dropped: " + r.text + " (" + r.dropped + ")\n";
        }
    };
    // Stays empty for an English word, and this is how the context further down tells the two
    // cases apart.
    std::string englishWay;
    if (*result->sourceLanguage != "English") {
        std::vector<std::string> renderings;
        std::vector<RankedSense> senses;
        // Run a second time to obtain the scored senses. It takes the same arguments as in
        // compute, so the sense at the top is the one the answer used.
        defineForeign(asked, key, renderings, &senses);
        out += "English senses, best first:\n";
        int place = 0;
        for (const auto &s : senses) {
            out +=
                "  " + std::to_string(++place) + ". " + s.sense.headword + ": " + text::join(s.sense.renderings, "; ");
            if (!s.sense.labels.empty())
                out += " [" + text::join(s.sense.labels, " ") + "]";
            out += "  " + scoreText(s.score);
            appendSignals(out, s.signals);
            out += "\n";
        }
        if (renderings.empty())
            return out;
        englishWay = bareEnglish(renderings.front());
    }
    const auto it = m_translations.find(nativeLanguage);
    // In these cases there is no ranking to show: the word needs no translation, the English
    // renderings are already listed above, or the language has no dictionary.
    if (nativeLanguage == *result->sourceLanguage || nativeLanguage == "English" || it == m_translations.end()) {
        out += "translation: " + result->translation.value_or("(none)") + "\n";
        return out;
    }
    SenseContext context;
    // Follows the two ways compute builds its context, so the list matches the translation. For an
    // English word no record is passed, and the details of the sense are worked out from WordNet
    // again.
    if (englishWay.empty()) {
        context = contextFor(*result, key);
    } else {
        context.lemma = englishWay;
        context.surface = englishWay;
    }
    out += std::string(nativeLanguage) + " renderings of \"" + context.lemma + "\", best first:\n";
    printRenderings(it->second->rank(context));
    out += "translation: " + result->translation.value_or("(none)") + "\n";
    return out;
}

} // namespace quorvi::server
