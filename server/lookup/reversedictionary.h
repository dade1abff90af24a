#pragma once

#include "dictddictionary.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvi::server {

// One sense of an X->English article: a group of English renderings with
// what the dictionary says about them.
struct ForeignSense {
    std::string headword;                // as the article writes it ("Haus", "Haus…")
    std::string posTag;                  // "n", "v", "adj", ... when tagged
    std::vector<std::string> renderings; // English, annotations removed, in order
    std::vector<std::string> labels;     // usage and field labels: "adm.", "ugs.", "zool."
    int examples = 0;                    // quoted usage examples of this sense
    int articleIndex = 0;                // which article of the headword
    int senseIndex = 0;                  // numbered sense within the article
    bool commonForm = false;             // Japanese: the head marks the form looked up as common
};

// How the articles of an X->English dictionary are laid out.
enum class ReverseLayout {
    Numbered, // "1. house\n2. home" (FreeDict; Ding has one sense per article)
    Glossed,  // numbered renderings, each followed by a gloss in X (WikDict)
    Japanese, // forms with priority tags in the head, numbered senses with notes
};

// A foreign headword whose article lists an English word, for reading an
// X->English dictionary backwards.
struct InvertedEntry {
    std::string foreign;
    std::string posTag;
    int position = 0; // index of the English word among the article's renderings
};

std::vector<ForeignSense> parseForeignArticle(std::string_view text, ReverseLayout layout, int articleIndex);

// Commonness marks of a written form in a Japanese article head: JMdict's
// priority tags ("ichi1", "news1", "spec1", ...) precede each form.
struct JapaneseForm {
    std::string form;
    bool common = false;
};
std::vector<JapaneseForm> japaneseForms(std::string_view headline);

// An X->English dictionary, read forwards (the senses of a foreign word) and,
// for the small ones, backwards (the foreign words listing an English word).
class ReverseDictionary
{
public:
    ReverseDictionary(const std::string &basePath, ReverseLayout layout, const std::string &cacheDir);

    bool isOpen() const { return m_dictionary.isOpen(); }
    ReverseLayout layout() const { return m_layout; }
    const DictdDictionary &dictionary() const { return m_dictionary; }
    // The articles for `foreign`; the Dutch pair writes "ij" as the ligature "ĳ".
    std::vector<DictdEntry> articles(std::string_view foreign, std::size_t limit) const;
    // The senses of every article for `foreign`, in dictionary order.
    std::vector<ForeignSense> senses(std::string_view foreign, std::size_t articleLimit = 16) const;
    // Foreign headwords whose articles list `english` (lower case), best
    // placed first; empty when the dictionary is too large to be inverted.
    const std::vector<InvertedEntry> &foreignFor(std::string_view english) const;
    // The small dictionaries are read backwards on first use (one pass over
    // their text, tens of milliseconds), so the engine starts at once.
    bool isInverted() const;
    // How many English renderings the articles of `foreign` (lower case) list,
    // in an inverted dictionary: common words have many senses.
    int renderingCount(std::string_view foreign) const;

private:
    void invert() const;

    DictdDictionary m_dictionary;
    ReverseLayout m_layout;
    bool m_invertible = false;
    mutable std::once_flag m_invertOnce;
    mutable std::unordered_map<std::string, std::vector<InvertedEntry>> m_byEnglish;
    mutable std::unordered_map<std::string, int> m_renderingCount;
};

// The English text of a rendering as a bare lemma: no "to ", no
// annotations, lower case ("to run (fast)" -> "run").
std::string bareEnglish(std::string_view rendering);

} // namespace quorvi::server
