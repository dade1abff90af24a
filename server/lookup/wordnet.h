#pragma once

#include "mappedfile.h"
#include "sortedindex.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvi::server {

enum class WordClass { Noun = 0, Verb = 1, Adjective = 2, Adverb = 3 };

std::string_view wordClassName(WordClass wordClass);

// A lemma that a surface form may stand for, with how often WordNet's
// sense-tagged corpus used that lemma in that word class.
struct LemmaCandidate {
    std::string lemma; // WordNet spelling: lower case, '_' between words
    WordClass wordClass = WordClass::Noun;
    long tagCount = 0;
    bool isSurfaceForm = false;
};

struct WordNetSense {
    WordClass wordClass = WordClass::Noun;
    std::string definition;
    std::vector<std::string> examples;
    std::vector<std::string> synonyms; // other lemmas of the synset, spaces between words
};

// WordNet 3.0 read in place: the four index files and data files are
// memory-mapped, the exception lists (a few thousand lines) are loaded.
class WordNet
{
public:
    explicit WordNet(const std::string &directory);

    bool isOpen() const { return m_open; }
    // Every (lemma, word class) that `word` can be an inflection of, after
    // WordNet's morphology: the form itself, the exception lists, then the
    // suffix rules; multi-word forms inflect their head word.
    std::vector<LemmaCandidate> candidates(std::string_view word) const;
    // The candidate a reader most likely means (see the .cpp for the rule).
    std::optional<LemmaCandidate> bestLemma(std::string_view word) const;
    // The most frequent sense: the first synset the index lists.
    std::optional<WordNetSense> firstSense(std::string_view lemma, WordClass wordClass) const;
    // The n-th sense in the index's order (0 is the first).
    std::optional<WordNetSense> sense(std::string_view lemma, WordClass wordClass, std::size_t n) const;
    // Lower-case words of the word's next senses that the first sense does
    // not share: "understand" and "visit" for "see", "weep" for "cry".
    std::vector<std::string> otherSenseWords(std::string_view lemma, WordClass wordClass, std::size_t senseLimit) const;
    bool contains(std::string_view lemma, WordClass wordClass) const;
    long tagCount(std::string_view lemma, WordClass wordClass) const;
    long totalTagCount(std::string_view lemma) const;
    const SortedIndex &index(WordClass wordClass) const { return m_index[static_cast<int>(wordClass)]; }

private:
    std::vector<std::size_t> synsetOffsets(std::string_view lemma, WordClass wordClass) const;
    std::optional<WordNetSense> synset(std::string_view lemma, WordClass wordClass, std::size_t offset) const;
    void addBaseForms(std::string_view word, WordClass wordClass, bool surfaceIsWord,
                      std::vector<std::string> &out) const;

    bool m_open = false;
    std::array<SortedIndex, 4> m_index;
    std::array<MappedFile, 4> m_data;
    std::array<std::unordered_map<std::string, std::vector<std::string>>, 4> m_exceptions;
    // Lemmas with irregular forms ("be", "go"): a regular suffix never derives them.
    std::array<std::unordered_set<std::string>, 4> m_irregular;
    SortedIndex m_senseIndex;
};

} // namespace quorvi::server
