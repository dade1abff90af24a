/*
 * Turns the articles of foreign-to-English dictionaries into senses, and turns a small enough
 * dictionary round so that English words lead to foreign headwords. Both directions share
 * parseForeignArticle: senses() applies it to the articles of one word, invert() to every entry of
 * the text. The inverted index and the rendering counts are built together, once, by the first
 * call that needs them, and are only read afterwards; access must therefore go through
 * isInverted(). Japanese articles follow their own line rules and are not inverted.
 */
#include "reversedictionary.h"

#include "orthography.h"
#include "textutil.h"

#include <algorithm>

namespace quorvi::server {
namespace {

// Inverting takes one pass over the whole text; the large dictionaries
// (German, Japanese) are only read forwards.
constexpr std::size_t kLargestInverted = 1536u << 10;

// JMdict's notes run into the renderings that follow them in this
// conversion ("Note: word usually written using kana alonehouse, home").
constexpr std::string_view kJapaneseNotes[] = {"word usually written using kana alone",
                                               "word usually written using kanji alone",
                                               "honorific or respectful (sonkeigo) language",
                                               "humble (kenjougo) language",
                                               "polite (teineigo) language",
                                               "familiar language",
                                               "colloquialism",
                                               "derogatory",
                                               "abbreviation",
                                               "archaism",
                                               "obsolete term",
                                               "rare term",
                                               "dated term",
                                               "historical term",
                                               "slang",
                                               "vulgar expression or word",
                                               "idiomatic expression",
                                               "onomatopoeic or mimetic word",
                                               "children's language",
                                               "male term or language",
                                               "female term or language",
                                               "poetical term",
                                               "jocular, humorous term",
                                               "sensitive",
                                               "proverb"};

// A number counts only when a full stop follows it and then a space or the end. "2. house" gives
// "house" and "3." gives an empty numbered line, while "2.5 litres" stays whole and unnumbered.
std::string_view stripNumber(std::string_view line, bool &numbered)
{
    line = text::trim(line);
    std::size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    numbered = i > 0 && i < line.size() && line[i] == '.' && (i + 1 == line.size() || line[i + 1] == ' ');
    // For a bare "3." the two characters after the digits would reach past the end, hence the min.
    if (numbered)
        line.remove_prefix(std::min(line.size(), i + 2));
    return text::trim(line);
}

// Splits "[adm.] establishment <n>, institution <n>" into renderings and labels.
void splitLine(std::string_view line, std::vector<std::string> &renderings, std::vector<std::string> &labels)
{
    // Text outside brackets gathers in current, text inside in bracket. The line above gives the
    // renderings "establishment" and "institution" and the label "adm."; the "<n>" tags are
    // dropped.
    std::string current;
    std::string bracket;
    int depth = 0;
    char open = 0;
    const auto flush = [&] {
        // "buy sth." names the object a verb takes, not the meaning.
        std::string r;
        // Spaces are normalized first so that the placeholders can be compared as whole words:
        // "buy sth." becomes "buy".
        const std::string normalized = text::normalizeSpaces(current);
        for (std::string_view word : text::split(normalized, ' ')) {
            if (word.empty() || word == "sth." || word == "sb." || word == "sth" || word == "sb" ||
                word == "sb./sth." || word == "sth./sb.")
                continue;
            if (!r.empty())
                r += ' ';
            r += word;
        }
        // "maison 2." ends with the number of the next sense (WikDict).
        while (!r.empty() && (r.back() == '.' || r.back() == ' ' || (r.back() >= '0' && r.back() <= '9')))
            r.pop_back();
        // The caller's vector may already hold renderings from earlier lines of the same sense, so
        // duplicates are looked for across all of them. A part that was nothing but brackets or
        // placeholders leaves no rendering.
        if (!r.empty() && std::find(renderings.begin(), renderings.end(), r) == renderings.end())
            renderings.push_back(std::move(r));
        current.clear();
    };
    bool afterTag = false; // just past a "<n>"
    bool skipping = false; // "street <n>St": an abbreviation glued to the tag, up to the next comma
    for (char c : line) {
        // The separator that ends the skipping is not skipped itself: it goes on to the flush
        // below, so "street <n>St, road" gives "street" and "road".
        if (skipping && c != ',' && c != ';')
            continue;
        skipping = false;
        // Only a character directly after the tag starts skipping. A space clears afterTag, and
        // the words behind it are kept.
        if (afterTag && depth == 0 && c != ' ' && c != ',' && c != ';' && c != '[' && c != '(' && c != '<') {
            afterTag = false;
            skipping = true;
            continue;
        }
        afterTag = false;
        // Only the kind of bracket that opened is tracked, so in "[a (b) c]" the round ones are
        // plain content. A bracket that is not closed swallows the rest of the line, and the text
        // before it is still flushed.
        if (depth == 0 && (c == '[' || c == '(' || c == '<' || c == '{')) {
            depth = 1;
            open = c;
            bracket.clear();
            continue;
        }
        if (depth > 0) {
            const char close = open == '[' ? ']' : open == '(' ? ')' : open == '<' ? '>' : '}';
            // The depth goes down only on a matching closer, and only the outermost one ends the
            // bracket; inner pairs are kept as part of its text.
            if (c == open)
                ++depth;
            else if (c == close && --depth == 0) {
                afterTag = open == '<';
                // Usage and field labels are short and end with a full stop: "[ugs.]", "(fam.)".
                const std::string_view b = text::trim(bracket);
                // The limit is in bytes, not characters. Longer remarks, those without a full stop
                // and anything in angle or curly brackets are discarded.
                if ((open == '[' || open == '(') && !b.empty() && b.size() <= 14 && b.back() == '.')
                    labels.emplace_back(b);
                continue;
            }
            bracket += c;
            continue;
        }
        // Separators inside brackets never get here, so "house (old, large), home" splits once.
        if (c == ',' || c == ';')
            flush();
        else
            current += c;
    }
    // The last rendering has no separator behind it.
    flush();
}

bool isNoise(std::string_view line)
{
    return line.empty() || line.front() == '"' || text::startsWith(line, "see:") || text::startsWith(line, "Synonym") ||
           text::startsWith(line, "Note:");
}

std::string headwordOf(std::string_view headline)
{
    // A find that fails returns the largest size, so min picks whichever marker comes first, or
    // the whole line. "Haus /haus/ <neut, n, sg>" gives "Haus".
    const std::size_t end = std::min({headline.find(" /"), headline.find(" <"), headline.size()});
    return std::string(text::trim(headline.substr(0, end)));
}

std::string posTagOf(std::string_view headline)
{
    // The last tag on the line is used. If its ">" is missing, the length passed to substr is huge
    // and is cut at the end of the line.
    const std::size_t lt = headline.rfind('<');
    if (lt == std::string_view::npos)
        return {};
    const std::size_t end = headline.find('>', lt);
    // "<neut, n, sg>" names the gender first: the word class is a later field.
    for (std::string_view field : text::split(headline.substr(lt + 1, end - lt - 1), ',')) {
        field = text::trim(field);
        if (field == "n" || field == "v" || field == "vt" || field == "vi" || field == "adj" || field == "adv" ||
            field == "prep" || field == "pron" || field == "conj" || field == "interj" || field == "num" ||
            field == "art")
            return std::string(field);
    }
    return {};
}

// The sample line quoted above gives the label "word usually written using kana alone" and the
// renderings "house" and "home".
void splitJapaneseLine(std::string_view line, ForeignSense &sense)
{
    if (text::startsWith(line, "Note:")) {
        line = text::trim(line.substr(5));
        bool known = false;
        // The first note that begins the line wins, so a note that is the start of another would
        // have to come after it.
        for (std::string_view note : kJapaneseNotes) {
            if (text::startsWith(line, note)) {
                sense.labels.emplace_back(note);
                line.remove_prefix(note.size());
                known = true;
                break;
            }
        }
        // With an unknown note there is no telling where it ends and the renderings begin, so the
        // whole line is dropped.
        if (!known)
            return;
    }
    splitLine(line, sense.renderings, sense.labels);
}

} // namespace

// Gives the spelling that the inverted index uses as its key: "To go (somewhere)" becomes "go".
// Only the first rendering counts, and text made up of annotations gives an empty string.
std::string bareEnglish(std::string_view rendering)
{
    std::vector<std::string> parts;
    std::vector<std::string> labels;
    splitLine(rendering, parts, labels);
    std::string out = parts.empty() ? std::string() : text::toLower(parts.front());
    if (text::startsWith(out, "to "))
        out.erase(0, 3);
    return out;
}

// Each comma-separated part is one spelling with its annotations cut out. "家[ichi1],家屋" gives 家
// marked common and 家屋 not marked.
std::vector<JapaneseForm> japaneseForms(std::string_view headline)
{
    std::vector<JapaneseForm> forms;
    for (std::string_view token : text::split(headline, ',')) {
        bool common = false;
        std::string form;
        std::size_t i = 0;
        while (i < token.size()) {
            const char c = token[i];
            if (c == '[' || c == '(' || c == '/') {
                const char close = c == '[' ? ']' : c == '(' ? ')' : '/';
                const std::size_t end = token.find(close, i + 1);
                // An annotation that is not closed ends the part, and the form keeps what came
                // before it.
                if (end == std::string_view::npos)
                    break;
                const std::string_view inside = token.substr(i + 1, end - i - 1);
                if (c == '[' && (inside == "ichi1" || inside == "news1" || inside == "spec1" || inside == "spec2" ||
                                 inside == "gai1"))
                    common = true;
                i = end + 1;
                continue;
            }
            form += c;
            ++i;
        }
        form = std::string(text::trim(form));
        if (!form.empty())
            forms.push_back({std::move(form), common});
    }
    return forms;
}

std::vector<ForeignSense> parseForeignArticle(std::string_view text, ReverseLayout layout, int articleIndex)
{
    std::vector<ForeignSense> senses;
    const auto lines = text::split(text, '\n');
    if (lines.empty())
        return senses;
    // The first line describes the whole article, so each sense gets its own copy of the headword
    // and word class.
    const std::string headword = headwordOf(lines[0]);
    const std::string posTag = posTagOf(lines[0]);
    bool inGloss = false;
    int senseIndex = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        bool numbered = false;
        const std::string_view raw = lines[i];
        const std::string_view line = stripNumber(raw, numbered);
        // Quoted lines are counted before the noise test, which would drop them. One that comes
        // before the first sense belongs to none and is ignored.
        if (!line.empty() && line.front() == '"') {
            if (!senses.empty())
                ++senses.back().examples;
            continue;
        }
        if (layout == ReverseLayout::Japanese) {
            // A number, or the first line if it has none, opens a sense; the lines after it add to
            // that same sense. This branch comes before the test for bare numbers because here
            // such a number opens a sense too.
            if (numbered || senses.empty()) {
                senses.push_back({headword, posTag, {}, {}, 0, articleIndex, senseIndex++});
            }
            if (!line.empty())
                splitJapaneseLine(line, senses.back());
            continue;
        }
        if (numbered && line.empty()) {
            // A bare "3." starts a gloss of the sense before it (WikDict).
            inGloss = true;
            continue;
        }
        if (isNoise(line))
            continue;
        // The first sense may lack a number. After it, an unnumbered line is explanation in the
        // glossed layout or inside a gloss, and a sense of its own otherwise.
        if (!numbered && !senses.empty() && (layout == ReverseLayout::Glossed || inGloss))
            continue;
        inGloss = false;
        // The index is used up even when the line yields no rendering, so indexes keep the
        // article's order but can have gaps.
        ForeignSense sense{headword, posTag, {}, {}, 0, articleIndex, senseIndex++};
        splitLine(line, sense.renderings, sense.labels);
        if (!sense.renderings.empty())
            senses.push_back(std::move(sense));
    }
    // Japanese senses can be checked only now, since a sense opened by a note may get its
    // renderings from a later line.
    if (layout == ReverseLayout::Japanese)
        std::erase_if(senses, [](const ForeignSense &s) { return s.renderings.empty(); });
    return senses;
}

ReverseDictionary::ReverseDictionary(const std::string &basePath, ReverseLayout layout, const std::string &cacheDir)
    : m_dictionary(basePath, Collation::Bytewise, cacheDir)
    , m_layout(layout)
{
    // Only the decision is made here; the costly pass waits for the first question that needs it.
    m_invertible =
        m_dictionary.isOpen() && m_dictionary.textSize() <= kLargestInverted && layout != ReverseLayout::Japanese;
}

bool ReverseDictionary::isInverted() const
{
    if (!m_invertible)
        return false;
    // Threads that arrive during the pass wait for it to finish, so none sees a half-built index.
    std::call_once(m_invertOnce, [this] { invert(); });
    return true;
}

void ReverseDictionary::invert() const
{
    m_dictionary.forEachEntry([this](std::string_view headword, std::string_view text) {
        // dictd's own entries describe the database ("00databaseinfo").
        if (text::startsWith(headword, "00database") || text::startsWith(headword, "00-database"))
            return;
        // Counts the indexed renderings across all senses of one entry: "house, home" gives 0 and
        // 1. A low position means the English word is among the first meanings.
        int position = 0;
        for (const auto &sense : parseForeignArticle(text, m_layout, 0)) {
            // Every rendering counts, also those too long for the index below. Entries with the
            // same normalized headword add up.
            m_renderingCount[normalizeOrthography(headword)] += static_cast<int>(sense.renderings.size());
            for (const auto &rendering : sense.renderings) {
                // Already free of annotations: only case and "to " differ from the bare form.
                std::string english = text::toLower(rendering);
                if (text::startsWith(english, "to "))
                    english.erase(0, 3);
                // Up to three words are indexed: "set on fire" has two spaces and stays, "fall in
                // love with" has three and is left out.
                if (english.empty() || std::count(english.begin(), english.end(), ' ') > 2)
                    continue;
                m_byEnglish[english].push_back({normalizeOrthography(sense.headword), sense.posTag, position++});
            }
        }
    });
    // Headwords that give the English word early come first. The stable sort leaves equal
    // positions in the order in which the dictionary was read.
    for (auto &[english, entries] : m_byEnglish)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const InvertedEntry &a, const InvertedEntry &b) { return a.position < b.position; });
}

std::vector<DictdEntry> ReverseDictionary::articles(std::string_view foreign, std::size_t limit) const
{
    auto found = m_dictionary.lookup(foreign, limit);
    // The spelling as given has priority; the ligature is tried only when that finds nothing, so
    // that "ijs" also reaches an entry written "ĳs".
    if (!found.empty() || foreign.find("ij") == std::string_view::npos)
        return found;
    std::string ligature(foreign);
    // The ligature takes two bytes, as "ij" does, so p + 2 is the first byte after the
    // replacement.
    for (std::size_t p = ligature.find("ij"); p != std::string::npos; p = ligature.find("ij", p + 2))
        ligature.replace(p, 2, "\xC4\xB3");
    return m_dictionary.lookup(ligature, limit);
}

std::vector<ForeignSense> ReverseDictionary::senses(std::string_view foreign, std::size_t articleLimit) const
{
    std::vector<ForeignSense> out;
    int articleIndex = 0;
    for (const auto &entry : articles(foreign, articleLimit)) {
        bool common = false;
        // The mark counts only for the spelling that was asked for: a headline may list a common
        // form next to a rare one. Without a line break the whole text is taken as the headline.
        if (m_layout == ReverseLayout::Japanese)
            for (const auto &form : japaneseForms(std::string_view(entry.text).substr(0, entry.text.find('\n'))))
                common = common || (form.common && form.form == foreign);
        for (auto &sense : parseForeignArticle(entry.text, m_layout, articleIndex)) {
            sense.commonForm = common;
            // Headwords get the same spelling as the keys of the rendering counts, so a sense
            // found here can be looked up there.
            sense.headword = normalizeOrthography(sense.headword);
            out.push_back(std::move(sense));
        }
        // Advances also for an article without senses, so the index stays the article's rank in
        // the lookup result.
        ++articleIndex;
    }
    return out;
}

// Zero means either that the word is unknown or that this dictionary can't be inverted. The
// spelling must match the normalized headword exactly, and the first call may run the whole
// inversion.
int ReverseDictionary::renderingCount(std::string_view foreign) const
{
    if (!isInverted())
        return 0;
    const auto it = m_renderingCount.find(std::string(foreign));
    return it == m_renderingCount.end() ? 0 : it->second;
}

// The word must be in the form bareEnglish gives, lower case and without "to ". The reference
// stays good as long as the dictionary lives, because the index does not change once built; the
// shared empty list serves every miss.
const std::vector<InvertedEntry> &ReverseDictionary::foreignFor(std::string_view english) const
{
    static const std::vector<InvertedEntry> none;
    if (!isInverted())
        return none;
    const auto it = m_byEnglish.find(std::string(english));
    return it == m_byEnglish.end() ? none : it->second;
}

} // namespace quorvi::server
