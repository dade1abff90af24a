/*
 * Cleans, folds, splits and inspects UTF-8 text. The functions that care about whole characters
 * walk the string with one strict decoder, which reports a malformed sequence as length 0; each
 * caller then decides whether to reject the text or step over a single byte. Case and accent
 * folding share one loop that decodes, maps and encodes again. The simpler helpers work on bytes,
 * and those returning views borrow from their argument, which must stay alive.
 */
#include "textutil.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace quorvi::server::text {
namespace {

// Decodes one code point at s[i]; returns its length, or 0 for an invalid sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t &cp)
{
    // Needs i < s.size(). On failure cp may be left half built, so callers should look at the
    // returned length first.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    // Smallest value that needs this many bytes; a result below it is an overlong form. C0 80
    // decodes to 0, which is under 0x80, and is refused.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // inside the string.
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: for C3 A9, 0x03 shifted left by six is 0xC0, plus
        // 0x29 gives 0xE9, "é".
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Does no range check of its own: cp should be a valid code point, not a surrogate and not above
// 0x10FFFF.
void encode(char32_t cp, std::string &out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isSpace(char32_t cp)
{
    return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

char32_t lower(char32_t cp)
{
    if (cp >= 'A' && cp <= 'Z')
        return cp + 32;
    // 0xD7 is the multiplication sign; adding 32 would turn it into the division sign.
    if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7))
        return cp + 32;
    // The lower case of "Ÿ" lies back in Latin-1, outside the pairing used below.
    if (cp == 0x178)
        return 0xFF;
    // Capitals and small letters alternate in this block. The excluded code points have no partner
    // right next to them.
    if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 && cp != 0x178 &&
        cp != 0x17F) {
        // The capital is the even one of each pair, except in 0x139..0x148 and 0x179..0x17E, where
        // it is the odd one: "Ł" 0x141 becomes 0x142, while "Ő" 0x150 becomes 0x151.
        const bool evenUpper = (cp < 0x139) || (cp > 0x148 && cp < 0x179);
        if (evenUpper ? (cp % 2 == 0) : (cp % 2 == 1))
            return cp + 1;
        return cp;
    }
    // 0x3A2 is an unassigned gap among the Greek capitals.
    if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2)
        return cp + 32;
    if (cp >= 0x410 && cp <= 0x42F)
        return cp + 32;
    if (cp >= 0x400 && cp <= 0x40F)
        return cp + 80;
    return cp;
}

// Gives one letter for one code point, so a ligature keeps only one of its letters: "æ" becomes
// "a". The tables are indexed by distance from the block start: "é" is 0xE9 - 0xC0 = 41, which
// holds 'e'.
char32_t baseLetter(char32_t cp)
{
    static constexpr std::string_view latin1 = // U+00C0 .. U+00FF
        "AAAAAAACEEEEIIIIDNOOOOO*OUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
    if (cp >= 0xC0 && cp <= 0xFF) {
        const char c = latin1[cp - 0xC0];
        // These table characters mark code points to keep as they are: the signs "×" and "÷" and
        // the letters "Þ", "þ" and "ß", which are not accented forms of a base letter.
        if (c == '*' || c == '/' || c == 'T' || c == 't' || c == 's')
            return cp;
        return static_cast<char32_t>(c);
    }
    static constexpr std::string_view extA = // U+0100 .. U+017F
        "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiJjJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUu"
        "Uu"
        "UuUuWwYyYZzZzZzs";
    if (cp >= 0x100 && cp <= 0x17F && cp - 0x100 < extA.size())
        return static_cast<char32_t>(extA[cp - 0x100]);
    return cp;
}

// None covers digits, punctuation and other characters below 0x250 that are not Latin letters;
// Other is whatever lies above that outside the Greek and Cyrillic blocks.
enum class Script { None, Latin, Greek, Cyrillic, Other };

Script scriptOf(char32_t cp)
{
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7))
        return Script::Latin;
    if (cp >= 0x370 && cp <= 0x3FF)
        return Script::Greek;
    if (cp >= 0x400 && cp <= 0x4FF)
        return Script::Cyrillic;
    if (cp < 0x250)
        return Script::None;
    return Script::Other;
}

template<typename F> std::string mapCodePoints(std::string_view s, F f)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = decode(s, i, cp);
        if (len == 0) {
            // An invalid byte is copied untouched and decoding resumes at the next one, so damaged
            // input loses nothing.
            out += s[i++];
            continue;
        }
        encode(f(cp), out);
        i += len;
    }
    return out;
}

} // namespace

bool isValidUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = decode(s, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::size_t codePointCount(std::string_view s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        char32_t cp = 0;
        const std::size_t len = decode(s, i, cp);
        i += len == 0 ? 1 : len;
    }
    return n;
}

std::string normalizeSpaces(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    bool pendingSpace = false;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t len = decode(s, i, cp);
        if (len == 0) {
            len = 1;
            // Overwrites what a failed decode left in cp: C0 A0 leaves 0x20, which would pass for
            // a space and drop the byte. The original byte is what gets appended, not U+FFFD.
            cp = 0xFFFD;
        }
        if (isSpace(cp)) {
            // A space is only remembered here and written before the next visible character, so
            // leading and trailing runs vanish: "  ice \t cream " gives "ice cream".
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace)
                out += ' ';
            pendingSpace = false;
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string toLower(std::string_view s)
{
    return mapCodePoints(s, lower);
}

std::string stripAccents(std::string_view s)
{
    return mapCodePoints(s, baseLetter);
}

bool hasNonAscii(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool mixesScripts(std::string_view s)
{
    Script seen = Script::None;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = decode(s, i, cp);
        i += len == 0 ? 1 : len;
        const Script script = scriptOf(cp);
        // Characters of neither kind settle nothing, so digits, hyphens or kanji beside Latin
        // letters do not count as a mix.
        if (script == Script::None || script == Script::Other)
            continue;
        if (seen != Script::None && seen != script)
            return true;
        seen = script;
    }
    return false;
}

// Stricter than its name: invalid UTF-8 and U+FFFD also give false, as do tabs and newlines. Empty
// text gives true.
bool isControlFree(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = decode(s, i, cp);
        if (len == 0)
            return false;
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0xFFFD)
            return false;
        i += len;
    }
    return true;
}

// Keeps empty parts, so n separators give n + 1 views: "a,,b" has three parts, and an empty string
// has one empty part.
std::vector<std::string_view> split(std::string_view s, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

// Strips only these four ASCII characters and copies nothing; normalizeSpaces handles the Unicode
// spaces.
std::string_view trim(std::string_view s)
{
    const auto isWs = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && isWs(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isWs(s.back()))
        s.remove_suffix(1);
    return s;
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    // substr stops at the end of s, so a text shorter than the prefix compares unequal instead of
    // reading too far.
    return s.substr(0, prefix.size()) == prefix;
}

// Matches case-sensitively, with no letter allowed on either side. In "concat, cat" the hit for
// "cat" at 3 fails because of the 'n' before it, and the one at 8 succeeds. Digits count as
// boundaries; bytes from 0x80 up count as letters, so "caf" is not found in "café".
bool containsWord(std::string_view haystack, std::string_view word)
{
    if (word.empty())
        return false;
    const auto isLetter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
    };
    for (std::size_t pos = haystack.find(word); pos != std::string_view::npos; pos = haystack.find(word, pos + 1)) {
        const bool leftOk = pos == 0 || !isLetter(haystack[pos - 1]);
        const std::size_t end = pos + word.size();
        const bool rightOk = end >= haystack.size() || !isLetter(haystack[end]);
        if (leftOk && rightOk)
            return true;
    }
    return false;
}

std::string join(const std::vector<std::string> &parts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> contentWords(std::string_view s)
{
    static const std::unordered_set<std::string> stop = {
        "a",  "an", "the",  "of",    "to",   "in",  "or",        "and",     "for", "by",  "with", "on",  "as", "at",
        "is", "be", "that", "which", "from", "its", "something", "someone", "one", "etc", "used", "esp", "sb", "sth"};
    std::vector<std::string> words;
    std::string current;
    const auto flush = [&] {
        // Drops single letters along with the stop words; order and duplicates are kept. "To run
        // (fast)" gives "run" and "fast", and "don't" gives just "don".
        if (current.size() > 1 && !stop.count(current))
            words.push_back(current);
        current.clear();
    };
    for (char c : s) {
        if (c >= 'A' && c <= 'Z')
            current += static_cast<char>(c + 32);
        else if (c >= 'a' && c <= 'z')
            current += c;
        else
            flush();
    }
    // A text ending in a letter still has its last word in `current`.
    flush();
    return words;
}

std::u32string codePoints(std::string_view s)
{
    std::u32string out;
    // The byte count is an upper bound, since each code point takes at least one byte.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = decode(s, i, cp);
        out += len == 0 ? char32_t{0xFFFD} : cp;
        i += len == 0 ? 1 : len;
    }
    return out;
}

void appendUtf8(char32_t cp, std::string &out)
{
    encode(cp, out);
}

} // namespace quorvi::server::text
