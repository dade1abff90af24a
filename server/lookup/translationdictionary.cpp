#include "translationdictionary.h"

#include "textutil.h"

#include <algorithm>
#include <set>

namespace quorvi::server {
namespace {

struct Headline {
    std::string ipa;
    std::string posTag; // "n", "v", "adj", ... from "<v>"
};

Headline parseHeadline(std::string_view line)
{
    Headline h;
    if (const std::size_t slash = line.find('/'); slash != std::string_view::npos) {
        const std::size_t end = line.rfind('/');
        if (end > slash)
            h.ipa = std::string(line.substr(slash + 1, end - slash - 1));
    }
    if (const std::size_t lt = line.rfind('<'); lt != std::string_view::npos) {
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
    if (tag == "n" || tag == "masc" || tag == "fem" || tag == "neut" || tag == "pl")
        tagged = WordClass::Noun;
    else if (tag == "v" || tag == "vt" || tag == "vi")
        tagged = WordClass::Verb;
    else if (tag == "adj" || tag == "a")
        tagged = WordClass::Adjective;
    else if (tag == "adv")
        tagged = WordClass::Adverb;
    if (!tagged)
        return 0;
    return *tagged == *wordClass ? 1 : -1;
}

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
    if (i > 0 && i + 1 < s.size() && s[i] == '.' && s[i + 1] == ' ')
        s.remove_prefix(i + 2);
    std::size_t end = s.size();
    while (end > 0 && s[end - 1] == '.') {
        std::size_t j = end - 1;
        while (j > 0 && s[j - 1] >= '0' && s[j - 1] <= '9')
            --j;
        if (j == end - 1 || j == 0 || s[j - 1] != ' ')
            break;
        end = j - 1;
    }
    return text::trim(s.substr(0, end));
}

// Removes "<fem>", "[zool.]" and "(...)" annotations from a rendering.
std::string stripAnnotations(std::string_view s)
{
    std::string out;
    int depth = 0;
    for (char c : s) {
        if (c == '<' || c == '[' || c == '(' || c == '{')
            ++depth;
        else if ((c == '>' || c == ']' || c == ')' || c == '}') && depth > 0)
            --depth;
        else if (depth == 0)
            out += c;
    }
    return std::string(text::trim(text::normalizeSpaces(out)));
}

std::vector<std::string> splitRenderings(std::string_view s)
{
    std::vector<std::string> out;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        const char c = i < s.size() ? s[i] : ',';
        if (c == '<' || c == '(' || c == '[')
            ++depth;
        else if ((c == '>' || c == ')' || c == ']') && depth > 0)
            --depth;
        else if ((c == ',' || c == ';') && depth == 0) {
            std::string r = stripAnnotations(s.substr(start, i - start));
            if (!r.empty())
                out.push_back(std::move(r));
            start = i + 1;
        }
    }
    return out;
}

bool hasLatinLetter(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// A numbered sense marker at the start of its line, not "(comp. of good 1)".
std::size_t findSenseMarker(std::string_view section, std::string_view marker)
{
    for (std::size_t p = section.find(marker); p != std::string_view::npos; p = section.find(marker, p + 1)) {
        std::size_t q = p;
        while (q > 0 && section[q - 1] == ' ')
            --q;
        if (q == 0 || section[q - 1] == '\n')
            return p;
    }
    return std::string_view::npos;
}

bool looksLikeNotation(std::string_view rendering)
{
    return rendering.find_first_of("+0123456789=") != std::string_view::npos;
}

std::size_t ipaLength(std::string_view ipa)
{
    return text::codePointCount(ipa);
}

} // namespace

TranslationDictionary::TranslationDictionary(const std::string &basePath, DictionaryFamily family,
                                             const std::string &cacheDir, const DictdDictionary *reverse)
    : m_dictionary(basePath, Collation::Bytewise, cacheDir)
    , m_family(family)
    , m_reverse(reverse)
{}

double TranslationDictionary::backTranslationScore(std::string_view rendering, const SenseContext &context) const
{
    if (!m_reverse)
        return 0;
    double best = 0;
    for (const auto &entry : m_reverse->lookup(text::toLower(rendering), 8)) {
        const std::size_t firstLine = entry.text.find('\n');
        if (firstLine == std::string::npos)
            continue;
        const std::string body = text::toLower(std::string_view(entry.text).substr(firstLine + 1));
        if (!text::containsWord(body, context.lemma) && !text::containsWord(body, context.surface))
            continue;
        // The reverse article's own part of speech tells "eau" (noun) from "abreuver" (verb).
        const int agreement =
            posAgreement(parseHeadline(std::string_view(entry.text).substr(0, firstLine)).posTag, context.wordClass);
        // "courir: run" names the word first; "fonctionner: function, operate, run" only in passing.
        std::size_t position = 0;
        for (const auto &r : splitRenderings(body)) {
            std::string_view plain = stripNumbering(r);
            if (text::startsWith(plain, "to "))
                plain.remove_prefix(3);
            if (plain == context.lemma || plain == context.surface)
                break;
            ++position;
        }
        best = std::max(best, 4.0 + agreement * 2.0 + 2.0 / (1.0 + static_cast<double>(position)));
    }
    return best;
}

void TranslationDictionary::collectFreeDict(const std::vector<DictdEntry> &entries, const SenseContext &context,
                                            std::vector<Candidate> &out) const
{
    // Some pairs lost the spaces of multi-word headwords ("apple juice"
    // became an "apple" article); their transcription gives them away.
    std::size_t shortest = SIZE_MAX;
    for (const auto &entry : entries) {
        const Headline h = parseHeadline(entry.text.substr(0, entry.text.find('\n')));
        if (!h.ipa.empty())
            shortest = std::min(shortest, ipaLength(h.ipa));
    }
    int order = 0;
    for (const auto &entry : entries) {
        const auto ls = lines(entry.text);
        if (ls.empty())
            continue;
        const Headline h = parseHeadline(ls[0]);
        if (!h.ipa.empty() && shortest != SIZE_MAX && ipaLength(h.ipa) > shortest + shortest / 2 + 1)
            continue;
        const int agreement = posAgreement(h.posTag, context.wordClass);
        for (std::size_t i = 1; i < ls.size(); ++i) {
            const std::string_view line = text::trim(ls[i]);
            if (line.empty() || line.front() == '"' || text::startsWith(line, "see:") ||
                text::startsWith(line, "Synonym") || text::startsWith(line, "Note:"))
                continue;
            for (auto &r : splitRenderings(stripNumbering(line))) {
                Candidate c;
                c.score = agreement * 3.0;
                c.text = std::move(r);
                c.order = order++;
                out.push_back(std::move(c));
            }
        }
    }
}

void TranslationDictionary::collectDing(const std::vector<DictdEntry> &entries, const SenseContext &context,
                                        std::vector<Candidate> &out) const
{
    int order = 0;
    for (const auto &entry : entries) {
        const auto ls = lines(entry.text);
        if (ls.size() < 2)
            continue;
        const Headline h = parseHeadline(ls[0]);
        const std::string_view renderings = text::trim(ls[1]);
        // Untagged articles whose renderings carry a gender are nouns.
        const bool gendered = renderings.find("<masc>") != std::string_view::npos ||
                              renderings.find("<fem>") != std::string_view::npos ||
                              renderings.find("<neut>") != std::string_view::npos;
        const std::string_view tag = !h.posTag.empty() ? std::string_view(h.posTag) : (gendered ? "n" : "");
        double groupScore = posAgreement(tag, context.wordClass) * 5.0;
        int examples = 0;
        int seeAlso = 0;
        for (std::size_t i = 2; i < ls.size(); ++i) {
            const std::string_view line = text::trim(ls[i]);
            if (!line.empty() && line.front() == '"')
                ++examples;
            else if (text::startsWith(line, "Note:"))
                groupScore -= 3;
            else if (text::startsWith(line, "see:"))
                seeAlso = static_cast<int>(std::count(line.begin(), line.end(), '{'));
        }
        groupScore += std::min(examples, 4) + std::min(seeAlso, 20) / 4.0;
        if (renderings.find(".]") != std::string_view::npos)
            groupScore -= 0.5;
        for (auto &r : splitRenderings(renderings)) {
            Candidate c;
            c.score = groupScore;
            c.text = std::move(r);
            c.order = order++;
            out.push_back(std::move(c));
        }
    }
}

void TranslationDictionary::collectWikDict(const std::vector<DictdEntry> &entries, const SenseContext &context,
                                           std::vector<Candidate> &out) const
{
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
        struct Group {
            std::vector<std::string> renderings;
            std::string gloss;
        };
        std::vector<Group> groups;
        for (std::size_t i = 1; i < ls.size(); ++i) {
            const std::string_view raw = ls[i];
            const std::string_view line = text::trim(raw);
            if (line.empty())
                continue;
            const bool numbered = !raw.empty() && raw[0] >= '0' && raw[0] <= '9';
            const bool bareMarker = stripNumbering(line).empty();
            if (bareMarker)
                continue;
            if (numbered || groups.empty()) {
                groups.push_back({splitRenderings(stripNumbering(line)), {}});
            } else {
                groups.back().gloss += ' ';
                groups.back().gloss += line;
            }
        }
        for (auto &g : groups) {
            int overlap = 0;
            for (auto &w : text::contentWords(g.gloss))
                overlap += wanted.count(w) ? 1 : 0;
            const double groupScore = agreement * 3.0 + std::min(overlap, 3) * 2.0;
            for (auto &r : g.renderings) {
                Candidate c;
                c.score = groupScore;
                c.text = std::move(r);
                c.order = order++;
                out.push_back(std::move(c));
            }
        }
    }
}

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
        std::vector<Section> sections;
        for (const auto &[marker, wordClass] : markers)
            for (std::size_t p = body.find(marker); p != std::string_view::npos; p = body.find(marker, p + 1))
                if (p > 0 && (body[p - 1] == ' ' || body[p - 1] == '\n'))
                    sections.push_back({p + marker.size(), wordClass});
        std::sort(sections.begin(), sections.end(),
                  [](const Section &a, const Section &b) { return a.start < b.start; });
        if (sections.empty())
            sections.push_back({body.find('\n') == std::string_view::npos ? 0 : body.find('\n'), std::nullopt});
        for (std::size_t s = 0; s < sections.size(); ++s) {
            const std::size_t end = s + 1 < sections.size() ? sections[s + 1].start : body.size();
            std::string_view section = body.substr(sections[s].start, end - sections[s].start);
            if (const std::size_t first = findSenseMarker(section, "1)"); first != std::string_view::npos) {
                section.remove_prefix(first + 2);
                section = section.substr(0, findSenseMarker(section, "2)"));
            }
            double score = 0;
            if (context.wordClass && sections[s].wordClass)
                score = *context.wordClass == *sections[s].wordClass ? 5.0 : -5.0;
            score -= static_cast<double>(s) * 0.5;
            std::string flat = text::normalizeSpaces(section);
            for (auto &r : splitRenderings(flat)) {
                // Renderings come first; the first English fragment starts the examples.
                if (hasLatinLetter(r))
                    break;
                while (!r.empty() && (r.back() == '.' || r.back() == ' '))
                    r.pop_back();
                if (r.empty() || r.find('_') != std::string::npos)
                    continue;
                Candidate c;
                c.score = score;
                c.text = std::move(r);
                c.order = order++;
                out.push_back(std::move(c));
            }
        }
    }
}

void TranslationDictionary::collect(const std::vector<DictdEntry> &entries, const SenseContext &context,
                                    std::vector<Candidate> &out) const
{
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

std::vector<std::string> TranslationDictionary::translate(const SenseContext &context, std::size_t limit) const
{
    std::vector<Candidate> candidates;
    for (const std::string &key : {context.lemma, context.surface}) {
        if (key.empty())
            continue;
        // Common words have a hundred articles in the largest pairs; the
        // first few dozen hold every sense a card needs.
        collect(m_dictionary.lookup(key, 48), context, candidates);
        if (!candidates.empty())
            break;
    }
    // Checking every rendering of a large article against the reverse
    // dictionary would cost more than the rest of the lookup; the first
    // dozen hold the common senses.
    for (std::size_t i = 0; i < candidates.size() && i < 12; ++i)
        candidates[i].score += backTranslationScore(candidates[i].text, context);
    for (auto &c : candidates) {
        c.score -= c.order * 0.05;
        if (!context.wordClass || m_infinitiveEndings.empty())
            continue;
        std::string_view head = c.text;
        for (std::string_view reflexive : {"se ", "s'", "si "})
            if (text::startsWith(head, reflexive))
                head.remove_prefix(reflexive.size());
        if (head.find(' ') != std::string_view::npos)
            continue;
        const bool infinitive =
            std::any_of(m_infinitiveEndings.begin(), m_infinitiveEndings.end(), [&](const std::string &e) {
                return head.size() > e.size() + 2 && head.substr(head.size() - e.size()) == e;
            });
        if (*context.wordClass == WordClass::Verb)
            c.score += infinitive ? 1.5 : 0;
        else if (infinitive)
            c.score -= 1.0;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
    std::vector<std::string> out;
    for (const auto &c : candidates) {
        // Renderings far behind the best belong to other senses.
        if (out.size() >= limit || c.score < candidates.front().score - 3)
            break;
        if (c.text.size() > 80 || !text::isValidUtf8(c.text) || looksLikeNotation(c.text))
            continue;
        if (std::find(out.begin(), out.end(), c.text) == out.end())
            out.push_back(c.text);
    }
    return out;
}

} // namespace quorvi::server
