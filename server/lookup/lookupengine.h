#pragma once

#include "gcide.h"
#include "languages.h"
#include "phonetizer.h"
#include "reversedictionary.h"
#include "translationdictionary.h"
#include "wordnet.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

private:
    std::optional<DefinitionResult> compute(const std::string &asked, std::string_view nativeLanguage) const;
    std::optional<DefinitionResult> defineEnglish(const std::string &asked, const std::string &key) const;
    std::optional<DefinitionResult> defineForeign(const std::string &asked, const std::string &key,
                                                  std::vector<std::string> &englishRenderings,
                                                  std::vector<RankedSense> *explanation = nullptr) const;
    std::vector<RankedSense> rankForeignSenses(const std::string &asked, const std::string &key,
                                               std::string_view language, const ReverseDictionary &reverse) const;
    SenseContext contextFor(const DefinitionResult &result, const std::string &key) const;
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
};

} // namespace quorvi::server
