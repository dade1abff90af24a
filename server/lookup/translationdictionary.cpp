/*
 * Finds and ranks renderings of one sense of an English word. rank() looks the word up, has the
 * collector for the dictionary's family cut the articles into candidates, adds words from the
 * reverse dictionary and through pivot languages, drops malformed forms and scores the rest.
 * Evidence is kept as named signals whose sum is the score. A candidate's order also tells its
 * source: own listings count from 0, reverse finds from 1000, pivot finds from 2000. Depth limits
 * which other dictionaries a ranking asks, so linked dictionaries do not call each other in
 * circles. The set and add methods write members that rank() reads without a lock, so they belong
 * before the first ranking.
 */
#include "translationdictionary.h"

#include "orthography.h"
#include "textutil.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace quorvi::server {
namespace {

// What the first line of an article tells about its headword. A field stays empty when the line
// lacks that part, and readers take empty as unknown, not as a contradiction.
struct Headline {
    std::string ipa;
    std::string posTag; // "n", "v", "adj", ... from "<v>"
};

// Takes the transcription from between the first and the last slash, and the tag from the last "<"
// up to the next "," or ">". "give /gɪv/ <v, irr>" yields "gɪv" and "v".
Headline parseHeadline(std::string_view line)
{
    Headline h;
    if (const std::size_t slash = line.find('/'); slash != std::string_view::npos) {
        const std::size_t end = line.rfind('/');
        // With a single slash in the line, the first and the last are the same one, and no
        // transcription is taken.
        if (end > slash)
            h.ipa = std::string(line.substr(slash + 1, end - slash - 1));
    }
    if (const std::size_t lt = line.rfind('<'); lt != std::string_view::npos) {
        // Stopping at a comma keeps the first item of a tag with several, which is the one
        // posAgreement compares.
        const std::size_t gt = line.find_first_of(",>", lt);
        if (gt != std::string_view::npos)
            h.posTag = std::string(text::trim(line.substr(lt + 1, gt - lt - 1)));
    }
    return h;
}

// +1 when the dictionary's tag agrees with WordNet's word class, -1 when it
// contradicts it, 0 when either is unknown.
int posAgreement(std::string_view tag, const std::optional<WordClass> &wordClass)
{
    if (tag.empty() || !wordClass)
        return 0;
    std::optional<WordClass> tagged;
    // A gender or plural mark stands in for "n", since some articles tag their nouns only that
    // way.
    if (tag == "n" || tag == "masc" || tag == "fem" || tag == "neut" || tag == "pl")
        tagged = WordClass::Noun;
    else if (tag == "v" || tag == "vt" || tag == "vi")
        tagged = WordClass::Verb;
    else if (tag == "adj" || tag == "a")
        tagged = WordClass::Adjective;
    else if (tag == "adv")
        tagged = WordClass::Adverb;
    // A tag outside these lists, such as "prep", counts as unknown. It must not score as a
    // contradiction, or the rendering would be punished for a class this function cannot name.
    if (!tagged)
        return 0;
    return *tagged == *wordClass ? 1 : -1;
}

// The views point into s, so the article text has to outlive the returned vector.
std::vector<std::string_view> lines(std::string_view s)
{
    std::vector<std::string_view> out;
    for (std::string_view l : text::split(s, '\n'))
        out.push_back(l);
    return out;
}

// "2. eau, onde" -> "eau, onde"; "vesi 2." -> "vesi".
std::string_view stripNumbering(std::string_view s)
{
    s = text::trim(s);
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    // The space after the period is required, so a text that begins with a number like "3.5" keeps
    // its digits.
    if (i > 0 && i + 1 < s.size() && s[i] == '.' && s[i + 1] == ' ')
        s.remove_prefix(i + 2);
    std::size_t end = s.size();
    // Peels numbers off the end until one step fails, so "vesi 2. 3." also becomes "vesi". In
    // "vesi 2." j stops at the digit, the character before it is a space, and end moves back to
    // just after "vesi".
    while (end > 0 && s[end - 1] == '.') {
        std::size_t j = end - 1;
        while (j > 0 && s[j - 1] >= '0' && s[j - 1] <= '9')
            --j;
        // No digits before the period (an abbreviation such as "Spr."), a number that is the whole
        // text, or a number glued to a word are all left as they are.
        if (j == end - 1 || j == 0 || s[j - 1] != ' ')
            break;
        end = j - 1;
    }
    return text::trim(s.substr(0, end));
}

// "etw. kaufen" -> "kaufen"; "Sprache Spr." -> "Sprache": the object
// placeholders of a verb and the abbreviation a dictionary adds after a word.
std::string withoutPlaceholders(std::string_view s)
{
    // Compared as whole words with their periods, so "etw" without its period is not taken for a
    // placeholder.
    static const std::set<std::string_view> placeholders = {"etw.",      "jdm.",      "jdn.",      "jds.",      "jmd.",
                                                            "etw./jdn.", "jdn./etw.", "jdm./etw.", "etw./jdm.", "sb.",
                                                            "sth.",      "qn",        "qc",        "qch."};
    std::vector<std::string_view> words;
    for (std::string_view w : text::split(text::trim(s), ' '))
        if (!w.empty() && !placeholders.count(w))
            words.push_back(w);
    // Drops a closing abbreviation of at most five bytes, period included, when another word
    // remains. A first word that itself ends in a period blocks this, so "z. B." stays whole. A
    // lone "Spr." also survives here and is refused later by formFault.
    if (words.size() >= 2 && words.back().size() <= 5 && words.back().back() == '.' && words.front().back() != '.')
        words.pop_back();
    std::string out;
    for (std::string_view w : words) {
        if (!out.empty())
            out += ' ';
        out += w;
    }
    return out;
}

// One rendering cut from a line, with the square-bracketed labels found between its separators.
// splitRenderings never returns one with empty text.
struct Piece {
    std::string text;
    std::vector<std::string> labels; // "[ugs.]" -> "ugs."
};

// Splits "Haus <neut>, Weib <neut> [pej.]; Frau" into renderings, keeping
// each one's bracketed labels; "<fem>", "(...)" and "{...}" are dropped.
std::vector<Piece> splitRenderings(std::string_view s)
{
    // One pass over the text with a single bracket state. Commas and semicolons inside brackets do
    // not separate renderings, because they are consumed while depth is above zero.
    std::vector<Piece> out;
    Piece current;
    std::string bracket;
    int depth = 0;
    // The kind of bracket now open. Only the same kind nests or closes it, so in "(a [b] c)" the
    // square brackets are plain content of the round ones and give no label.
    char open = 0;
    // Ends the current rendering. If nothing is left after placeholders are removed, the piece is
    // discarded together with its labels, so stray separators leave no empty candidates.
    const auto flush = [&] {
        current.text = withoutPlaceholders(text::normalizeSpaces(current.text));
        if (!current.text.empty())
            out.push_back(std::move(current));
        // The piece may just have been moved from, so it is replaced by a fresh one before more
        // text is appended.
        current = Piece{};
    };
    // Runs one step past the end and pretends to read a comma there, so the last rendering is
    // flushed by the same code as the others.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        const char c = i < s.size() ? s[i] : ',';
        if (depth == 0 && (c == '<' || c == '(' || c == '[' || c == '{')) {
            depth = 1;
            open = c;
            bracket.clear();
            continue;
        }
        if (depth > 0) {
            const char close = open == '[' ? ']' : open == '(' ? ')' : open == '<' ? '>' : '}';
            if (c == open)
                ++depth;
            else if (c == close && --depth == 0) {
                // Only square brackets give labels, and only up to 14 bytes. Longer ones are
                // remarks in prose, which would match no label list.
                const std::string_view b = text::trim(bracket);
                if (open == '[' && !b.empty() && b.size() <= 14)
                    current.labels.emplace_back(b);
                continue;
            }
            // Reached at the end only when a bracket was never closed. The text before it is still
            // flushed, so "Haus <neut" gives "Haus" and loses only the bracket.
            if (i < s.size())
                bracket += c;
            else
                flush();
            continue;
        }
        if (c == ',' || c == ';')
            flush();
        else
            current.text += c;
    }
    // "[Br.] Mieze, Biene": a label before the first rendering marks them all.
    if (out.size() > 1 && !out.front().labels.empty() && text::startsWith(text::trim(s), "["))
        for (std::size_t i = 1; i < out.size(); ++i)
            out[i].labels.push_back(out.front().labels.front());
    return out;
}

// Looks at ASCII letters only. The bytes of Cyrillic or Japanese letters in UTF-8 lie outside both
// ranges, which lets callers tell such words from English text.
bool hasLatinLetter(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// A numbered sense marker at the start of its line, not "(comp. of good 1)".
std::size_t findSenseMarker(std::string_view section, std::string_view marker)
{
    // Steps back over spaces from each hit and accepts it at the start of the section or just
    // after a line break. Searching "1)" in a line that begins "11)" hits the second digit, finds
    // another digit before it and goes on.
    for (std::size_t p = section.find(marker); p != std::string_view::npos; p = section.find(marker, p + 1)) {
        std::size_t q = p;
        while (q > 0 && section[q - 1] == ' ')
            --q;
        if (q == 0 || section[q - 1] == '\n')
            return p;
    }
    return std::string_view::npos;
}

// Counted in code points, because many transcription symbols take two bytes and byte lengths would
// make such words look longer than they sound.
std::size_t ipaLength(std::string_view ipa)
{
    return text::codePointCount(ipa);
}

// Expects words parted by single spaces and a text that is not empty: an empty one would count as
// one word.
std::size_t wordCount(std::string_view s)
{
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), ' ')) + 1;
}

// True for "TV" or "USA", false for "A" and for words with a lower-case ASCII letter. At least two
// capitals are needed, and bytes outside ASCII are skipped without counting.
bool isUpperAscii(std::string_view s)
{
    int letters = 0;
    for (char c : s) {
        if (c >= 'a' && c <= 'z')
            return false;
        letters += (c >= 'A' && c <= 'Z') ? 1 : 0;
    }
    return letters >= 2;
}

// 1 for the same letters, 0 for nothing in common: edit distance over the
// longer length, case and accents ignored.
double spellingSimilarity(std::string_view a, std::string_view b)
{
    const std::u32string x = text::codePoints(text::toLower(text::stripAccents(a)));
    const std::u32string y = text::codePoints(text::toLower(text::stripAccents(b)));
    // An empty word resembles nothing, and returning here also avoids a division by zero when both
    // are empty. The limit of 40 code points bounds the quadratic loop below.
    if (x.empty() || y.empty() || x.size() > 40 || y.size() > 40)
        return 0;
    // Holds one row of the edit distance table: row[j] is the cost of turning the letters of x
    // read so far into the first j letters of y.
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        // Writing row[j] destroys the value from the previous row that the next column needs for
        // its diagonal step, so it is carried along here.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    // "ceder" and "vender" differ by one replaced and one added letter: distance 2 over length 6
    // gives about 0.67.
    return 1.0 - static_cast<double>(row[y.size()]) / static_cast<double>(std::max(x.size(), y.size()));
}

// The score of a rendering wherever two are compared. Signals are only added up, so a new signal
// shifts the balance against those already there.
double total(const std::vector<std::pair<std::string, double>> &signals)
{
    double sum = 0;
    for (const auto &[name, value] : signals)
        sum += value;
    return sum;
}

// Why a rendering can never be the one shown, or nothing.
std::string formFault(std::string_view r)
{
    // The text must not be empty, since front() and back() are read below. rank() names the fault
    // "empty" itself and calls this only for other texts. The limit is in bytes, so it is reached
    // sooner in scripts with multi-byte letters.
    if (r.size() > 80)
        return "too long";
    if (!text::isValidUtf8(r))
        return "invalid UTF-8";
    // A leading slash, or a slash followed by a stress mark, shows that a transcription slipped
    // into the rendering.
    if (r.front() == '/' || r.find("/ˈ") != std::string_view::npos)
        return "transcription";
    if (r.find_first_of("+0123456789=") != std::string_view::npos)
        return "notation";
    // rank() has already taken the mark off phrases, and off single words when the word class is
    // unknown. What still ends in "!" here is a command form.
    if (r.back() == '!')
        return "imperative";
    // Covers the ASCII hyphen, the Unicode hyphen U+2010 and both ways of writing an ellipsis, as
    // used for prefixes, suffixes and patterns with a gap.
    if (r.front() == '-' || r.back() == '-' || r.find("\u2026") != std::string_view::npos ||
        r.find("...") != std::string_view::npos || text::startsWith(r, "\u2010") || r.ends_with("\u2010"))
        return "affix";
    // "Spr.", "od.", "o.": dictionary abbreviations of the word, not the word.
    if (r.back() == '.')
        return "abbreviation";
    return {};
}

} // namespace

// JMdict's notes on a sense that keep it off a learner's card as the plain word.
bool isJapaneseRegisterNote(const std::string &label)
{
    // Matched as whole strings, so the texts have to stay exactly as the dictionary words them.
    static const std::set<std::string_view> notes = {"honorific or respectful (sonkeigo) language",
                                                     "humble (kenjougo) language",
                                                     "archaism",
                                                     "obsolete term",
                                                     "rare term",
                                                     "dated term",
                                                     "derogatory"};
    return notes.count(label) > 0;
}

bool isRegisterLabel(std::string_view label)
{
    // Matching is exact, including case and the final period. A label missing here falls to
    // scoreForm's weaker tests: one that ends in a period then costs 0.75 as a field label instead
    // of 2.5.
    static const std::set<std::string_view> labels = {
        "ugs.",          "coll.",         "fam.",         "pop.",
        "slang",         "sl.",           "vulg.",        "pej.",
        "derb.",         "obs.",          "veraltet",     "old",
        "archaic",       "arch.",         "poet.",        "geh.",
        "liter.",        "selten",        "rare",         "humor.",
        "iron.",         "euphem.",       "Br.",          "Am.",
        "Austr.",        "Sc.",           "Irl.",         "Ös.",
        "Schw.",         "Süddt.",        "Norddt.",      "dial.",
        "regional",      "Mittelwestdt.", "BW",           "Bayr.",
        "Ostdt.",        "Westdt.",       "Ostös.",       "Westös.",
        "obsolete",      "dated",         "Can.",         "NZ",
        "Ind.",          "Südtirol",      "Lie.",         "Lux.",
        "DDR",           "hist.",         "childish",     "kindersprachlich",
        "Jugendsprache", "Jargon",        "Gaunersprache"};
    return labels.count(label) > 0;
}

// The reverse dictionary is only pointed to, not owned. It may be null, which turns off the steps
// that need it, and otherwise has to outlive this object.
TranslationDictionary::TranslationDictionary(const std::string &basePath, DictionaryFamily family,
                                             std::string_view language, const std::string &cacheDir,
                                             const ReverseDictionary *reverse)
    : m_dictionary(basePath, Collation::Bytewise, cacheDir)
    , m_family(family)
    , m_language(language)
    , m_reverse(reverse)
{
    // Counting reads the whole text once, on first use: only the small pairs, which need it most.
    constexpr std::uint64_t kLargestCounted = 1u << 20;
    // True for an open FreeDict dictionary whose textSize() is at most 1048576. It decides whether
    // listings() reads the text at all and whether scoreForm counts how common a rendering is.
    m_countable =
        m_family == DictionaryFamily::FreeDict && m_dictionary.isOpen() && m_dictionary.textSize() <= kLargestCounted;
}

// How often each rendering occurs in the whole dictionary, keyed by its normalized lower-case
// text. The map stays empty for a dictionary that is not counted, so lookups there simply find
// nothing.
const std::unordered_map<std::string, int> &TranslationDictionary::listings() const
{
    if (!m_countable)
        return m_listings;
    // Rankings may run at the same time, and the first of them fills the map while the others
    // wait. The alphabetical flag is set in the same pass, so both are ready together and are only
    // read afterwards.
    std::call_once(m_listingsOnce, [this] {
        int longLines = 0;
        int sortedLines = 0;
        m_dictionary.forEachEntry([&](std::string_view, std::string_view article) {
            const auto ls = lines(article);
            for (std::size_t i = 1; i < ls.size(); ++i) {
                const std::string_view line = text::trim(ls[i]);
                if (line.empty() || line.front() == '"' || text::startsWith(line, "see:") ||
                    text::startsWith(line, "Synonym") || text::startsWith(line, "Note:"))
                    continue;
                std::vector<std::string> keys;
                for (const auto &piece : splitRenderings(stripNumbering(line))) {
                    // scoreForm looks up the lower-case form of a normalized text, so the key has
                    // to be built the same way here.
                    keys.push_back(text::toLower(normalizeOrthography(piece.text)));
                    ++m_listings[keys.back()];
                }
                // Two renderings are in order half the time by chance, so only lines with three or
                // more count as evidence. The dictionary is called alphabetical with at least 20
                // such lines of which more than half are sorted: 11 of 20 is enough, 10 is not.
                if (keys.size() >= 3) {
                    ++longLines;
                    // Accents are removed only for the order test, after counting. Comparing bytes
                    // would otherwise put an accented letter behind "z" and make a sorted line
                    // look unsorted.
                    for (auto &k : keys)
                        k = text::stripAccents(k);
                    sortedLines += std::is_sorted(keys.begin(), keys.end()) ? 1 : 0;
                }
            }
        });
        // Three renderings fall in alphabetical order by chance one time in six.
        m_alphabetical = longLines >= 20 && sortedLines * 2 > longLines;
    });
    return m_listings;
}

// The flag has no value of its own until the text has been counted, so listings() is called first
// for its side effect.
bool TranslationDictionary::listsAlphabetically() const
{
    (void)listings();
    return m_alphabetical;
}

void TranslationDictionary::collectFreeDict(const std::vector<DictdEntry> &entries, const SenseContext &context,
                                            std::vector<Candidate> &out) const
{
    // Some pairs lost the spaces of multi-word headwords ("apple juice"
    // became an "apple" article); their transcription gives them away.
    std::size_t shortest = SIZE_MAX;
    // A first pass over the articles, since the shortest transcription must be known before one of
    // them can be judged too long.
    for (const auto &entry : entries) {
        const Headline h = parseHeadline(entry.text.substr(0, entry.text.find('\n')));
        if (!h.ipa.empty())
            shortest = std::min(shortest, ipaLength(h.ipa));
    }
    // Most small pairs list a sense's renderings alphabetically ("altĳd, immer,
    // steeds"): there only the order of the senses says which is the main one.
    const bool alphabetical = listsAlphabetically();
    // Counts renderings across all articles of the lookup, so a later article places its words
    // behind those of the earlier ones.
    int order = 0;
    for (const auto &entry : entries) {
        const auto ls = lines(entry.text);
        if (ls.empty())
            continue;
        const Headline h = parseHeadline(ls[0]);
        // Skips an article whose transcription is over half as long again as the shortest, plus
        // one. With a shortest of 4 the limit is 4 + 2 + 1 = 7, so 8 symbols are too many.
        // Articles without a transcription are kept.
        if (!h.ipa.empty() && shortest != SIZE_MAX && ipaLength(h.ipa) > shortest + shortest / 2 + 1)
            continue;
        const int agreement = posAgreement(h.posTag, context.wordClass);
        for (std::size_t i = 1; i < ls.size(); ++i) {
            const std::string_view line = text::trim(ls[i]);
            if (line.empty() || line.front() == '"' || text::startsWith(line, "see:") ||
                text::startsWith(line, "Synonym") || text::startsWith(line, "Note:"))
                continue;
            // In an alphabetical dictionary all renderings of a line share the line's first
            // position. A first line of three words gets listed 0, 0, 0 and the next line starts
            // at 3, so the alphabet costs no word its place.
            const int lineStart = order;
            for (auto &piece : splitRenderings(stripNumbering(line))) {
                Candidate c;
                c.text = std::move(piece.text);
                c.labels = std::move(piece.labels);
                // Gives 3, 0 or -3. The signal is the same for the whole article, because only the
                // headline carries a tag.
                c.add("part of speech", agreement * 3.0);
                c.listed = alphabetical ? lineStart : order;
                c.order = order++;
                out.push_back(std::move(c));
            }
        }
    }
}

// Reads the second line of an article as its renderings and the lines after it as evidence about
// the article as a whole. That evidence is then added to every rendering of the article alike.
void TranslationDictionary::collectDing(const std::vector<DictdEntry> &entries, const SenseContext &context,
                                        std::vector<Candidate> &out) const
{
    int order = 0;
    for (const auto &entry : entries) {
        const auto ls = lines(entry.text);
        // An article needs a headline and a line of renderings to give anything.
        if (ls.size() < 2)
            continue;
        const Headline h = parseHeadline(ls[0]);
        const std::string_view renderings = text::trim(ls[1]);
        // Untagged articles whose renderings carry a gender are nouns.
        const bool gendered = renderings.find("<masc>") != std::string_view::npos ||
                              renderings.find("<fem>") != std::string_view::npos ||
                              renderings.find("<neut>") != std::string_view::npos;
        // The headline's own tag wins, then a gender mark, then the first class mark found among
        // the renderings. Gender goes before the others, so a line with both "<fem>" and "<v" is
        // read as a noun.
        std::string_view tag = !h.posTag.empty() ? std::string_view(h.posTag) : (gendered ? "n" : "");
        if (tag.empty() && renderings.find("<v") != std::string_view::npos)
            tag = "v";
        else if (tag.empty() && renderings.find("<adj") != std::string_view::npos)
            tag = "adj";
        else if (tag.empty() && renderings.find("<adv") != std::string_view::npos)
            tag = "adv";
        const double pos = posAgreement(tag, context.wordClass) * 5.0;
        // Examples count up to 4, and cross references up to 20 at a quarter point each. Six
        // examples and ten references give 4 + 2.5 = 6.5, and the two together never exceed 9.
        int examples = 0;
        int seeAlso = 0;
        double note = 0;
        bool conjugated = false;
        double sense = 0;
        for (std::size_t i = 2; i < ls.size(); ++i) {
            const std::string_view line = text::trim(ls[i]);
            if (!line.empty() && line.front() == '"') {
                ++examples;
            } else if (text::startsWith(line, "Note:")) {
                note = -1.5;
            } else if (text::startsWith(line, "see:")) {
                // Each reference stands in braces, so counting the opening ones counts the
                // references.
                seeAlso = static_cast<int>(std::count(line.begin(), line.end(), '{'));
                // Only a verb's main article spells out its persons: "{he/she gives}, {I/he/she gave}".
                conjugated = line.find("{he/she ") != std::string_view::npos ||
                             line.find("{I/he/she ") != std::string_view::npos;
            } else if (text::startsWith(line, "Synonym")) {
                sense = senseOfSynonyms(line, context);
            }
        }
        // A sense the dictionary illustrates with many phrases is a common one.
        const double usage = std::min(examples, 4) + std::min(seeAlso, 20) / 4.0;
        // All renderings of the article get the same signals here. What tells them apart comes
        // later: their order, labels and form, and the other dictionaries.
        for (auto &piece : splitRenderings(renderings)) {
            Candidate c;
            c.text = std::move(piece.text);
            c.labels = std::move(piece.labels);
            c.add("part of speech", pos);
            c.add("usage examples", usage);
            c.add("restricting note", note);
            c.add("the dictionary's main article for the verb", conjugated ? 4.0 : 0);
            c.add("the article's synonyms name another sense", sense);
            c.order = order++;
            out.push_back(std::move(c));
        }
    }
}

// "Synonyms: {recognize}, {understand sth.}" under "see": the article renders
// the sense those words share, here another than "perceive by sight".
double TranslationDictionary::senseOfSynonyms(std::string_view line, const SenseContext &context)
{
    // Two flags over all braces of the line. The penalty falls only when a word of another sense
    // was seen and none of this sense, so one shared synonym is enough to clear the article.
    bool ours = false;
    bool other = false;
    for (std::size_t open = line.find('{'); open != std::string_view::npos; open = line.find('{', open + 1)) {
        const std::size_t close = line.find('}', open);
        // An unclosed brace ends the scan, and what was seen before it still counts.
        if (close == std::string_view::npos)
            break;
        std::string word = text::toLower(text::trim(line.substr(open + 1, close - open - 1)));
        // Cuts the object off a verb so it can equal a plain synonym: "understand sth." becomes
        // "understand". The endings are tried in turn on the shortened word, so "give sb. sth."
        // loses both.
        for (std::string_view object : {" sth.", " sb.", " sb./sth.", " sth"})
            if (word.ends_with(object))
                word.resize(word.size() - object.size());
        ours = ours || std::any_of(context.synonyms.begin(), context.synonyms.end(),
                                   [&](const std::string &s) { return text::toLower(s) == word; });
        // Compared without changing case, so the words of other senses have to be in lower case
        // already.
        other = other || std::find(context.otherSenseWords.begin(), context.otherSenseWords.end(), word) !=
                             context.otherSenseWords.end();
    }
    // The sense's own synonyms say little: "stand up" is also "standhalten".
    return !ours && other ? -3.0 : 0;
}

void TranslationDictionary::collectWikDict(const std::vector<DictdEntry> &entries, const SenseContext &context,
                                           std::vector<Candidate> &out) const
{
    // The words that tell which sense is meant, from its definition and its synonyms. An article's
    // glosses are measured against this set.
    std::set<std::string> wanted;
    for (auto &w : text::contentWords(context.definition))
        wanted.insert(w);
    for (const auto &s : context.synonyms)
        for (auto &w : text::contentWords(s))
            wanted.insert(w);
    int order = 0;
    for (const auto &entry : entries) {
        const auto ls = lines(entry.text);
        if (ls.empty())
            continue;
        const int agreement = posAgreement(parseHeadline(ls[0]).posTag, context.wordClass);
        // One numbered sense of an article: its renderings, and the text that follows them up to
        // the next number.
        struct Group {
            std::vector<Piece> renderings;
            std::string gloss;
        };
        std::vector<Group> groups;
        for (std::size_t i = 1; i < ls.size(); ++i) {
            const std::string_view raw = ls[i];
            const std::string_view line = text::trim(raw);
            if (line.empty())
                continue;
            // Tests the untrimmed line, so a digit counts only in the first column. An indented
            // line that begins with a number remains part of the gloss.
            const bool numbered = !raw.empty() && raw[0] >= '0' && raw[0] <= '9';
            const bool bareMarker = stripNumbering(line).empty();
            if (bareMarker)
                continue;
            // The first line with content opens a group even without a number, so an article with
            // a single unnumbered sense is read too.
            if (numbered || groups.empty()) {
                groups.push_back({splitRenderings(stripNumbering(line)), {}});
            } else {
                // The added space keeps the last word of one line from running into the first of
                // the next when the gloss is split into words.
                groups.back().gloss += ' ';
                groups.back().gloss += line;
            }
        }
        for (auto &g : groups) {
            int overlap = 0;
            for (auto &w : text::contentWords(g.gloss))
                overlap += wanted.count(w) ? 1 : 0;
            for (auto &piece : g.renderings) {
                Candidate c;
                c.text = std::move(piece.text);
                c.labels = std::move(piece.labels);
                c.add("part of speech", agreement * 3.0);
                // Two points for each shared word, up to three words. Two matches give 4, which
                // outweighs the 3 points for the right part of speech.
                c.add("gloss matches the sense", std::min(overlap, 3) * 2.0);
                c.order = order++;
                out.push_back(std::move(c));
            }
        }
    }
}

// Cuts the article into sections by word class and each section into its first numbered senses.
// The position of section and sense then lowers the score of what is found there.
void TranslationDictionary::collectMueller(const std::vector<DictdEntry> &entries, const SenseContext &context,
                                           std::vector<Candidate> &out) const
{
    static const std::vector<std::pair<std::string_view, WordClass>> markers = {{"_n.", WordClass::Noun},
                                                                                {"_v.", WordClass::Verb},
                                                                                {"_a.", WordClass::Adjective},
                                                                                {"_adv.", WordClass::Adverb}};
    int order = 0;
    for (const auto &entry : entries) {
        const std::string_view body = entry.text;
        // Sections start at a part-of-speech marker; find them in order.
        struct Section {
            std::size_t start;
            std::optional<WordClass> wordClass;
        };
        // A start lies just behind its marker, so the marker itself is not read as a rendering. It
        // must follow a space or a line break, which rejects the same letters inside a longer
        // word.
        std::vector<Section> sections;
        for (const auto &[marker, wordClass] : markers)
            for (std::size_t p = body.find(marker); p != std::string_view::npos; p = body.find(marker, p + 1))
                if (p > 0 && (body[p - 1] == ' ' || body[p - 1] == '\n'))
                    sections.push_back({p + marker.size(), wordClass});
        // The markers were searched one word class after another, so the list is not in text order
        // yet. The loop below takes the next section's start as the end of the current one and
        // depends on this order.
        std::sort(sections.begin(), sections.end(),
                  [](const Section &a, const Section &b) { return a.start < b.start; });
        // Without a marker the text behind the headline is one section of unknown class, which
        // scores neither for nor against. An article of a single line is read from its beginning.
        if (sections.empty())
            sections.push_back({body.find('\n') == std::string_view::npos ? 0 : body.find('\n'), std::nullopt});
        for (std::size_t s = 0; s < sections.size(); ++s) {
            const std::size_t end = s + 1 < sections.size() ? sections[s + 1].start : body.size();
            const std::string_view whole = body.substr(sections[s].start, end - sections[s].start);
            double pos = 0;
            // Stays 0 when either class is unknown.
            if (context.wordClass && sections[s].wordClass)
                pos = *context.wordClass == *sections[s].wordClass ? 5.0 : -5.0;
            // The first numbered senses: "letter" is "1) буква ... 3) письмо",
            // and the other dictionaries may know that the card's sense is the third.
            for (int n = 1; n <= 4; ++n) {
                // A section without "1)" is taken whole as its first sense. From the second number
                // on, a missing marker ends the search.
                std::string_view sense = whole;
                const std::string marker = std::to_string(n) + ")";
                if (const std::size_t at = findSenseMarker(whole, marker); at != std::string_view::npos) {
                    // Cut off at the next number. When that is not found, findSenseMarker returns
                    // npos and substr keeps the rest of the section.
                    sense = whole.substr(at + marker.size());
                    sense = sense.substr(0, findSenseMarker(sense, std::to_string(n + 1) + ")"));
                } else if (n > 1) {
                    break;
                }
                // Spaces are normalized only after the markers have been found, because
                // findSenseMarker needs the line breaks.
                std::string flat = text::normalizeSpaces(sense);
                for (auto &piece : splitRenderings(flat)) {
                    // Renderings come first; the first English fragment starts the examples.
                    if (hasLatinLetter(piece.text))
                        break;
                    std::string r = std::move(piece.text);
                    // A period that merely ends the sentence has to go, or formFault would later
                    // refuse the word as an abbreviation.
                    while (!r.empty() && (r.back() == '.' || r.back() == ' '))
                        r.pop_back();
                    // "в устойчивых сочетаниях: а) ..." introduces phrases, it renders nothing.
                    if (r.empty() || r.find('_') != std::string::npos || r.find(':') != std::string::npos)
                        continue;
                    Candidate c;
                    c.text = std::move(r);
                    c.add("part of speech", pos);
                    c.add("section order", -static_cast<double>(s) * 0.5);
                    // One point per sense and half a point per section: the third sense in the
                    // second section starts at -2 - 0.5 = -2.5.
                    c.add("sense order", -1.0 * (n - 1));
                    c.order = order++;
                    out.push_back(std::move(c));
                }
            }
        }
    }
}

void TranslationDictionary::collect(const std::vector<DictdEntry> &entries, const SenseContext &context,
                                    std::vector<Candidate> &out) const
{
    // Appends to out and removes nothing. The None family adds no candidates, so a ranking then
    // rests on the reverse dictionary and the pivots.
    switch (m_family) {
    case DictionaryFamily::FreeDict:
        collectFreeDict(entries, context, out);
        break;
    case DictionaryFamily::Ding:
        collectDing(entries, context, out);
        break;
    case DictionaryFamily::WikDict:
        collectWikDict(entries, context, out);
        break;
    case DictionaryFamily::Mueller:
        collectMueller(entries, context, out);
        break;
    case DictionaryFamily::None:
        break;
    }
}

// The X->English dictionary read backwards lists renderings the English->X
// one lacks (the small pairs miss many common words).
void TranslationDictionary::addReverseCandidates(const SenseContext &context, std::vector<Candidate> &out) const
{
    // Works only on a reverse dictionary that has been inverted, since foreignFor needs the way
    // from English to the foreign word.
    if (!m_reverse || !m_reverse->isInverted())
        return;
    // Starting at 1000 marks the source. scoreForm gives such words no listing penalty, and rank()
    // checks only words from 1000 up for lost spaces.
    int order = 1000;
    std::size_t added = 0;
    for (const auto &entry : m_reverse->foreignFor(text::toLower(context.lemma))) {
        if (added >= 24)
            break;
        const std::string lower = text::toLower(entry.foreign);
        // Compared without regard to case against the own renderings and the reverse finds already
        // added. Duplicates do not use up the limit of 24.
        if (std::any_of(out.begin(), out.end(), [&](const Candidate &c) { return text::toLower(c.text) == lower; }))
            continue;
        Candidate c;
        c.text = entry.foreign;
        c.add("only in the reverse dictionary", -1.0);
        c.add("part of speech", posAgreement(entry.posTag, context.wordClass) * 3.0);
        c.order = order++;
        out.push_back(std::move(c));
        ++added;
    }
}

// Joins two steps: English to German through a dictionary that is only pointed to and must outlive
// this one, and German to this language through one opened and owned here. If either fails to
// open, m_german stays as it was.
void TranslationDictionary::setGermanPivot(const TranslationDictionary *englishGerman,
                                           const std::string &germanBasePath, ReverseLayout layout,
                                           const std::string &cacheDir)
{
    auto pivot = std::make_unique<DictdDictionary>(germanBasePath, Collation::Bytewise, cacheDir);
    if (!englishGerman || !englishGerman->isOpen() || !pivot->isOpen())
        return;
    m_german = Pivot{englishGerman, std::move(pivot), layout};
}

// Like the German pivot but for further languages, kept in the order they are added. Each adds its
// own signals, so several languages that agree add up on one candidate.
void TranslationDictionary::addPivot(const TranslationDictionary *englishPivot, const std::string &pivotBasePath,
                                     ReverseLayout layout, const std::string &cacheDir)
{
    auto pivot = std::make_unique<DictdDictionary>(pivotBasePath, Collation::Bytewise, cacheDir);
    if (!englishPivot || !englishPivot->isOpen() || !pivot->isOpen())
        return;
    m_pivots.push_back(Pivot{englishPivot, std::move(pivot), layout});
}

// Translates the word into the pivot language and those renderings on into this one. Candidates
// the detour reaches again gain points, and a few new ones may be added. Returns the pivot's best
// rendering as written, and its best two in lower case for scoreThroughGerman.
std::pair<std::string, std::vector<std::string>>
TranslationDictionary::addPivotCandidates(const Pivot &pivot, const SenseContext &context,
                                          std::vector<Candidate> &out) const
{
    std::string best;
    std::vector<std::string> bestTwo; // lower case, for the way back through the pivot language
    // A pivot that was never set up has null members, and both results stay empty.
    if (!pivot.source || !pivot.dictionary)
        return {best, bestTwo};
    const std::string &language = pivot.source->m_language;
    std::vector<std::pair<std::string, double>> agreement; // rendering, weight
    // What the first sense of the two best pivot renderings translates to:
    // the only words the pivot may add.
    std::vector<std::string> fromBest;
    int place = 0;
    // The pivot's choice from its own pair alone: cheap, and it never asks this language back.
    for (const std::string &rendering : pivot.source->quickBest(context)) {
        if (place == 0)
            best = rendering;
        if (place < 2)
            bestTwo.push_back(text::toLower(rendering));
        // The best pivot rendering weighs 2, the second 1 and the third 0.5.
        const double weight = place == 0 ? 2.0 : place == 1 ? 1.0 : 0.5;
        ++place;
        std::vector<ForeignSense> senses;
        int articleIndex = 0;
        for (const auto &entry : pivot.dictionary->lookup(text::toLower(rendering), 4))
            for (auto &sense : parseForeignArticle(entry.text, pivot.layout, articleIndex++))
                senses.push_back(std::move(sense));
        // If the pivot dictionary has an entry with exactly this capitalization, the other
        // spellings are ignored below. For German this keeps "Gut" from taking over the
        // translations of "gut".
        const bool exactCase =
            std::any_of(senses.begin(), senses.end(), [&](const ForeignSense &s) { return s.headword == rendering; });
        bool first = true;
        for (const auto &sense : senses) {
            if (exactCase && sense.headword != rendering)
                continue;
            for (std::size_t i = 0; i < sense.renderings.size() && i < 4; ++i) {
                std::string word = normalizeOrthography(sense.renderings[i]);
                // place has already been raised, so 1 and 2 stand for the best two renderings.
                // Here first means the first sense that passed the capitalization test, not the
                // first one listed.
                if (first && place <= 2)
                    fromBest.push_back(word);
                // The first sense of the pivot word is its common one.
                agreement.emplace_back(std::move(word), first ? weight : weight / 2);
            }
            first = false;
        }
    }
    // A vector rather than a map keeps the order in which words were found, and that order numbers
    // the new candidates below.
    std::vector<std::pair<std::string, double>> totals;
    // Adds up the weights of the same word. Met in the first sense of the best rendering and a
    // later sense of the second, it gets 2 + 0.5 = 2.5.
    for (const auto &[text, w] : agreement) {
        auto it = std::find_if(totals.begin(), totals.end(), [&](const auto &t) { return t.first == text; });
        if (it == totals.end())
            totals.emplace_back(text, w);
        else
            it->second += w;
    }
    const std::string agrees = "agrees with the " + language + " renderings";
    int order = 2000;
    for (const auto &[rendering, w] : totals) {
        bool found = false;
        // Texts are compared exactly, which works because rank() has normalized its candidates
        // before this call. The gain is capped at 3, however many routes lead to the word.
        for (auto &c : out) {
            if (c.text == rendering) {
                c.add(agrees, std::min(3.0, w));
                found = true;
            }
        }
        // The weaker pivot renderings only confirm; new words come from the best one's first sense.
        if (found || std::find(fromBest.begin(), fromBest.end(), rendering) == fromBest.end())
            continue;
        // A new word pays one point for being absent from the direct sources. With a weight of 2
        // it starts at 2 - 1 = 1.
        Candidate c;
        c.text = rendering;
        c.add("only through " + language, -1.0);
        c.add(agrees, std::min(3.0, w));
        c.order = order++;
        out.push_back(std::move(c));
    }
    return {best, bestTwo};
}

// If the file does not open, a dictionary set earlier stays in use together with its layout.
void TranslationDictionary::setToGerman(const std::string &basePath, ReverseLayout layout, const std::string &cacheDir)
{
    auto dictionary = std::make_unique<DictdDictionary>(basePath, Collation::Bytewise, cacheDir);
    if (!dictionary->isOpen())
        return;
    m_toGerman = std::move(dictionary);
    m_toGermanLayout = layout;
}

// The X->German dictionary read forwards: the word class it gives the
// rendering ("sömn" is a noun, "sova" the verb "sleep"), and whether the
// rendering's own German translation is one of the best German renderings
// of the English word (the way back through the richest pair).
void TranslationDictionary::scoreThroughGerman(Candidate &candidate, const SenseContext &context,
                                               const std::vector<std::string> &bestGerman) const
{
    if (!m_toGerman)
        return;
    const std::string key = text::toLower(candidate.text);
    std::vector<ForeignSense> senses;
    int articleIndex = 0;
    // Only senses whose normalized headword equals the candidate, case aside, are kept. Other
    // articles that the lookup returns say nothing about this word.
    for (const auto &entry : m_toGerman->lookup(key, 6))
        for (auto &sense : parseForeignArticle(entry.text, m_toGermanLayout, articleIndex++))
            if (text::toLower(normalizeOrthography(sense.headword)) == key)
                senses.push_back(std::move(sense));
    if (senses.empty())
        return;
    int agrees = 0;
    int contradicts = 0;
    double back = 0;
    for (const auto &sense : senses) {
        const int pos = posAgreement(sense.posTag, context.wordClass);
        agrees += pos > 0 ? 1 : 0;
        contradicts += pos < 0 ? 1 : 0;
        // A sense of the wrong word class cannot prove the way back, so its renderings are not
        // compared.
        if (pos < 0 || bestGerman.empty())
            continue;
        for (const auto &rendering : sense.renderings) {
            // bestGerman is in lower case, as addPivotCandidates returned it, hence the lowered
            // rendering. Its first element is the best one, which is why begin() is told apart
            // below.
            const auto found = std::find(bestGerman.begin(), bestGerman.end(), text::toLower(rendering));
            if (found == bestGerman.end())
                continue;
            // The best German rendering in the word's first sense counts most.
            const double value = (found == bestGerman.begin() ? 1.5 : 1.0) * (sense.senseIndex == 0 ? 1.0 : 0.5);
            // The strongest single match counts, not the sum: 1.5 for the best rendering in the
            // first sense, down to 0.5 for the second best in a later one.
            back = std::max(back, value);
        }
    }
    // One article of the right class is enough ("dricka" is a noun and a verb).
    candidate.add("word class in the German dictionary", agrees > 0 ? 1.0 : contradicts > 0 ? -2.0 : 0);
    candidate.add("translates to the German rendering", back);
}

// Looks a candidate up in the dictionary that other rankings use to get from German to their
// language, and compares with that language's own best words. So the candidates have to be German
// words for this to find them.
void TranslationDictionary::confirmThroughOtherLanguages(std::vector<Candidate> &kept,
                                                         const SenseContext &context) const
{
    for (const TranslationDictionary *other : m_confirmers) {
        if (!other->m_german.dictionary)
            continue;
        std::vector<std::string> best;
        // A quick ranking asks no pivots and no confirmers, so this call cannot come back here.
        for (const auto &r : other->rank(context, Depth::Quick)) {
            // rank() puts dropped renderings last, so the first dropped one ends the usable part.
            if (!r.dropped.empty() || best.size() >= 3)
                break;
            best.push_back(text::toLower(r.text));
        }
        if (best.empty())
            continue;
        const std::string name = "confirmed through " + other->m_language;
        // The first ten in the order sorted before back-translation. The list is not sorted again
        // in between.
        for (std::size_t i = 0; i < kept.size() && i < 10; ++i) {
            Candidate &c = kept[i];
            int articleIndex = 0;
            std::vector<ForeignSense> senses;
            // Only the first two senses under exactly this spelling count, since a match in a
            // remote sense would confirm too much.
            for (const auto &entry : other->m_german.dictionary->lookup(text::toLower(c.text), 4))
                for (auto &sense : parseForeignArticle(entry.text, other->m_german.layout, articleIndex++))
                    if (sense.headword == c.text && sense.senseIndex < 2)
                        senses.push_back(std::move(sense));
            // One shared rendering is enough. A confirming language gives 1.5 once, however many
            // words match.
            const bool confirmed = std::any_of(senses.begin(), senses.end(), [&](const ForeignSense &s) {
                return std::any_of(s.renderings.begin(), s.renderings.end(), [&](const std::string &r) {
                    return std::find(best.begin(), best.end(), text::toLower(r)) != best.end();
                });
            });
            if (confirmed)
                c.add(name, 1.5);
        }
    }
}

// Reads the candidate's articles in the reverse dictionary and checks whether they lead back to
// the word, its synonyms or its definition. May also add the label "Chinese form", on which rank()
// then drops the rendering.
void TranslationDictionary::scoreBackTranslation(Candidate &candidate, const SenseContext &context) const
{
    if (!m_reverse)
        return;
    std::set<std::string> synonyms;
    for (const auto &s : context.synonyms)
        synonyms.insert(text::toLower(s));
    std::set<std::string> definitionWords;
    for (auto &w : text::contentWords(context.definition))
        definitionWords.insert(w);
    const std::string lemma = text::toLower(context.lemma);
    double back = 0;
    std::set<std::string> synonymsFound;
    std::set<std::string> definitionFound;
    bool japaneseListed = false;
    bool japaneseCommon = false;
    bool japaneseOtherCommon = false;
    const std::string key = text::toLower(candidate.text);
    // The lookup uses the lower-case key, so differently capitalized words may come back together.
    // They are separated again by sameWord.
    auto articles = m_reverse->articles(key, 40);
    // German verbs with an object are listed as "etw. kaufen", "jdm. helfen".
    if (m_language == "German" && key == candidate.text && key.find(' ') == std::string::npos &&
        (!context.wordClass || *context.wordClass == WordClass::Verb))
        for (const char *object : {"etw ", "jdm ", "jdn ", "sich "})
            for (auto &entry : m_reverse->articles(object + key, 4))
                articles.push_back(std::move(entry));
    std::vector<ForeignSense> senses;
    int articleIndex = 0;
    for (const auto &entry : articles) {
        const std::string_view headline = std::string_view(entry.text).substr(0, entry.text.find('\n'));
        // Notes whether the candidate is one of the article's written forms and whether it or
        // another form is marked common. The scoring at the end weighs these against each other.
        if (m_reverse->layout() == ReverseLayout::Japanese) {
            for (const auto &form : japaneseForms(headline)) {
                if (form.form == candidate.text) {
                    japaneseListed = true;
                    japaneseCommon = japaneseCommon || form.common;
                } else {
                    japaneseOtherCommon = japaneseOtherCommon || form.common;
                }
            }
        }
        for (auto &sense : parseForeignArticle(entry.text, m_reverse->layout(), articleIndex)) {
            // Normalized like the candidate itself, or the comparison in sameWord would miss equal
            // words in different spelling.
            sense.headword = normalizeOrthography(sense.headword);
            senses.push_back(std::move(sense));
        }
        ++articleIndex;
    }
    // German writes nouns with a capital: "Gut" (an estate) is another word than "gut".
    const auto sameWord = [&](const std::string &headword) {
        // Removes the object from a headword, so "etw. kaufen" is the same word as the candidate
        // "kaufen".
        std::string_view h = headword;
        for (std::string_view object : {"etw. ", "jdm. ", "jdn. ", "sich "})
            if (text::startsWith(h, object))
                h.remove_prefix(object.size());
        return h == candidate.text;
    };
    // When no headword matches in exact spelling, all senses are used instead of none.
    const bool exactCase =
        std::any_of(senses.begin(), senses.end(), [&](const ForeignSense &s) { return sameWord(s.headword); });
    int ownSenses = 0;
    bool namedPlainly = false;
    bool namedInRegister = false;
    for (const auto &sense : senses) {
        if (exactCase && !sameWord(sense.headword))
            continue;
        ++ownSenses;
        const int agreement = posAgreement(sense.posTag, context.wordClass);
        // Counts on from the sense's index through its renderings, so both a late sense and a late
        // place within it weaken the match.
        int position = sense.senseIndex;
        const bool register_ = std::any_of(sense.labels.begin(), sense.labels.end(), isJapaneseRegisterNote);
        for (const auto &rendering : sense.renderings) {
            // A direct hit gives 3, plus or minus 2 for the word class, plus 2 / (1 + position).
            // The first rendering of the first sense with the right class gets 3 + 2 + 2 = 7, the
            // third 3 + 2 + 0.67 = 5.67.
            const std::string english = bareEnglish(rendering);
            if (english == lemma || english == context.surface) {
                // "courir: run" names the word first; "fonctionner: function, operate, run" only in passing.
                back = std::max(back, 3.0 + agreement * 2.0 + 2.0 / (1.0 + position));
                (register_ ? namedInRegister : namedPlainly) = true;
            }
            if (synonyms.count(english))
                synonymsFound.insert(english);
            // The lemma is left out, because it has already been scored as a direct hit and would
            // count twice.
            for (auto &w : text::contentWords(english))
                if (definitionWords.count(w) && w != lemma)
                    definitionFound.insert(w);
            ++position;
        }
    }
    // The best single hit, or 0 when no rendering led back to the word.
    candidate.add("translates back to the word", back);
    // A small reverse dictionary that lacks the word says nothing against it.
    if (articles.empty() && m_reverse->isInverted())
        candidate.add("not in the small reverse dictionary", 2.5);
    // A word with many senses in the large reverse dictionaries is a common one
    // ("Bett" before "Gesteinsschicht"); the small ones are counted as a whole.
    if (!m_reverse->isInverted() && !m_countable)
        candidate.add("many senses in the reverse dictionary",
                      std::min(1.5, 0.4 * std::log2(1.0 + static_cast<double>(ownSenses))));
    // Sets hold the finds, so a word named in several senses counts once. Two synonyms reach the
    // limit of 3, and two definition words reach the limit of 1.
    candidate.add("translates back to a synonym of the sense", std::min<double>(3.0, 1.5 * synonymsFound.size()));
    candidate.add("translates back to words of the definition", std::min<double>(1.0, 0.5 * definitionFound.size()));
    // "いらっしゃる: to come" is the respectful word; a card wants the plain "来る".
    if (namedInRegister && !namedPlainly)
        candidate.add("the word only in honorific, humble or rare use", -2.0);
    if (m_reverse->layout() == ReverseLayout::Japanese) {
        // A listed word gets -1.5 only if another form is the common one. When none of the forms
        // is marked common, nothing is added.
        if (japaneseCommon)
            candidate.add("common written form", 1.0);
        else if (japaneseListed && japaneseOtherCommon)
            candidate.add("rare written form", -1.5);
        else if (!japaneseListed)
            candidate.add("not a Japanese dictionary form", -0.5);
        // Written only in Han characters, listed, and less usual than another form: the label
        // makes rank() move it to the dropped renderings.
        if (japaneseListed && !japaneseCommon && japaneseOtherCommon && isHanOnly(candidate.text))
            candidate.labels.emplace_back("Chinese form");
    }
}

// Judges the written form, the labels and the place in the listing. Labels must not be empty, as
// their first and last characters are read; splitRenderings keeps no empty ones.
void TranslationDictionary::scoreForm(Candidate &candidate, const SenseContext &context) const
{
    double usage = 0;
    double field = 0;
    double qualified = 0;
    for (const auto &label : candidate.labels) {
        if (label == "Chinese form")
            continue;
        // Tested before the final period, since register labels such as "ugs." also end in one and
        // would otherwise pass as field labels.
        if (isRegisterLabel(label))
            usage -= 2.5;
        else if (label.back() == '.')
            field -= 0.75;
        else if (label.front() >= 'a' && label.front() <= 'z')
            qualified = -1.0; // "Bekannte [gute]": right only with the word in brackets
    }
    candidate.add("needs a qualifying word", qualified);
    // The caps keep a rendering with many labels comparable: two register labels already reach -5,
    // and two field labels reach -1.5.
    candidate.add("colloquial, regional or rare", std::max(usage, -5.0));
    candidate.add("field label", std::max(field, -1.5));
    // Compared first because the counts are unsigned, and a shorter rendering would wrap around to
    // a huge number. "a buon mercato" for "cheap" has two extra words and loses 1 point.
    const std::size_t extra =
        wordCount(candidate.text) > wordCount(context.lemma) ? wordCount(candidate.text) - wordCount(context.lemma) : 0;
    candidate.add("more words than the headword", -std::min(2.0, 0.5 * static_cast<double>(extra)));
    // An abbreviation is accepted when the looked-up word is one itself.
    if (isUpperAscii(candidate.text) && !isUpperAscii(context.lemma))
        candidate.add("abbreviation", -3.0);
    // Renderings that only the reverse dictionary or German give have no place in a listing.
    if (candidate.order < 1000)
        candidate.add("listing order", -0.05 * (candidate.listed >= 0 ? candidate.listed : candidate.order));
    const std::string lower = text::toLower(candidate.text);
    // Adds the occurrences in this dictionary and in the reverse one. The logarithm flattens large
    // counts: 3 gives 0.5 * log2(4) = 1, and from 15 on the limit of 2 holds.
    if (m_countable || (m_reverse && m_reverse->isInverted())) {
        int count = 0;
        if (const auto it = listings().find(lower); it != listings().end())
            count += it->second;
        if (m_reverse)
            count += m_reverse->renderingCount(lower);
        candidate.add("common in the dictionaries", std::min(2.0, 0.5 * std::log2(1.0 + count)));
    }
    // The Latin letter is required, so a match without any, such as a number, earns nothing.
    if (lower == text::toLower(context.lemma) && hasLatinLetter(lower))
        candidate.add("written as the English word", 1.0);
    // Among equals the shorter word is the commoner one (long words are rare
    // ones: "vaak" before "menigmaal"); too small to outweigh any other signal.
    if (m_language != "Japanese")
        candidate.add("short word", -0.02 * static_cast<double>(text::codePointCount(candidate.text)));
    // The word must be longer than the ending by more than two bytes, so a short word that happens
    // to end that way does not count as a derived adverb.
    if (context.wordClass == WordClass::Adverb && !m_adverbEnding.empty() &&
        candidate.text.find(' ') == std::string::npos && candidate.text.size() > m_adverbEnding.size() + 2 &&
        candidate.text.ends_with(m_adverbEnding))
        candidate.add("adverb form for an adverb", 1.0);
    if (!context.wordClass || m_infinitiveEndings.empty())
        return;
    // Removes one reflexive pronoun so the verb behind it can be tested: "se laver" is judged as
    // "laver".
    std::string_view head = candidate.text;
    for (std::string_view reflexive : {"se ", "s'", "si "})
        if (text::startsWith(head, reflexive))
            head.remove_prefix(reflexive.size());
    // Phrases are left unjudged, since their last word need not be the verb.
    if (head.find(' ') != std::string_view::npos)
        return;
    const bool infinitive =
        std::any_of(m_infinitiveEndings.begin(), m_infinitiveEndings.end(), [&](const std::string &e) {
            // More than two bytes have to stand before the ending, or very short words would pass
            // for infinitives.
            return head.size() > e.size() + 2 && head.substr(head.size() - e.size()) == e;
        });
    // The lack of an infinitive ending costs a verb nothing. The reverse case is held against a
    // non-verb only where m_infinitiveMarksVerbs says that the endings are telling.
    if (*context.wordClass == WordClass::Verb)
        candidate.add("infinitive for a verb", infinitive ? 1.5 : 0);
    else if (infinitive && m_infinitiveMarksVerbs)
        candidate.add("infinitive for a non-verb", -1.0);
}

// Collects, cleans, scores and sorts in that order. The result holds usable renderings from best
// to worst, then the dropped ones with their reason, so a reader can stop at the first entry whose
// dropped text is not empty.
std::vector<RankedRendering> TranslationDictionary::rank(const SenseContext &context, Depth depth) const
{
    // Quick uses no pivots and no back-translation. OwnDictionaries adds both, and Full also asks
    // the confirmers and the sibling.
    const bool quick = depth == Depth::Quick;
    const bool backTranslate = depth == Depth::OwnDictionaries || depth == Depth::Full;
    const bool others = depth == Depth::Full;
    std::vector<Candidate> candidates;
    // The surface form is tried only if the lemma gave no candidates, so the two never mix.
    for (const std::string &key : {context.lemma, context.surface}) {
        if (key.empty())
            continue;
        // Common words have a hundred articles in the largest pairs; the
        // first few dozen hold every sense a card needs.
        auto entries = m_dictionary.lookup(key, 48);
        // Ding lists transitive verbs under "buy sth", "help sb", and some nouns under "the sky".
        if (m_family == DictionaryFamily::Ding && (!context.wordClass || *context.wordClass == WordClass::Verb))
            for (const char *object : {" sth", " sb", " sb sth", " sbsth"})
                for (auto &entry : m_dictionary.lookup(key + object, 8))
                    entries.push_back(std::move(entry));
        // The comparison with an optional is false when the word class is unknown, so "the ..." is
        // looked up only for known nouns.
        if (m_family == DictionaryFamily::Ding && context.wordClass == WordClass::Noun)
            for (auto &entry : m_dictionary.lookup("the " + key, 4))
                entries.push_back(std::move(entry));
        collect(entries, context, candidates);
        if (!candidates.empty())
            break;
    }
    // Written out before they meet the other dictionaries' renderings: the
    // English->Dutch "altĳd" is the Dutch->English "altijd".
    for (auto &c : candidates)
        c.text = normalizeOrthography(c.text);
    // Runs after normalization, because it skips words that are already in the list, and before
    // the pivots, so that they can confirm its finds too.
    addReverseCandidates(context, candidates);
    std::vector<std::string> bestGerman;
    if (!quick) {
        auto [best, bestTwo] = addPivotCandidates(m_german, context, candidates);
        bestGerman = std::move(bestTwo);
        // Only for languages flagged as close to German. Similarity counts from 0.4 up, so 0.6
        // gives 0.4 and everything from 0.9 on gives the full point.
        if (m_germanCognates && !best.empty())
            for (auto &c : candidates)
                if (const double similarity = spellingSimilarity(c.text, best); similarity > 0.4)
                    c.add("cognate of the German rendering", std::min(1.0, 2.0 * (similarity - 0.4)));
        for (const Pivot &pivot : m_pivots)
            addPivotCandidates(pivot, context, candidates);
    }
    // Some small pairs lost the spaces or the tail of a phrase: "abuonmercato"
    // and "a" stand beside "a buon mercato" (cheap).
    for (auto &c : candidates) {
        // Looks only at single words from the reverse dictionary or a pivot. The dictionary's own
        // listings are not suspected here.
        if (c.order < 1000 || c.text.find(' ') != std::string::npos)
            continue;
        for (const auto &other : candidates) {
            if (other.text.find(' ') == std::string::npos)
                continue;
            // Equal once the spaces are removed means the phrase was run together, and the label
            // gets the word dropped below. A word that only begins the phrase stays with 2 points
            // less, as it may be right on its own.
            std::string joined = other.text;
            std::erase(joined, ' ');
            if (joined == c.text)
                c.labels.emplace_back("collapsed phrase");
            else if (text::startsWith(other.text, c.text + " "))
                c.add("first word of a phrase", -2.0);
        }
    }

    std::vector<RankedRendering> dropped;
    std::vector<Candidate> kept;
    for (auto &c : candidates) {
        // Words from the reverse dictionary joined after the first normalization, so all are
        // normalized here before duplicates are compared.
        c.text = normalizeOrthography(c.text);
        // "Guten Morgen!" renders a greeting; a lone "vergiss!" is an imperative, not the verb.
        if (!c.text.empty() && c.text.back() == '!' && (!context.wordClass || c.text.find(' ') != std::string::npos))
            c.text = std::string(text::trim(std::string_view(c.text).substr(0, c.text.size() - 1)));
        // The test for empty text has to come first, because formFault reads the first and last
        // characters.
        std::string fault = c.text.empty() ? std::string("empty") : formFault(c.text);
        if (fault.empty() && std::find(c.labels.begin(), c.labels.end(), "collapsed phrase") != c.labels.end())
            fault = "collapsed phrase";
        // fitsOrthography may write its own reason into fault. The general word is used only when
        // it refuses without giving one.
        if (fault.empty() && !fitsOrthography(c.text, m_language, fault) && fault.empty())
            fault = "orthography";
        if (!fault.empty()) {
            // Braced initializers are evaluated from left to right, so the total is taken before
            // the signals are moved away.
            dropped.push_back({std::move(c.text), total(c.signals), std::move(c.signals), std::move(fault)});
            continue;
        }
        // Scored before duplicates are compared, so labels and listing position help decide which
        // copy survives.
        scoreForm(c, context);
        // The same rendering under several senses or articles: keep the best placed once.
        auto same = std::find_if(kept.begin(), kept.end(), [&](const Candidate &k) { return k.text == c.text; });
        if (same == kept.end()) {
            kept.push_back(std::move(c));
        } else if (total(c.signals) > total(same->signals)) {
            *same = std::move(c);
        }
    }
    // Checking every rendering of a large article against the reverse
    // dictionary would cost more than the rest of the lookup; the best
    // placed two dozen hold the common senses.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate &a, const Candidate &b) { return total(a.signals) > total(b.signals); });
    // The first twelve of the sorted list are checked. Those further down gain and lose nothing
    // here, so the signals before this step decide who is looked at.
    for (std::size_t i = 0; backTranslate && i < kept.size() && i < 12; ++i) {
        scoreBackTranslation(kept[i], context);
        scoreThroughGerman(kept[i], context, bestGerman);
    }
    if (others)
        confirmThroughOtherLanguages(kept, context);
    if (others && m_sibling) {
        // Asked with OwnDictionaries, where the sibling does not consult its own sibling. Two
        // dictionaries that name each other would otherwise recurse without end.
        for (const auto &r : m_sibling->rank(context, Depth::OwnDictionaries)) {
            if (!r.dropped.empty())
                break;
            // Compares with the sibling's best rendering only, as the loop ends after one round.
            // "ceder" against "vender" has a similarity of 0.67 and gains 0.33, while an equal
            // word gains 1.
            const std::string name = "cognate of the " + m_sibling->m_language + " rendering";
            // Graded: "vender" for "vender" counts fully, "ceder" hardly.
            for (auto &c : kept)
                if (const double similarity = spellingSimilarity(c.text, r.text); similarity > 0.5)
                    c.add(name, 2.0 * (similarity - 0.5));
            break;
        }
    }

    std::vector<RankedRendering> out;
    for (auto &c : kept) {
        // Back-translation sets this label after the earlier check for faults, so such forms are
        // sorted out here.
        const bool chinese = std::find(c.labels.begin(), c.labels.end(), "Chinese form") != c.labels.end();
        RankedRendering r{std::move(c.text), total(c.signals), std::move(c.signals), {}};
        if (chinese)
            r.dropped = "Chinese form";
        (chinese ? dropped : out).push_back(std::move(r));
    }
    // Sorted again because the steps since the first sort changed the scores. Being stable, it
    // keeps the earlier order among equals.
    std::stable_sort(out.begin(), out.end(),
                     [](const RankedRendering &a, const RankedRendering &b) { return a.score > b.score; });
    // Appended after sorting whatever their score. quickBest, translate and
    // confirmThroughOtherLanguages stop at the first of them.
    for (auto &d : dropped)
        out.push_back(std::move(d));
    return out;
}

// At most three usable renderings, best first, for use as a step to another language. It ranks
// with Quick depth, so being asked by a pivot does not start further pivots.
std::vector<std::string> TranslationDictionary::quickBest(const SenseContext &context) const
{
    // The caller can supply the German result with the context, so several dictionaries that pivot
    // through German need not rank the same word again.
    if (context.germanBest && m_language == "German")
        return *context.germanBest;
    std::vector<std::string> best;
    for (auto &r : rank(context, Depth::Quick)) {
        if (!r.dropped.empty() || best.size() >= 3)
            break;
        best.push_back(std::move(r.text));
    }
    return best;
}

// Returns at most limit renderings that score within 3 points of the best. With a best score of 8,
// the list ends at the first one below 5. It is empty when nothing usable was found.
std::vector<std::string> TranslationDictionary::translate(const SenseContext &context, std::size_t limit) const
{
    const auto ranked = rank(context);
    std::vector<std::string> out;
    // front() is read only inside the loop, so an empty ranking does not touch it.
    for (const auto &r : ranked) {
        // Renderings far behind the best belong to other senses.
        if (out.size() >= limit || !r.dropped.empty() || r.score < ranked.front().score - 3)
            break;
        if (std::find(out.begin(), out.end(), r.text) == out.end())
            out.push_back(r.text);
    }
    return out;
}

} // namespace quorvi::server
