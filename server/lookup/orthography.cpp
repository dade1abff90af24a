/*
 * Judges whether a word could be written in a given language by testing its code points one at a
 * time, first for script and then for the letters of that language's alphabet. Japanese gets one
 * more test, a trial conversion to Shift JIS, because its Han characters can't be told from
 * Chinese by script alone. A language missing from the table passes unchecked. Rewriting ligatures
 * is a separate step that the check does not do itself.
 */
#include "orthography.h"

#include "textutil.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <optional>

namespace quorvi::server {
namespace {

// No alphabet below uses Other, so a letter of an unlisted script is a misfit for every language
// in the table.
enum class Script { Latin, Greek, Cyrillic, Arabic, Devanagari, Japanese, Other };

struct Alphabet {
    std::string_view language;
    Script script;
    // Lower-case letters beyond a-z (Latin) or the letters used (other
    // scripts, empty: the whole script).
    std::u32string_view letters;
};

// Names are matched exactly, case included. The array size has to grow with each row added.
constexpr std::array<Alphabet, 29> kAlphabets = {{
    {"Afrikaans", Script::Latin, U"áäéèêëíîïóôöúûüýŉ"},
    {"Arabic", Script::Arabic, U""},
    {"Bulgarian", Script::Cyrillic, U"абвгдежзийклмнопрстуфхцчшщъьюяѝ"},
    {"Croatian", Script::Latin, U"čćđšž"},
    {"Czech", Script::Latin, U"áčďéěíňóřšťúůýž"},
    {"Danish", Script::Latin, U"æøåéáóúí"},
    {"Dutch", Script::Latin, U"áàâäéèêëíïóòôöúùûüç"},
    {"Finnish", Script::Latin, U"äöåšž"},
    {"French", Script::Latin, U"àâæçéèêëîïôœùûüÿ"},
    {"German", Script::Latin, U"äöüß"},
    {"Greek", Script::Greek, U""},
    {"Hindi", Script::Devanagari, U""},
    {"Hungarian", Script::Latin, U"áéíóöőúüű"},
    {"Indonesian", Script::Latin, U"é"},
    {"Irish", Script::Latin, U"áéíóú"},
    {"Italian", Script::Latin, U"àèéìíîòóùú"},
    {"Japanese", Script::Japanese, U""},
    {"Latin", Script::Latin, U"āēīōūȳăĕĭŏŭæœë"},
    {"Lithuanian", Script::Latin, U"ąčęėįšųūž"},
    {"Norwegian", Script::Latin, U"æøåéèêóòâô"},
    {"Polish", Script::Latin, U"ąćęłńóśźż"},
    {"Portuguese", Script::Latin, U"áâãàçéêíóôõú"},
    {"Russian", Script::Cyrillic, U"абвгдежзийклмнопрстуфхцчшщъыьэюяё"},
    {"Spanish", Script::Latin, U"áéíóúüñ"},
    {"Swahili", Script::Latin, U""},
    {"Swedish", Script::Latin, U"åäöé"},
    {"Turkish", Script::Latin, U"çğıöşüâîûİ"},
    {"Welsh", Script::Latin, U"âêîôûŵŷáéíóúàèìòùäëïöüÿ"},
    {"English", Script::Latin, U""},
}};

bool isAsciiLetter(char32_t cp)
{
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}

bool isKana(char32_t cp)
{
    return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) || (cp >= 0xFF66 && cp <= 0xFF9F);
}

bool isHan(char32_t cp)
{
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0x20000 && cp <= 0x2FFFF);
}

// The script of a letter; nothing for digits, punctuation, spaces and marks.
std::optional<Script> scriptOf(char32_t cp)
{
    // The multiplication and division signs sit in the middle of the accented Latin letters and
    // are not letters.
    if (isAsciiLetter(cp) || (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7))
        return Script::Latin;
    // This has to come after the Latin test: what remains below 0x250 is digits, punctuation and
    // control characters, which fit any language.
    if (cp < 0x250 || (cp >= 0x2000 && cp <= 0x2BFF) || (cp >= 0x300 && cp <= 0x36F) || (cp >= 0xFF01 && cp <= 0xFF20))
        return std::nullopt;
    if (cp >= 0x370 && cp <= 0x3FF)
        return Script::Greek;
    if (cp >= 0x400 && cp <= 0x52F)
        return Script::Cyrillic;
    if ((cp >= 0x600 && cp <= 0x6FF) || (cp >= 0x750 && cp <= 0x77F) || (cp >= 0xFB50 && cp <= 0xFEFF))
        return Script::Arabic;
    if (cp >= 0x900 && cp <= 0x97F)
        return Script::Devanagari;
    // The iteration mark U+3005 lies inside the punctuation block tested next, so it must be
    // recognised here first.
    if (isKana(cp) || isHan(cp) || cp == 0x3005 || cp == 0x30FC)
        return Script::Japanese;
    if (cp >= 0x3000 && cp <= 0x303F)
        return std::nullopt;
    return Script::Other;
}

const Alphabet *alphabetOf(std::string_view language)
{
    for (const auto &a : kAlphabets)
        if (a.language == language)
            return &a;
    return nullptr;
}

// Han characters outside JIS X 0208 are not written in Japanese: "苹" is,
// "们" or "话" are only Chinese.
bool encodableInShiftJis(std::string_view s)
{
    // A conversion descriptor carries state and can't be used by two threads at once, so each
    // thread opens its own and reuses it.
    thread_local iconv_t converter = iconv_open("SHIFT_JIS", "UTF-8");
    // Without a converter nothing can be said about the characters, so the text is accepted.
    if (converter == reinterpret_cast<iconv_t>(-1))
        return true;
    // Returns the converter to its initial state, whatever the previous text left behind.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::string input(s);
    char *in = input.data();
    std::size_t inLeft = input.size();
    std::array<char, 256> buffer{};
    while (inLeft > 0) {
        char *out = buffer.data();
        std::size_t outLeft = buffer.size();
        // The output is thrown away and only success matters. A full buffer just means another
        // round with the buffer emptied; any other error means the text can't be converted.
        if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) && errno != E2BIG)
            return false;
    }
    return true;
}

} // namespace

// One kana is enough to say no, so "食べる" is false, while "東京" and "東京2" are true. Text without Han
// characters, including empty text, is false.
bool isHanOnly(std::string_view s)
{
    bool han = false;
    for (char32_t cp : text::codePoints(s)) {
        if (isKana(cp))
            return false;
        han = han || isHan(cp);
    }
    return han;
}

bool fitsOrthography(std::string_view rendering, std::string_view language, std::string &reason)
{
    const Alphabet *alphabet = alphabetOf(language);
    if (!alphabet)
        return true;
    // The alphabets list lower-case letters, so "É" has to be looked up as "é".
    for (char32_t cp : text::codePoints(text::toLower(rendering))) {
        const auto script = scriptOf(cp);
        if (!script)
            continue;
        if (*script != alphabet->script) {
            // Japanese writes loanword initials in Latin letters ("Tシャツ").
            if (alphabet->script == Script::Japanese && *script == Script::Latin && isAsciiLetter(cp))
                continue;
            reason = "script";
            return false;
        }
        // An empty letter list turns the letter test off: "café" passes for English, while "ñ"
        // fails for French because that list is not empty.
        if (alphabet->letters.empty() || (*script == Script::Latin && isAsciiLetter(cp)))
            continue;
        if (alphabet->letters.find(cp) == std::u32string_view::npos) {
            reason = "orthography";
            return false;
        }
    }
    // Kana already marks a text as Japanese; only Han characters on their own leave the language
    // open.
    if (alphabet->script == Script::Japanese && isHanOnly(rendering) && !encodableInShiftJis(rendering)) {
        reason = "Chinese form";
        return false;
    }
    return true;
}

std::string normalizeOrthography(std::string_view rendering)
{
    // These are the UTF-8 bytes of U+0132 and U+0133. Most text has neither and is returned
    // without being decoded.
    if (rendering.find("\xC4\xB2") == std::string_view::npos && rendering.find("\xC4\xB3") == std::string_view::npos)
        return std::string(rendering);
    std::string out;
    for (char32_t cp : text::codePoints(rendering)) {
        if (cp == 0x133)
            out += "ij";
        else if (cp == 0x132)
            out += "IJ";
        else
            text::appendUtf8(cp, out);
    }
    return out;
}

} // namespace quorvi::server
