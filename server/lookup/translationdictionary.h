#pragma once

#include "dictddictionary.h"
#include "languages.h"
#include "wordnet.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvi::server {

// What is known about the sense being translated, to choose among a
// dictionary's renderings.
struct SenseContext {
    std::string lemma;   // with spaces between words
    std::string surface; // the word as asked, lower case
    std::optional<WordClass> wordClass;
    std::string definition;
    std::vector<std::string> synonyms;
};

// One English->X dictionary with the selection rules of its family.
class TranslationDictionary
{
public:
    // `reverse` is the X->English pair when one exists: a rendering that
    // translates back to the English word is the right sense far more often.
    TranslationDictionary(const std::string &basePath, DictionaryFamily family, const std::string &cacheDir,
                          const DictdDictionary *reverse);

    bool isOpen() const { return m_dictionary.isOpen(); }
    // At most `limit` renderings, best first; empty when the word is missing.
    std::vector<std::string> translate(const SenseContext &context, std::size_t limit = 3) const;
    const DictdDictionary &dictionary() const { return m_dictionary; }
    // Infinitive endings of the target language ("er", "ir", "re" for
    // French): its dictionaries tag no part of speech, and a verb rendering
    // for a noun ("entregar" for the noun "hand") is the commonest wrong pick.
    void setInfinitiveEndings(std::vector<std::string> endings) { m_infinitiveEndings = std::move(endings); }

private:
    struct Candidate {
        std::string text;
        double score = 0;
        int order = 0;
    };
    void collect(const std::vector<DictdEntry> &entries, const SenseContext &context,
                 std::vector<Candidate> &out) const;
    void collectFreeDict(const std::vector<DictdEntry> &entries, const SenseContext &context,
                         std::vector<Candidate> &out) const;
    void collectDing(const std::vector<DictdEntry> &entries, const SenseContext &context,
                     std::vector<Candidate> &out) const;
    void collectWikDict(const std::vector<DictdEntry> &entries, const SenseContext &context,
                        std::vector<Candidate> &out) const;
    void collectMueller(const std::vector<DictdEntry> &entries, const SenseContext &context,
                        std::vector<Candidate> &out) const;
    double backTranslationScore(std::string_view rendering, const SenseContext &context) const;

    DictdDictionary m_dictionary;
    DictionaryFamily m_family;
    const DictdDictionary *m_reverse;
    std::vector<std::string> m_infinitiveEndings;
};

} // namespace quorvi::server
