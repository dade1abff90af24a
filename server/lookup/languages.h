#pragma once

#include <string_view>
#include <vector>

namespace quorvi::server {

// How a translation dictionary lays out its articles; each needs its own
// way of choosing the rendering that fits the sense.
enum class DictionaryFamily {
    None,
    FreeDict, // numbered renderings, no glosses (French, Spanish, ...)
    Ding,     // one article per German rendering, with gender, usage and examples
    WikDict,  // renderings followed by the English gloss they translate
    Mueller,  // English-Russian with part-of-speech sections
};

struct LanguageInfo {
    std::string_view name;       // as the client sends it
    std::string_view dictionary; // dictd base name of the English->X pair, or empty
    DictionaryFamily family = DictionaryFamily::None;
    std::string_view reverseDictionary; // X->English pair, for recognising foreign words and checking renderings
    std::string_view voice;             // espeak-ng voice for words of this language
};

// The 109 languages a user can translate into, in the picker's order.
const std::vector<LanguageInfo> &supportedLanguages();
const LanguageInfo *findLanguage(std::string_view name);

} // namespace quorvi::server
