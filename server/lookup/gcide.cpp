/*
 * Turns raw GCIDE article text into structured articles, senses and a one-sentence etymology. Raw
 * text passes through cleanGcideMarkup first, and the parsers then cut header, bracketed groups
 * and senses out of the cleaned string by position. The lookups compare headwords twice, against
 * the index and against the article itself, and the sense lookup parses the article once for its
 * part of speech and again for its senses. etymologyToMnemonic reads an etymology and returns
 * nothing when it finds no language followed by a form. Several helpers return string views, so
 * the string behind them has to outlive the result.
 */
#include "gcide.h"

#include "textutil.h"

#include <algorithm>
#include <unordered_map>

namespace quorvi::server {
namespace {

// Keys are the text between the brackets, without them. The longest has six bytes;
// cleanGcideMarkup looks up at most seven, so a longer key would need a higher limit there.
const std::unordered_map<std::string_view, std::string_view> &markupCodes()
{
    static const std::unordered_map<std::string_view, std::string_view> codes = {
        {"ae", "æ"},     {"AE", "Æ"},     {"oe", "œ"},   {"OE", "Œ"},     {"eth", "ð"},    {"thorn", "þ"},
        {"th", "th"},    {"=a", "ā"},     {"=e", "ē"},   {"=i", "ī"},     {"imac", "ī"},   {"=o", "ō"},
        {"=u", "ū"},     {"=y", "ȳ"},     {"=ae", "ǣ"},  {"=oo", "ōō"},   {"a^", "ă"},     {"e^", "ĕ"},
        {"i^", "ĭ"},     {"o^", "ŏ"},     {"u^", "ŭ"},   {"y^", "y"},     {"oo^", "ŏŏ"},   {"'e", "é"},
        {"'a", "á"},     {"'o", "ó"},     {"'i", "í"},   {"'u", "ú"},     {"'E", "É"},     {"`e", "è"},
        {"`a", "à"},     {"\"e", "ë"},    {"\"o", "ö"},  {"\"u", "ü"},    {"\"i", "ï"},    {"aum", "ä"},
        {"eum", "ë"},    {"oum", "ö"},    {"uum", "ü"},  {"^o", "ô"},     {"^u", "û"},     {"^a", "â"},
        {"^e", "ê"},     {"^i", "î"},     {"~e", "ẽ"},   {"~n", "ñ"},     {",c", "ç"},     {"cced", "ç"},
        {".a", "a"},     {".u", "u"},     {".r", "r"},   {".t", "t"},     {".n", "n"},     {"-e", "e"},
        {"-o", "o"},     {"-u", "u"},     {"-i", "i"},   {"*a", "å"},     {"*u", "ů"},     {"ng", "ŋ"},
        {"deg", "°"},    {"yogh", "ȝ"},   {"sect", "§"}, {"pounds", "£"}, {"beta", "β"},   {"alpha", "α"},
        {"root", "√"},   {"ntil", "ñ"},   {"acir", "â"}, {"ecir", "ê"},   {"eacute", "é"}, {"aacute", "á"},
        {"egrave", "è"}, {"agrave", "à"}, {"adot", "ȧ"}, {"ccedil", "ç"}};
    return codes;
}

struct LanguageAbbreviation {
    std::string_view abbreviation;
    std::string_view name;
};

// Webster's abbreviations for the languages of etymologies.
const std::vector<LanguageAbbreviation> &languageAbbreviations()
{
    // Order does not matter, since languageName compares whole tokens: "LL." can never be taken
    // for "L.".
    static const std::vector<LanguageAbbreviation> table = {{"AS.", "Anglo-Saxon"},
                                                            {"OE.", "Old English"},
                                                            {"ME.", "Middle English"},
                                                            {"OF.", "Old French"},
                                                            {"F.", "French"},
                                                            {"LL.", "Late Latin"},
                                                            {"NL.", "New Latin"},
                                                            {"ML.", "Medieval Latin"},
                                                            {"L.", "Latin"},
                                                            {"Gr.", "Greek"},
                                                            {"OHG.", "Old High German"},
                                                            {"MHG.", "Middle High German"},
                                                            {"G.", "German"},
                                                            {"D.", "Dutch"},
                                                            {"LG.", "Low German"},
                                                            {"Icel.", "Icelandic"},
                                                            {"Sw.", "Swedish"},
                                                            {"Dan.", "Danish"},
                                                            {"Goth.", "Gothic"},
                                                            {"It.", "Italian"},
                                                            {"Sp.", "Spanish"},
                                                            {"Pg.", "Portuguese"},
                                                            {"Pr.", "Provençal"},
                                                            {"Prov.", "Provençal"},
                                                            {"Ar.", "Arabic"},
                                                            {"Heb.", "Hebrew"},
                                                            {"Skr.", "Sanskrit"},
                                                            {"Per.", "Persian"},
                                                            {"Pers.", "Persian"},
                                                            {"Turk.", "Turkish"},
                                                            {"W.", "Welsh"},
                                                            {"Gael.", "Gaelic"},
                                                            {"Ir.", "Irish"},
                                                            {"Russ.", "Russian"},
                                                            {"Lith.", "Lithuanian"},
                                                            {"Fries.", "Frisian"},
                                                            {"OFries.", "Old Frisian"},
                                                            {"Chin.", "Chinese"},
                                                            {"Hind.", "Hindi"},
                                                            {"Jap.", "Japanese"},
                                                            {"Malay.", "Malay"},
                                                            {"Mex.", "Mexican Spanish"},
                                                            {"OS.", "Old Saxon"},
                                                            {"Norw.", "Norwegian"},
                                                            {"Armor.", "Breton"},
                                                            {"Celt.", "Celtic"},
                                                            {"Hung.", "Hungarian"},
                                                            {"Pol.", "Polish"},
                                                            {"Bohem.", "Czech"},
                                                            {"Scot.", "Scots"},
                                                            {"E.", "English"}};
    return table;
}

// The match is exact, with case and final period: "OE." gives "Old English", "OE" gives nothing.
// The returned name points at a string literal and so stays valid.
std::optional<std::string_view> languageName(std::string_view token)
{
    for (const auto &entry : languageAbbreviations())
        if (entry.abbreviation == token)
            return entry.name;
    return std::nullopt;
}

// Works on bytes. Everything from 0x80 up counts as a letter, so the UTF-8 bytes of "æ" or "ē"
// pass, while digits and periods do not.
bool isWordChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80 || c == '-' || c == '\'';
}

// Splits into views of `s`, keeping periods so that abbreviations stay whole: "(F. chaise, fr. L.
// cathedra)" gives "F.", "chaise", "fr.", "L.", "cathedra". An ampersand or opening parenthesis is
// skipped only in front of a token; a closing one ends it.
std::vector<std::string_view> tokens(std::string_view s)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\n' || s[i] == '&' || s[i] == '('))
            ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != ',' && s[j] != '\n' && s[j] != ')')
            ++j;
        // Empty when the text ends in separators or when a closing parenthesis stands where a
        // token would start.
        if (j > i)
            out.push_back(s.substr(i, j - i));
        // Steps over the delimiter, which also gets past a lone ")" that the skipping loop above
        // does not accept. At the end of the text this is one past the size, and the loop
        // condition stops there.
        i = j + 1;
    }
    return out;
}

// A plausible foreign word: at most 30 bytes, word characters only, and at least one that is
// neither hyphen nor apostrophe, so "--" fails. A period fails too, which keeps abbreviations such
// as "fr." or "L." from being read as forms.
bool looksLikeForm(std::string_view token)
{
    if (token.empty() || token.size() > 30)
        return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return isWordChar(static_cast<unsigned char>(c)); }) &&
           std::any_of(token.begin(), token.end(), [](char c) { return c != '-' && c != '\''; });
}

// The first "Lang. form" pair of a clause; `start` is advanced past it.
std::optional<std::pair<std::string_view, std::string_view>> languageAndForm(const std::vector<std::string_view> &t,
                                                                             std::size_t &start)
{
    for (std::size_t i = start; i + 1 < t.size(); ++i) {
        // Both halves have to fit. In "L. & Gr. x" the tokens are "L.", "Gr.", "x": "L." is passed
        // over because "Gr." is no form, and the result is Greek "x".
        if (auto name = languageName(t[i]); name && looksLikeForm(t[i + 1])) {
            // Changed only on success, and then to the token after the form; etymologyToMnemonic
            // works out from it how far the pair lay from where it began to look.
            start = i + 2;
            return std::make_pair(*name, t[i + 1]);
        }
    }
    return std::nullopt;
}

// Returns the name of the marker that stands earliest in the header, or an empty string if there
// is none. "prep. & conj." gives "preposition", since "prep." is at 0 and "conj." at 8.
std::string partOfSpeechFromHeader(std::string_view header)
{
    struct Marker {
        std::string_view marker;
        std::string_view name;
    };
    static const std::vector<Marker> markers = {{"definite article", "article"},
                                                {"indefinite article", "article"},
                                                {"prep.", "preposition"},
                                                {"conj.", "conjunction"},
                                                {"pron.", "pronoun"},
                                                {"interj.", "interjection"},
                                                {"adv.", "adverb"},
                                                {"v. t.", "verb"},
                                                {"v. i.", "verb"},
                                                {"v.", "verb"},
                                                {"n.", "noun"},
                                                {"a.", "adjective"}};
    // The largest possible value, so the first marker found at a boundary replaces it.
    std::size_t best = std::string_view::npos;
    std::string_view name;
    for (const auto &m : markers) {
        for (std::size_t pos = header.find(m.marker); pos != std::string_view::npos;
             pos = header.find(m.marker, pos + 1)) {
            // Without this test the "n." inside "pron." would count as a noun marker.
            const bool boundary = pos == 0 || header[pos - 1] == ' ' || header[pos - 1] == ',';
            // Strictly less, so of two markers at the same place, such as "v. t." and "v.", the
            // one listed first stays.
            if (boundary && (pos < best)) {
                best = pos;
                name = m.name;
            }
            // Later occurrences of this marker lie further right and cannot improve on this one.
            if (boundary)
                break;
        }
    }
    return std::string(name);
}

// Turns each run of blanks, tabs and newlines into one space and drops those at both ends: "  a \n
// b " becomes "a b".
std::string collapseSpaces(std::string_view s)
{
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\n' || c == '\t') {
            // A blank is only remembered here and written before the next other character, so
            // trailing ones vanish; leading ones are ignored because `out` is still empty.
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Drops "--Author." citations and a leading "(Zool.)"-style field label.
std::string cleanSense(std::string_view raw)
{
    // Collapsed first, so that the tests on the first and last character below meet text and not
    // blanks.
    std::string s = collapseSpaces(raw);
    // A citation runs from the dashes through the next period, or to the end without one. "A tree.
    // --Shak. It" loses "--Shak.", and the two spaces left behind are merged at the end. `pos`
    // stays put after the erase, because new text has moved there.
    for (std::size_t pos = s.find("--"); pos != std::string::npos; pos = s.find("--", pos)) {
        const bool citation = pos + 2 < s.size() && ((s[pos + 2] >= 'A' && s[pos + 2] <= 'Z'));
        if (!citation) {
            // Dashes without a capital after them are prose and stay; stepping past them keeps the
            // search from finding the same pair forever.
            pos += 2;
            continue;
        }
        std::size_t end = s.find_first_of(".", pos);
        end = end == std::string::npos ? s.size() : end + 1;
        s.erase(pos, end - pos);
    }
    if (!s.empty() && s.front() == '(') {
        // The label has to close within the first 20 bytes; a longer parenthesis is taken as part
        // of the definition.
        const std::size_t close = s.find(')');
        if (close != std::string::npos && close < 20)
            s.erase(0, close + 1);
    }
    // Source tags and usage labels in brackets at the end of a sense.
    while (!s.empty() && s.back() == ']') {
        // One bracket group goes per pass, from the end: "A cat. [Obs.] [1913 Webster]" first
        // loses the source tag, then the label, and ends as "A cat.".
        const std::size_t open = s.rfind('[');
        if (open == std::string::npos)
            break;
        s.erase(open);
        // The space before the removed group would otherwise hide the "]" of the group in front of
        // it.
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
    }
    return collapseSpaces(s);
}

} // namespace

std::string cleanGcideMarkup(std::string_view text)
{
    std::string out;
    // Enough for the whole result: no replacement has more bytes than its code with brackets.
    out.reserve(text.size());
    const auto &codes = markupCodes();
    // Every article of a word is cleaned on each lookup: plain runs are copied whole.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t special = i;
        while (special < text.size() && text[special] != '{' && text[special] != '}' && text[special] != '[')
            ++special;
        out.append(text.substr(i, special - i));
        if (special == text.size())
            break;
        // From here the special character counts as consumed. A brace is simply not copied, so
        // "{Good}" becomes "Good".
        i = special + 1;
        if (text[special] != '[')
            continue;
        const std::size_t close = text.find(']', i);
        // The distance includes the opening bracket: 3 for "[ae]", 13 for "[1913 Webster]", which
        // is therefore kept without a lookup.
        if (close != std::string_view::npos && close - special <= 8) {
            if (auto it = codes.find(text.substr(i, close - i)); it != codes.end()) {
                out += it->second;
                i = close + 1;
                continue;
            }
        }
        // Not a code, so only the bracket is copied and the scan resumes right behind it. That way
        // codes inside a longer group are still converted: "[OE. [ae]ppel]" becomes "[OE. æppel]".
        out += '[';
    }
    return out;
}

// Consumes the article from the front: headword, spelling between backslashes, pronunciation, part
// of speech, bracketed groups, first sense. `rest` is what is still unread, and each stage counts
// on the one before having removed its part, so the order matters.
GcideArticle parseGcideArticle(std::string_view headword, std::string_view raw)
{
    GcideArticle article;
    // Only the header, the origin and the first sense are used; some articles
    // ("Set", "Take") run to a hundred kilobytes of later senses.
    constexpr std::size_t kUsefulPrefix = 6000;
    // Owns the bytes that `rest` and the views cut from it point into. The local name does not
    // clash with the namespace in `text::trim`, because a name before `::` is never looked up as a
    // variable.
    const std::string text = cleanGcideMarkup(raw.substr(0, kUsefulPrefix));
    std::string_view rest = text;
    // The index sends some forms to another word's article ("Better" to "Good").
    const std::size_t headEnd = rest.find_first_of("\\\n");
    article.headword =
        headEnd == std::string_view::npos ? std::string(headword) : std::string(text::trim(rest.substr(0, headEnd)));
    // Header: "Head \Syl"la*ble\ (pron), pos. [etymology]" possibly over several lines.
    if (const std::size_t first = rest.find('\\'); first != std::string_view::npos && first < 120) {
        // The second backslash ends the respelled headword. The limit of 120 bytes keeps a
        // backslash deep in the text from being taken for part of the header.
        const std::size_t second = rest.find('\\', first + 1);
        if (second != std::string_view::npos)
            rest.remove_prefix(second + 1);
    }
    rest = text::trim(rest);
    if (!rest.empty() && rest.front() == '(') {
        const std::size_t close = rest.find(')');
        if (close != std::string_view::npos)
            rest.remove_prefix(close + 1);
    }
    // The header's part of speech runs to the first bracket or line end.
    while (!rest.empty() && (rest.front() == ',' || rest.front() == ';' || rest.front() == ' ' || rest.front() == '\n'))
        rest.remove_prefix(1);
    // A missing character gives npos, the largest value, so the minimum picks whichever one
    // exists. With neither, the whole remainder is searched for a part of speech and `rest` is
    // left as it is.
    const std::size_t headerEnd = std::min(rest.find('['), rest.find('\n'));
    article.partOfSpeech = partOfSpeechFromHeader(rest.substr(0, headerEnd));
    if (headerEnd != std::string_view::npos)
        rest.remove_prefix(headerEnd);

    // Bracketed groups before the senses: inflections, "Written also",
    // and the etymology, which is the one that begins with a language.
    while (true) {
        rest = text::trim(rest);
        if (rest.empty() || rest.front() != '[')
            break;
        // Groups can nest, so the end is the bracket that brings the depth back to zero, not the
        // first "]".
        int depth = 0;
        std::size_t close = std::string_view::npos;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '[')
                ++depth;
            else if (rest[i] == ']' && --depth == 0) {
                close = i;
                break;
            }
        }
        // An unclosed group, perhaps cut off by the prefix limit, ends the search and stays in
        // `rest`.
        if (close == std::string_view::npos)
            break;
        // The tokens below are views into this string, so it has to live as long as they do.
        const std::string group = collapseSpaces(rest.substr(1, close - 1));
        const auto t = tokens(group);
        // The first fitting group wins. One that begins with "Cf." is stored as well, though
        // etymologyToMnemonic returns nothing for it.
        if (article.etymology.empty() && !t.empty() &&
            (languageName(t[0]) || t[0] == "From" || t[0] == "Cf." || t[0] == "Of"))
            article.etymology = group;
        if (group == "Obs.")
            article.obsolete = true;
        rest.remove_prefix(close + 1);
    }

    // First sense: "1. ..." or the unnumbered text, up to the end of its paragraph.
    rest = text::trim(rest);
    if (text::startsWith(rest, "1."))
        rest.remove_prefix(2);
    // Without a blank line this is npos and the sense is all that remains.
    const std::size_t paragraphEnd = rest.find("\n\n");
    std::string_view sense = rest.substr(0, paragraphEnd);
    // Tested on the raw paragraph, because cleanSense removes a closing "[Obs.]".
    if (sense.find("[Obs.]") != std::string_view::npos)
        article.obsolete = true;
    std::string cleaned = cleanSense(sense);
    // "...; as, you may read or may write": the phrases are examples, shown as such.
    if (const std::size_t as = cleaned.find("; as, "); as != std::string::npos)
        cleaned.erase(as);
    // A mere pointer to another word, or a remnant of one or two bytes, counts as no definition.
    if (text::startsWith(cleaned, "See ") || text::startsWith(cleaned, "Same as") || cleaned.size() < 3)
        cleaned.clear();
    article.definition = std::move(cleaned);
    return article;
}

Gcide::Gcide(const std::string &basePath, const std::string &cacheDir)
    : m_dictionary(basePath, Collation::DictdFolded, cacheDir)
{}

// The check on the index's headword saves parsing entries that cannot match. The check after
// parsing drops those whose text belongs to another word, as when "Better" leads to the article
// "Good".
std::vector<GcideArticle> Gcide::articles(std::string_view word) const
{
    std::vector<GcideArticle> out;
    const std::string wanted = text::toLower(word);
    for (const auto &entry : m_dictionary.lookup(word)) {
        if (text::toLower(entry.headword) != wanted)
            continue;
        auto article = parseGcideArticle(entry.headword, entry.text);
        if (text::toLower(article.headword) == wanted)
            out.push_back(std::move(article));
    }
    return out;
}

// First collects the offset at which each sense's text starts, then takes the block up to the next
// start and separates it into definition, quotations and phrases. Returns nothing when no text
// follows the header.
std::vector<GcideSense> parseGcideSenses(std::string_view raw)
{
    // Quotations of late senses are never needed; some articles run to a hundred kilobytes.
    constexpr std::size_t kUsefulPrefix = 20000;
    const std::string cleaned = cleanGcideMarkup(raw.substr(0, kUsefulPrefix));
    const std::string_view text = cleaned;
    // Senses start at "   1. " on their own line; an article without numbers has one sense
    // after its bracketed header groups.
    std::vector<std::size_t> starts;
    for (std::size_t pos = text.find('\n'); pos != std::string_view::npos; pos = text.find('\n', pos + 1)) {
        std::size_t i = pos + 1;
        std::size_t spaces = 0;
        while (i < text.size() && text[i] == ' ')
            ++i, ++spaces;
        std::size_t digits = 0;
        while (i + digits < text.size() && text[i + digits] >= '0' && text[i + digits] <= '9')
            ++digits;
        // For "\n   1. A tree" there are three spaces and one digit, and the start is the "A",
        // three past the digit's position. The cap of two digits rejects a line that begins with a
        // year. The length test comes first so that both characters after the digits can be read.
        if (spaces >= 2 && spaces <= 4 && digits > 0 && digits <= 2 && i + digits + 1 < text.size() &&
            text[i + digits] == '.' && text[i + digits + 1] == ' ')
            starts.push_back(i + digits + 2);
    }
    if (starts.empty()) {
        // One sense: it follows the header, whose bracketed groups (the origin) may span lines.
        const std::size_t first = text.find('\\');
        // With no first backslash, `first` is already npos and is passed on as "not found"; the
        // scan then starts at the beginning of the text.
        const std::size_t second = first == std::string_view::npos ? first : text.find('\\', first + 1);
        std::size_t i = second == std::string_view::npos ? 0 : second + 1;
        for (int depth = 0; i < text.size(); ++i) {
            depth += text[i] == '[' ? 1 : text[i] == ']' ? -1 : 0;
            // A line end inside an open bracket belongs to the header. A depth below zero, from a
            // stray "]", still lets the header end.
            if (text[i] == '\n' && depth <= 0)
                break;
        }
        // If no line end was found this lies past the text, which the size test below catches
        // before anything is read there.
        std::size_t start = i + 1;
        while (start < text.size() && (text[start] == ' ' || text[start] == '\n'))
            ++start;
        if (start >= text.size())
            return {};
        // Skips a source tag standing between header and sense; 14 is its length. Left in place,
        // it would make the definition end at its very first character.
        if (text.compare(start, 14, "[1913 Webster]") == 0)
            start += 14;
        starts.push_back(start);
    }
    std::vector<GcideSense> senses;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::string_view block =
            text.substr(starts[k], (k + 1 < starts.size() ? starts[k + 1] : text.size()) - starts[k]);
        // Notes, synonyms and run-in compounds ("   {Tree frog}") end the sense.
        for (std::string_view stop : {"\n   Note:", "\n   Syn.", "\n   {", "\n\n   --"})
            block = block.substr(0, block.find(stop));
        GcideSense sense;
        // The definition ends at the first source tag or blank line. If all searches fail the
        // minimum is npos, the whole block is the definition and the quotation loop below does not
        // run.
        std::size_t end = std::min({block.find("[1913 Webster]"), block.find("[PJC]"), block.find("[Webster 1913"),
                                    block.find("[WordNet"), block.find("\n\n")});
        std::string definition = collapseSpaces(block.substr(0, end));
        // Read here because cleanSense later strips the label from the end.
        sense.obsolete = definition.find("[Obs.]") != std::string::npos;
        // Quotations are indented blocks ending in "--Author".
        for (std::size_t q = end; q != std::string_view::npos && q < block.size();) {
            // Each pass takes the text from `q` to the next dashes followed by a capital as one
            // quotation, then goes on at the following line. Dashes without a capital end the
            // search.
            const std::size_t dash = block.find("--", q);
            if (dash == std::string_view::npos || dash + 2 >= block.size() || block[dash + 2] < 'A' ||
                block[dash + 2] > 'Z')
                break;
            std::string_view quoted = block.substr(q, dash - q);
            // Source tags of the definition or of an earlier quotation stand in front of the
            // quoted text; all up to the last of each kind is dropped.
            for (std::string_view marker : {"[1913 Webster]", "[PJC]", "[Webster 1913 Suppl.]"})
                if (const std::size_t m = quoted.rfind(marker); m != std::string_view::npos)
                    quoted.remove_prefix(m + marker.size());
            std::string example = collapseSpaces(quoted);
            // Ten bytes or fewer, or a bracket still inside, is taken for a leftover rather than a
            // quotation.
            if (example.size() > 10 && example.find('[') == std::string::npos)
                sense.examples.push_back(std::move(example));
            q = block.find('\n', dash);
        }
        // Inline quotations: the definition "..." --Author.
        for (std::size_t open = definition.find('"'); open != std::string::npos;) {
            // Quotes are taken in pairs, and the next search starts after the closing one so that
            // it is never read as an opening one. This has to precede the cuts below, which remove
            // parts of the definition.
            const std::size_t close = definition.find('"', open + 1);
            if (close == std::string::npos)
                break;
            // Only a quoted passage with an author after it counts; quoted words within the
            // definition do not. At the end of the string the comparison sees an empty piece and
            // fails.
            if (definition.compare(close + 1, 3, " --") == 0)
                sense.examples.push_back(definition.substr(open + 1, close - open - 1));
            open = definition.find('"', close + 1);
        }
        // "...; as, to hear a voice; to hear one call."
        if (const std::size_t as = definition.find("; as, "); as != std::string::npos) {
            // "To perceive; as, to hear a voice; to hear one call." yields the example "to hear a
            // voice" and leaves "To perceive" as the definition. The 6 is the length of "; as, ".
            std::string phrase = definition.substr(as + 6);
            phrase = phrase.substr(0, phrase.find_first_of(";."));
            phrase = phrase.substr(0, phrase.find(" --"));
            while (!phrase.empty() && (phrase.back() == ',' || phrase.back() == ' '))
                phrase.pop_back();
            // Two or more commas suggest a list of words, and a phrase without a space is a single
            // word; neither shows the headword in use.
            if (std::count(phrase.begin(), phrase.end(), ',') < 2 && phrase.find(' ') != std::string::npos)
                sense.examples.push_back(std::move(phrase));
            definition.erase(as);
        }
        sense.definition = cleanSense(definition);
        // Counts starts, not printed numbers, and goes on over senses dropped below, so the result
        // can run 1, 3.
        sense.number = static_cast<int>(k) + 1;
        if (!sense.definition.empty())
            senses.push_back(std::move(sense));
    }
    return senses;
}

// `partOfSpeech` has to be one of the names partOfSpeechFromHeader produces, such as "noun"; an
// empty one selects articles without a recognised marker. Numbering restarts with every article,
// so sense numbers can repeat in the result.
std::vector<GcideSense> Gcide::senses(std::string_view word, std::string_view partOfSpeech) const
{
    std::vector<GcideSense> out;
    const std::string wanted = text::toLower(word);
    for (const auto &entry : m_dictionary.lookup(word, 8)) {
        if (text::toLower(entry.headword) != wanted)
            continue;
        const auto article = parseGcideArticle(entry.headword, entry.text);
        if (text::toLower(article.headword) != wanted || article.partOfSpeech != partOfSpeech)
            continue;
        // Parsed from the raw entry again, since the article above keeps only its first sense.
        for (auto &sense : parseGcideSenses(entry.text))
            out.push_back(std::move(sense));
    }
    return out;
}

// Splits the etymology into the origin and the "akin to" list, then words one sentence from both.
// "AS. hund; akin to G. hund" with capitalizing on gives "From Anglo-Saxon hund; compare German
// “Hund”."
std::optional<std::string> etymologyToMnemonic(std::string_view etymology, bool capitalizeGermanNoun)
{
    if (etymology.empty())
        return std::nullopt;
    std::string_view main = etymology;
    std::string_view akin;
    // The origin ends at whichever comes first of a semicolon, "akin to", "cf." and "Cf."; a
    // missing one is npos and never the smallest.
    std::size_t cut = std::min(main.find(';'), main.find("akin to"));
    if (const std::size_t cf = main.find("cf."); cf < cut)
        cut = cf;
    // A "Cf." at the very start is no cut. It stays in the origin, where the test on the first
    // token turns the whole text down.
    if (const std::size_t cf = main.find("Cf."); cf < cut && cf > 0)
        cut = cf;
    if (cut != std::string_view::npos) {
        main = etymology.substr(0, cut);
        // Searched in the full text, as the cognates can come after a cut made at an earlier
        // semicolon.
        const std::size_t akinPos = etymology.find("akin to");
        if (akinPos != std::string_view::npos) {
            akin = etymology.substr(akinPos + 7);
            akin = akin.substr(0, akin.find(';'));
        }
    }
    // Lost characters and unconverted markup make the origin garbled; the
    // cognates after it are checked one by one as they are used.
    if (main.find_first_of("?[]{}\\=^*") != std::string_view::npos)
        return std::nullopt;
    const auto mainTokens = tokens(main);
    if (mainTokens.empty() || mainTokens[0] == "Cf." || mainTokens[0] == "See")
        return std::nullopt;
    std::size_t pos = 0;
    // The pair need not come first: in "From F. chaise" the token "From" is passed over.
    auto origin = languageAndForm(mainTokens, pos);
    if (!origin)
        return std::nullopt;
    std::string out = "From " + std::string(origin->first) + " " + std::string(origin->second);
    // Follow "fr." links one or two steps: "F. chaise, fr. L. cathedra".
    for (int step = 0; step < 2; ++step) {
        auto from = std::find(mainTokens.begin() + static_cast<long>(pos), mainTokens.end(), "fr.");
        if (from == mainTokens.end())
            break;
        std::size_t next = static_cast<std::size_t>(from - mainTokens.begin()) + 1;
        auto older = languageAndForm(mainTokens, next);
        // The pair has to follow "fr." directly. In "F. chaise, fr. L. cathedra" the link is token
        // 2 and `next` becomes 5, which is 2 + 3, so Latin "cathedra" is added. A pair found
        // further on ends the chain.
        if (!older || next != static_cast<std::size_t>(from - mainTokens.begin()) + 3)
            break;
        out += ", from " + std::string(older->first) + " " + std::string(older->second);
        pos = next;
    }
    if (!akin.empty()) {
        const auto akinTokens = tokens(akin);
        std::optional<std::pair<std::string_view, std::string_view>> cognate;
        for (std::size_t i = 0; i + 1 < akinTokens.size(); ++i) {
            // German is preferred wherever it stands in the list: "D. appel, G. apfel" gives
            // German "apfel". Only without it is the first readable pair used.
            if (akinTokens[i] == "G." && looksLikeForm(akinTokens[i + 1])) {
                cognate = std::make_pair(std::string_view("German"), akinTokens[i + 1]);
                break;
            }
        }
        if (!cognate) {
            std::size_t p = 0;
            cognate = languageAndForm(akinTokens, p);
        }
        // A cognate in the origin's own language would add nothing to compare.
        if (cognate && cognate->first != origin->first) {
            std::string form(cognate->second);
            // Only ASCII letters are raised, by their fixed distance of 32. A form that starts
            // with "ä" begins with a byte outside this range and stays as it is. looksLikeForm has
            // ruled out an empty form.
            if (capitalizeGermanNoun && cognate->first == "German" && form[0] >= 'a' && form[0] <= 'z')
                form[0] = static_cast<char>(form[0] - 32);
            out += "; compare " + std::string(cognate->first) + " \u201C" + form + "\u201D";
        }
    }
    out += ".";
    return out;
}

} // namespace quorvi::server
