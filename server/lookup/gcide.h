#pragma once

#include "dictddictionary.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvi::server {

struct GcideArticle {
    std::string headword;
    std::string partOfSpeech; // "noun", "verb", "preposition", ... or empty
    std::string definition;   // first sense, markup cleaned; empty for a bare cross-reference
    std::string etymology;    // the bracketed origin, markup cleaned; may be garbled
    bool obsolete = false;
};

// One numbered sense of an article with the quotations and "as, ..."
// phrases that illustrate it.
struct GcideSense {
    std::string definition;
    std::vector<std::string> examples; // quotations first, then phrases
    bool obsolete = false;
    int number = 1; // within its article
};

// The Collaborative International Dictionary of English: function words,
// archaic words and, above all, etymologies.
class Gcide
{
public:
    Gcide() = default;
    Gcide(const std::string &basePath, const std::string &cacheDir);

    bool isOpen() const { return m_dictionary.isOpen(); }
    // Articles whose headword is `word` ignoring case, in dictionary order.
    std::vector<GcideArticle> articles(std::string_view word) const;
    // The senses of the articles for `word` whose part of speech is `partOfSpeech`.
    std::vector<GcideSense> senses(std::string_view word, std::string_view partOfSpeech) const;
    const DictdDictionary &dictionary() const { return m_dictionary; }

private:
    DictdDictionary m_dictionary;
};

GcideArticle parseGcideArticle(std::string_view headword, std::string_view text);
std::vector<GcideSense> parseGcideSenses(std::string_view text);
// Replaces GCIDE's bracketed character codes ("[ae]" -> "æ", "[=e]" -> "ē")
// and drops cross-reference braces.
std::string cleanGcideMarkup(std::string_view text);
// Writes an etymology out for a reader: "From Old English appel; compare
// German “Apfel”." Nothing when it names no language and form or looks
// garbled (lost characters, leftover markup).
std::optional<std::string> etymologyToMnemonic(std::string_view etymology, bool capitalizeGermanNoun);

} // namespace quorvi::server
