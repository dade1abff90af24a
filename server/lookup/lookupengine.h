#pragma once

#include "gcide.h"
#include "headwordtable.h"
#include "languages.h"
#include "phonetizer.h"
#include "reversedictionary.h"
#include "translationdictionary.h"
#include "wordnet.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace quorvi::server {

struct LookupSettings {
    // Where the Debian packages put their data: wordnet/, dictd/.
    std::string dictionaryRoot = "/usr/share";
    // Where inflated copies of the dictzip files live; empty reads the
    // compressed files directly (slower per word, nothing written).
    std::string cacheDir;
    std::string espeakDataPath;
    // Answers kept for words asked again (a reader's vocabulary repeats
    // itself, across readers too); 0 computes every answer afresh.
    std::size_t answerCacheEntries = 8192;
    // With a cache directory, what a lookup of an English headword works out
    // from the dictionaries alone is computed for every WordNet headword once
    // and kept there (rebuilt when the installed dictionaries change). In the
    // background, the engine answers at once and computes every word until the
    // table is ready; otherwise the constructor waits for it.
    bool precomputeInBackground = false;
};

// Where the precomputed headword table came from.
struct PrecomputedHeadwords {
    enum class State { Off, Building, Loaded, Built, Failed };
    State state = State::Off;
    std::string reason; // why it was (re)built, or why it failed
    double buildSeconds = 0;
    std::size_t entries = 0;
    std::uint64_t fileBytes = 0;
};

// One answer, with the fields a card shows; absent fields stay empty.
struct DefinitionResult {
    std::string word;
    std::optional<std::string> sourceLanguage;
    std::optional<std::string> targetLanguage;
    std::optional<std::string> phonetic;
    std::optional<std::string> partOfSpeech;
    std::optional<std::string> definition;
    std::optional<std::string> translation;
    std::optional<std::string> example;
    std::optional<std::string> mnemonic;
    std::string lemma;                      // the dictionary form used, for logs and checks
    std::vector<std::string> senseSynonyms; // the other words of the sense defined
};

// A foreign word's sense with the signals that placed it.
struct RankedSense {
    ForeignSense sense;
    double score = 0;
    std::vector<std::pair<std::string, double>> signals;
};

// The offline dictionary behind /defineWord. Built once, then read-only:
// `define` may run on many threads at once (the speech engine serialises itself).
class LookupEngine
{
public:
    explicit LookupEngine(const LookupSettings &settings);
    ~LookupEngine();
    LookupEngine(const LookupEngine &) = delete;
    LookupEngine &operator=(const LookupEngine &) = delete;

    // False when WordNet is missing: no English definitions can be given.
    bool hasData() const { return m_wordNet.isOpen(); }
    // `nativeLanguage` must be one of supportedLanguages().
    std::optional<DefinitionResult> define(std::string_view word, std::string_view nativeLanguage) const;
    std::size_t translationDictionaryCount() const { return m_translations.size(); }
    // What `define` chose and why, for people: the sense, then every
    // candidate rendering (or, for a foreign word, every English sense) with
    // its score and the signals that make it up, dropped ones with the reason.
    std::string explain(std::string_view word, std::string_view nativeLanguage) const;
    const WordNet &wordNet() const { return m_wordNet; }
    // Waits for a background build of the headword table, then says how it went.
    PrecomputedHeadwords precomputedHeadwords() const;

private:
    void preparePrecomputed(const LookupSettings &settings);
    void buildPrecomputed(std::string path, std::uint64_t fingerprint, std::string reason);
    std::optional<HeadwordRecord> precompute(const std::string &key) const;
    std::uint64_t sourceFingerprint(const LookupSettings &settings) const;
    std::optional<DefinitionResult> compute(const std::string &asked, std::string_view nativeLanguage) const;
    std::optional<DefinitionResult> defineEnglish(const std::string &asked, const std::string &key) const;
    std::optional<DefinitionResult> defineForeign(const std::string &asked, const std::string &key,
                                                  std::vector<std::string> &englishRenderings,
                                                  std::vector<RankedSense> *explanation = nullptr) const;
    std::vector<RankedSense> rankForeignSenses(const std::string &asked, const std::string &key,
                                               std::string_view language, const ReverseDictionary &reverse) const;
    SenseContext contextFor(const DefinitionResult &result, const std::string &key,
                            const HeadwordRecord *record = nullptr) const;
    std::optional<std::string> gcideExample(const std::string &lemma, std::string_view partOfSpeech,
                                            const std::string &definition,
                                            const std::vector<std::string> &synonyms) const;
    std::optional<std::string> mnemonicFor(const std::string &lemma, std::string_view partOfSpeech) const;
    std::string chooseExample(const WordNetSense &sense, const std::string &lemma, const std::string &surface) const;

    WordNet m_wordNet;
    Gcide m_gcide;
    Phonetizer m_phonetizer;
    std::map<std::string, std::unique_ptr<ReverseDictionary>, std::less<>> m_reverse;
    std::map<std::string, std::unique_ptr<TranslationDictionary>, std::less<>> m_translations;

    // Two generations: a full young one becomes the old one, and what the old one
    // held and nobody asked for again is forgotten; an answer found in the old
    // one moves back. Bounded at twice the setting, without per-entry bookkeeping.
    using Answers = std::unordered_map<std::string, std::optional<DefinitionResult>>;
    std::size_t m_answerCacheEntries;
    mutable std::mutex m_answersMutex;
    mutable Answers m_youngAnswers;
    mutable Answers m_oldAnswers;

    // Published once, by the constructor or the background build; read without a lock.
    std::unique_ptr<HeadwordTable> m_headwordTable;
    std::atomic<const HeadwordTable *> m_headwords{nullptr};
    mutable std::mutex m_precomputedMutex;
    mutable std::condition_variable m_precomputedReady;
    PrecomputedHeadwords m_precomputed;
    std::atomic<bool> m_stopBuilding{false};
    std::thread m_builder;
};

} // namespace quorvi::server
