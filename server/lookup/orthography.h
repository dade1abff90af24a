#pragma once

#include <string>
#include <string_view>

namespace quorvi::server {

// Whether a rendering is written the way `language` writes words: in its
// script, with letters of its alphabet (no "ñ" in French, no Ukrainian "і"
// in Russian, no trema in today's Portuguese) and, for Japanese, without
// characters that only Chinese writes (simplified forms outside the
// Japanese standard character set). Nothing is said about languages without
// a known alphabet. On a misfit `reason` names it ("script", "orthography",
// "Chinese form").
bool fitsOrthography(std::string_view rendering, std::string_view language, std::string &reason);

// Compatibility characters some dictionaries use for a letter sequence,
// written out: the Dutch ligature "ĳ" becomes "ij".
std::string normalizeOrthography(std::string_view rendering);

// True when the text holds Han characters and no kana: a form Chinese may
// share with Japanese.
bool isHanOnly(std::string_view s);

} // namespace quorvi::server
