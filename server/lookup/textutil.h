#pragma once

#include <string>
#include <string_view>
#include <vector>

// UTF-8 helpers for headwords: the dictionaries are keyed on lower-case
// UTF-8, so every comparison goes through these.
namespace quorvi::server::text {

bool isValidUtf8(std::string_view s);
// Number of code points; counts each invalid byte as one.
std::size_t codePointCount(std::string_view s);
// Trims leading and trailing white space (ASCII and the common Unicode
// spaces) and folds every inner run of white space into one ASCII space.
std::string normalizeSpaces(std::string_view s);
// Lower case for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic;
// other characters are kept as they are.
std::string toLower(std::string_view s);
// Replaces accented Latin letters by their base letters ("café" -> "cafe").
std::string stripAccents(std::string_view s);
bool hasNonAscii(std::string_view s);
// True when the word holds letters from more than one of the Latin,
// Greek and Cyrillic alphabets ("pаper" with a Cyrillic a).
bool mixesScripts(std::string_view s);
bool isControlFree(std::string_view s);
std::vector<std::string_view> split(std::string_view s, char separator);
std::string_view trim(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool containsWord(std::string_view haystack, std::string_view word);
std::string join(const std::vector<std::string> &parts, std::string_view separator);
// Words of a text, lower-cased, ASCII letters only; for overlap scoring.
std::vector<std::string> contentWords(std::string_view s);
// The code points of `s`; each invalid byte becomes U+FFFD.
std::u32string codePoints(std::string_view s);
void appendUtf8(char32_t cp, std::string &out);

} // namespace quorvi::server::text
