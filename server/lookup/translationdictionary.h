#pragma once

#include "dictddictionary.h"
#include "languages.h"
#include "reversedictionary.h"
#include "wordnet.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvi::server {

// What is known about the sense being translated, to choose among a
// dictionary's renderings.
struct SenseContext {
    std::string lemma;   // with spaces between words
    std::string surface; // the word as asked, lower case
    std::optional<WordClass> wordClass;
    std::string definition;
    std::vector<std::string> synonyms; // the other words of the WordNet sense
    // Lower case words of the word's other senses, none of this one's: a
    // rendering known by them belongs to another sense.
    std::vector<std::string> otherSenseWords;
    // The English->German pair's own best renderings for this sense, when
    // already worked out (every pivot through German starts from them).
    std::optional<std::vector<std::string>> germanBest;
};

// One rendering with the signals that placed it, for choosing and for
// explaining the choice.
struct RankedRendering {
    std::string text;
    double score = 0;
    std::vector<std::pair<std::string, double>> signals; // name, contribution
    std::string dropped;                                 // why it is never shown; empty when it may be
};

// One English->X dictionary with the selection rules of its family.
class TranslationDictionary
{
public:
    // `reverse` is the X->English dictionary when one is installed: it adds
    // the renderings it lists for the word, and a rendering that translates
    // back to the word or to a synonym of its sense is that sense's far more often.
    TranslationDictionary(const std::string &basePath, DictionaryFamily family, std::string_view language,
                          const std::string &cacheDir, const ReverseDictionary *reverse);

    bool isOpen() const { return m_dictionary.isOpen(); }
    // At most `limit` renderings, best first; empty when the word is missing.
    std::vector<std::string> translate(const SenseContext &context, std::size_t limit = 3) const;
    // How much a ranking consults: the pair alone; with the pivot languages'
    // renderings; with its reverse dictionary too (the costly part); and the
    // other languages' opinions too.
    enum class Depth { Quick, Pivots, OwnDictionaries, Full };
    // Every candidate, best first, the dropped ones last, with their signals.
    std::vector<RankedRendering> rank(const SenseContext &context, Depth depth = Depth::Full) const;
    // The first three renderings of the pair alone (Depth::Quick), until the
    // first dropped one: the pair's own opinion, which pivots build on.
    std::vector<std::string> quickBest(const SenseContext &context) const;
    // For the German pair: a German rendering whose German->X translation
    // is among the best English->X renderings of the word is confirmed by X.
    void addGermanConfirmation(const TranslationDictionary *englishX) { m_confirmers.push_back(englishX); }
    const DictdDictionary &dictionary() const { return m_dictionary; }
    // Infinitive endings of the target language ("er", "ir", "re" for
    // French): its dictionaries tag no part of speech, and a verb rendering
    // for a noun ("entregar" for the noun "hand") is the commonest wrong pick.
    // `markedOnlyByIt`: no other word class shares the endings (Dutch nouns
    // end in "-en" as often as verbs do: there only a verb gains by them).
    void setInfinitiveEndings(std::vector<std::string> endings, bool markedOnlyByIt = true)
    {
        m_infinitiveEndings = std::move(endings);
        m_infinitiveMarksVerbs = markedOnlyByIt;
    }
    // The ending that makes an adverb of an adjective ("-t" in Swedish, "-mente"
    // in Spanish): for an English adverb, "snabbt" before the adjective "snabb".
    void setAdverbEnding(std::string ending) { m_adverbEnding = std::move(ending); }
    // A German->X dictionary and the English->German one: the X words that
    // the best German renderings translate to agree on the sense, and fill
    // the gaps of a small English->X dictionary.
    void setGermanPivot(const TranslationDictionary *englishGerman, const std::string &germanBasePath,
                        ReverseLayout layout, const std::string &cacheDir);
    // Another pivot language P: its English->P pair and a P->X table from
    // Wiktionary, which puts the everyday word first where the small
    // English->X pairs list a sense's synonyms alphabetically ("poos, tijd").
    void addPivot(const TranslationDictionary *englishPivot, const std::string &pivotBasePath, ReverseLayout layout,
                  const std::string &cacheDir);
    // Dutch and Swedish share most basic words with German ("huis", "Haus"):
    // a rendering spelt like the best German one is that word's cognate.
    void setGermanCognates(bool on) { m_germanCognates = on; }
    // A closely related language with better data (Spanish for Portuguese
    // and Italian): a rendering spelt like its best rendering is that word's cognate.
    void setSibling(const TranslationDictionary *sibling) { m_sibling = sibling; }
    // An X->German dictionary: the word class of a rendering and its way back
    // to the best German renderings (with the German pivot).
    void setToGerman(const std::string &basePath, ReverseLayout layout, const std::string &cacheDir);

private:
    struct Candidate {
        std::string text;
        std::vector<std::string> labels;
        std::vector<std::pair<std::string, double>> signals;
        int order = 0;   // place among the renderings collected; 1000 and up: not from this pair
        int listed = -1; // place that says something when not `order`: the sense's, in an alphabetical listing
        void add(std::string name, double value)
        {
            if (value != 0)
                signals.emplace_back(std::move(name), value);
        }
    };
    void collect(const std::vector<DictdEntry> &entries, const SenseContext &context,
                 std::vector<Candidate> &out) const;
    void collectFreeDict(const std::vector<DictdEntry> &entries, const SenseContext &context,
                         std::vector<Candidate> &out) const;
    void collectDing(const std::vector<DictdEntry> &entries, const SenseContext &context,
                     std::vector<Candidate> &out) const;
    static double senseOfSynonyms(std::string_view line, const SenseContext &context);
    void collectWikDict(const std::vector<DictdEntry> &entries, const SenseContext &context,
                        std::vector<Candidate> &out) const;
    void collectMueller(const std::vector<DictdEntry> &entries, const SenseContext &context,
                        std::vector<Candidate> &out) const;
    void addReverseCandidates(const SenseContext &context, std::vector<Candidate> &out) const;
    // English->P and P->X: the X words the best renderings in P translate to.
    struct Pivot {
        const TranslationDictionary *source = nullptr;
        std::unique_ptr<DictdDictionary> dictionary;
        ReverseLayout layout = ReverseLayout::Numbered;
    };
    // Returns the pivot language's best rendering and the two best, lower case.
    std::pair<std::string, std::vector<std::string>> addPivotCandidates(const Pivot &pivot, const SenseContext &context,
                                                                        std::vector<Candidate> &out) const;
    void scoreThroughGerman(Candidate &candidate, const SenseContext &context,
                            const std::vector<std::string> &bestGerman) const;
    void confirmThroughOtherLanguages(std::vector<Candidate> &kept, const SenseContext &context) const;
    void scoreBackTranslation(Candidate &candidate, const SenseContext &context) const;
    void scoreForm(Candidate &candidate, const SenseContext &context) const;

    DictdDictionary m_dictionary;
    DictionaryFamily m_family;
    std::string m_language;
    const ReverseDictionary *m_reverse;
    std::vector<std::string> m_infinitiveEndings;
    bool m_infinitiveMarksVerbs = true;
    std::string m_adverbEnding;
    // How many English headwords list each rendering (small dictionaries
    // only): a word that renders many English words is a common one.
    const std::unordered_map<std::string, int> &listings() const;
    bool m_countable = false;
    // Whether the pair lists a sense's renderings in alphabetical order (read with the listings).
    bool listsAlphabetically() const;
    mutable bool m_alphabetical = false;
    mutable std::once_flag m_listingsOnce;
    mutable std::unordered_map<std::string, int> m_listings;
    Pivot m_german;
    std::vector<Pivot> m_pivots; // besides German
    bool m_germanCognates = false;
    std::vector<const TranslationDictionary *> m_confirmers;
    const TranslationDictionary *m_sibling = nullptr;
    std::unique_ptr<DictdDictionary> m_toGerman;
    ReverseLayout m_toGermanLayout = ReverseLayout::Numbered;
};

// Usage labels that mark a rendering as colloquial, regional, dated, rare
// or offensive ("ugs.", "Br.", "obs.", "pej."), as opposed to field labels.
bool isRegisterLabel(std::string_view label);

} // namespace quorvi::server
