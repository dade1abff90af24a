/*
 * Reads the WordNet database files to find the base forms of an English word and the definition,
 * synonyms and examples of their senses. The constructor opens an index and a data file for each
 * word class and loads the irregular forms; the const lookups then work on these. A typed word
 * goes through candidates, which proposes base forms and keeps those the index knows, and
 * bestLemma, which picks one by how often its senses were tagged. With that lemma and class,
 * synsetOffsets gets the positions of the senses from the index line, and synset parses the data
 * record at such a position.
 */
#include "wordnet.h"

#include "textutil.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace quorvi::server {
namespace {

// The order must match the numeric values of WordClass: the per-class arrays are filled by
// position in this list and read by casting the enum to int.
constexpr std::array<std::string_view, 4> kFileSuffix = {"noun", "verb", "adj", "adv"};

struct SuffixRule {
    std::string_view suffix;
    std::string_view replacement;
};

// The rules overlap and each one that fits is tried, so they also yield non-words: "boxes" gives
// both "boxe" and "box". The index lookup in candidates weeds these out. The vectors are static,
// so the returned reference stays valid.
const std::vector<SuffixRule> &suffixRules(WordClass wordClass)
{
    static const std::vector<SuffixRule> noun = {{"s", ""},      {"ses", "s"},   {"xes", "x"},   {"zes", "z"},
                                                 {"ches", "ch"}, {"shes", "sh"}, {"men", "man"}, {"ies", "y"}};
    static const std::vector<SuffixRule> verb = {{"s", ""},   {"ies", "y"}, {"es", "e"},  {"es", ""},
                                                 {"ed", "e"}, {"ed", ""},   {"ing", "e"}, {"ing", ""}};
    static const std::vector<SuffixRule> adjective = {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}};
    static const std::vector<SuffixRule> none;
    switch (wordClass) {
    case WordClass::Noun:
        return noun;
    case WordClass::Verb:
        return verb;
    case WordClass::Adjective:
        return adjective;
    case WordClass::Adverb:
        return none;
    }
    return none;
}

// Text that is no number, or one too large for a long, leaves the 0 in place. Leading zeros, as in
// the padded synset offsets, are read as decimal.
long parseLong(std::string_view s)
{
    long value = 0;
    std::from_chars(s.data(), s.data() + s.size(), value);
    return value;
}

// Runs of spaces count as one separator because empty pieces are dropped. The views point into the
// given line and live no longer than its text.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    for (std::string_view f : text::split(line, ' '))
        if (!f.empty())
            out.push_back(f);
    return out;
}

// Turns a stored word into readable text: "ice_cream" becomes "ice cream", and everything from the
// first parenthesis on is cut.
std::string displayLemma(std::string_view lemma)
{
    std::string out(lemma);
    // Adjective markers such as "(a)" or "(p)" follow some synset words.
    if (const auto paren = out.find('('); paren != std::string::npos)
        out.erase(paren);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

} // namespace

std::string_view wordClassName(WordClass wordClass)
{
    switch (wordClass) {
    case WordClass::Noun:
        return "noun";
    case WordClass::Verb:
        return "verb";
    case WordClass::Adjective:
        return "adjective";
    case WordClass::Adverb:
        return "adverb";
    }
    return "noun";
}

WordNet::WordNet(const std::string &directory)
{
    m_open = true;
    for (int i = 0; i < 4; ++i) {
        const std::string suffix(kFileSuffix[i]);
        m_index[i] = SortedIndex(directory + "/index." + suffix, ' ', Collation::Bytewise);
        m_data[i] = MappedFile(directory + "/data." + suffix);
        m_open = m_open && m_index[i].isOpen() && m_data[i].isOpen();
        std::ifstream exc(directory + "/" + suffix + ".exc");
        std::string line;
        while (std::getline(exc, line)) {
            const auto parts = fields(line);
            // The first word of an exception line is the inflected form and the rest are its base
            // forms. m_exceptions maps the one to the others; m_irregular collects the bases, so
            // that addBaseForms can tell which words have irregular forms.
            for (std::size_t k = 1; k < parts.size(); ++k) {
                m_exceptions[i][std::string(parts[0])].emplace_back(parts[k]);
                m_irregular[i].emplace(parts[k]);
            }
        }
    }
    m_senseIndex = SortedIndex(directory + "/index.sense", '%', Collation::Bytewise);
}

bool WordNet::contains(std::string_view lemma, WordClass wordClass) const
{
    return !index(wordClass).findFirst(lemma).empty();
}

// Sums the tag counts of the lemma's senses in one word class. The digit after '%' in a sense key
// gives the class: 1 noun, 2 verb, 3 adjective, 4 adverb, 5 adjective satellite. Satellites count
// as adjectives since WordNet keeps both in its adjective files.
long WordNet::tagCount(std::string_view lemma, WordClass wordClass) const
{
    long total = 0;
    for (std::string_view line : m_senseIndex.find(lemma)) {
        const std::size_t percent = line.find('%');
        if (percent == std::string_view::npos || percent + 1 >= line.size())
            continue;
        const char type = line[percent + 1];
        const bool matches = (wordClass == WordClass::Noun && type == '1') ||
                             (wordClass == WordClass::Verb && type == '2') ||
                             (wordClass == WordClass::Adjective && (type == '3' || type == '5')) ||
                             (wordClass == WordClass::Adverb && type == '4');
        if (!matches)
            continue;
        const auto parts = fields(line);
        // The fields are sense key, synset offset, sense number and tag count; a shorter line adds
        // nothing.
        if (parts.size() >= 4)
            total += parseLong(parts[3]);
    }
    return total;
}

long WordNet::totalTagCount(std::string_view lemma) const
{
    long total = 0;
    for (std::string_view line : m_senseIndex.find(lemma)) {
        const auto parts = fields(line);
        if (parts.size() >= 4)
            total += parseLong(parts[3]);
    }
    return total;
}

// Appends the word itself, then its listed irregular bases, then what the suffix rules make of it.
// Nothing here is checked against the index; that is left to candidates. `surfaceIsWord` says the
// word as typed has an entry of its own, which makes the suffix rules stricter.
void WordNet::addBaseForms(std::string_view word, WordClass wordClass, bool surfaceIsWord,
                           std::vector<std::string> &out) const
{
    // An irregular base and a suffix rule can give the same form. A duplicate would become two
    // candidates, and bestLemma would add its tag count twice.
    const auto add = [&](std::string form) {
        if (std::find(out.begin(), out.end(), form) == out.end())
            out.push_back(std::move(form));
    };
    add(std::string(word));
    const auto &exceptions = m_exceptions[static_cast<int>(wordClass)];
    if (auto it = exceptions.find(std::string(word)); it != exceptions.end())
        for (const auto &base : it->second)
            add(base);
    for (const auto &rule : suffixRules(wordClass)) {
        // The word must be longer than the suffix, so a rule never leaves an empty stem, and "men"
        // is not rewritten by its own rule.
        if (word.size() <= rule.suffix.size() || word.substr(word.size() - rule.suffix.size()) != rule.suffix)
            continue;
        std::string base =
            std::string(word.substr(0, word.size() - rule.suffix.size())) + std::string(rule.replacement);
        // "bed" is a word, not a regular past of "be", whose forms the exception list gives.
        if (surfaceIsWord && m_irregular[static_cast<int>(wordClass)].count(base))
            continue;
        add(std::move(base));
    }
}

// The index joins words with underscores, so the key does too. A word can yield several
// candidates, even the same lemma in several classes; they come out in class order, and an unknown
// word gives an empty list.
std::vector<LemmaCandidate> WordNet::candidates(std::string_view word) const
{
    std::string key(word);
    std::replace(key.begin(), key.end(), ' ', '_');
    std::vector<LemmaCandidate> out;
    // Checked over all classes before any is processed: "bed" being a noun must already be known
    // when the verb rules reach it.
    bool surfaceIsWord = false;
    for (int i = 0; i < 4; ++i)
        surfaceIsWord = surfaceIsWord || contains(key, static_cast<WordClass>(i));
    for (int i = 0; i < 4; ++i) {
        const auto wordClass = static_cast<WordClass>(i);
        std::vector<std::string> forms;
        const std::size_t underscore = key.find('_');
        if (underscore == std::string::npos) {
            addBaseForms(key, wordClass, surfaceIsWord, forms);
        } else if (wordClass == WordClass::Verb) {
            // "gave up" -> "give_up": phrasal verbs inflect their first word.
            std::vector<std::string> heads;
            // The flag is false because surfaceIsWord was worked out for the whole phrase and says
            // nothing about its first word alone.
            addBaseForms(std::string_view(key).substr(0, underscore), wordClass, false, heads);
            for (const auto &head : heads)
                forms.push_back(head + key.substr(underscore));
        } else {
            // "ice creams" -> "ice_cream": compounds inflect their last word.
            const std::size_t last = key.rfind('_');
            std::vector<std::string> tails;
            addBaseForms(std::string_view(key).substr(last + 1), wordClass, false, tails);
            for (const auto &tail : tails)
                forms.push_back(key.substr(0, last + 1) + tail);
        }
        for (auto &form : forms) {
            if (!contains(form, wordClass))
                continue;
            LemmaCandidate c;
            // The comparison has to come before the next line moves the form away.
            c.isSurfaceForm = form == key;
            c.lemma = std::move(form);
            c.wordClass = wordClass;
            c.tagCount = tagCount(c.lemma, wordClass);
            out.push_back(std::move(c));
        }
    }
    return out;
}

// The lemma with the largest sense-tagged frequency wins, the surface form's
// own count weighing three times ("better" stays "better" although "good"
// is more frequent; "running" still becomes "run"). Within the lemma the
// word class the surface form was most often tagged as wins.
std::optional<LemmaCandidate> WordNet::bestLemma(std::string_view word) const
{
    const auto all = candidates(word);
    if (all.empty())
        return std::nullopt;
    std::string bestLemma;
    long bestScore = -1;
    bool bestSurface = false;
    // The score is one plus the lemma's tag counts over all its classes, tripled for the surface
    // form. A surface form tagged 10 times scores 33: it loses to a base form tagged 40 times (41)
    // but beats one tagged 30 times (31). Starting from one lets the surface form win, 3 to 1,
    // when nothing was tagged.
    for (const auto &c : all) {
        long score = 1;
        for (const auto &d : all)
            if (d.lemma == c.lemma)
                score += d.tagCount;
        if (c.isSurfaceForm)
            score *= 3;
        if (score > bestScore || (score == bestScore && c.isSurfaceForm && !bestSurface)) {
            bestScore = score;
            bestLemma = c.lemma;
            bestSurface = c.isSurfaceForm;
        }
    }
    std::optional<LemmaCandidate> best;
    for (const auto &c : all) {
        if (c.lemma != bestLemma)
            continue;
        // Strictly greater, so on equal counts the earlier class stays, noun first.
        if (!best || c.tagCount > best->tagCount)
            best = c;
    }
    return best;
}

std::optional<WordNetSense> WordNet::firstSense(std::string_view lemma, WordClass wordClass) const
{
    return sense(lemma, wordClass, 0);
}

// Returns the byte positions of the lemma's synsets in the class's data file, in the order of the
// index line. An unknown lemma or a malformed line gives an empty list.
std::vector<std::size_t> WordNet::synsetOffsets(std::string_view lemma, WordClass wordClass) const
{
    std::vector<std::size_t> offsets;
    const std::string_view line = m_index[static_cast<int>(wordClass)].findFirst(lemma);
    if (line.empty())
        return offsets;
    // lemma pos synset_cnt p_cnt [ptr_symbol...] sense_cnt tagsense_cnt synset_offset...
    const auto parts = fields(line);
    if (parts.size() < 4)
        return offsets;
    const long pointerCount = parseLong(parts[3]);
    if (pointerCount < 0 || static_cast<std::size_t>(pointerCount) >= parts.size())
        return offsets;
    // The offsets follow the pointer symbols and two counts. With two pointer symbols these fill
    // fields 4 and 5, the counts 6 and 7, and the offsets start at 8.
    for (std::size_t i = 4 + static_cast<std::size_t>(pointerCount) + 2; i < parts.size(); ++i)
        offsets.push_back(static_cast<std::size_t>(parseLong(parts[i])));
    return offsets;
}

// Gathers the lower case synonyms of the senses after the first, leaving out those the first sense
// also has. `senseLimit` counts the first sense too: a limit of 3 reads the second and third.
std::vector<std::string> WordNet::otherSenseWords(std::string_view lemma, WordClass wordClass,
                                                  std::size_t senseLimit) const
{
    std::vector<std::string> out;
    const auto offsets = synsetOffsets(lemma, wordClass);
    if (offsets.size() < 2)
        return out;
    const auto first = synset(lemma, wordClass, offsets[0]);
    if (!first)
        return out;
    for (std::size_t n = 1; n < offsets.size() && n < senseLimit; ++n) {
        const auto other = synset(lemma, wordClass, offsets[n]);
        if (!other)
            continue;
        for (const auto &synonym : other->synonyms) {
            const std::string lower = text::toLower(synonym);
            if (std::find(out.begin(), out.end(), lower) == out.end() &&
                std::none_of(first->synonyms.begin(), first->synonyms.end(),
                             [&](const std::string &s) { return text::toLower(s) == lower; }))
                out.push_back(lower);
        }
    }
    return out;
}

// `n` counts from zero in index order; past the last sense the result is empty.
std::optional<WordNetSense> WordNet::sense(std::string_view lemma, WordClass wordClass, std::size_t n) const
{
    const auto offsets = synsetOffsets(lemma, wordClass);
    if (n >= offsets.size())
        return std::nullopt;
    return synset(lemma, wordClass, offsets[n]);
}

// Parses the one-line record that starts at `offset`, which must come from the index of the same
// class. The lemma serves only to leave the word itself out of the synonyms; it is compared with
// lower case text, so it should be lower case.
std::optional<WordNetSense> WordNet::synset(std::string_view lemma, WordClass wordClass, std::size_t offset) const
{
    const int i = static_cast<int>(wordClass);
    const std::string_view data = m_data[i].view();
    if (offset >= data.size())
        return std::nullopt;
    std::size_t end = data.find('\n', offset);
    if (end == std::string_view::npos)
        end = data.size();
    const std::string_view record = data.substr(offset, end - offset);
    const std::size_t bar = record.find(" | ");
    if (bar == std::string_view::npos)
        return std::nullopt;

    WordNetSense sense;
    sense.wordClass = wordClass;
    const auto head = fields(record.substr(0, bar));
    if (head.size() >= 4) {
        // The word count is hexadecimal, unlike the other numbers read here. Each word is followed
        // by an id, hence the step of two from field 4; the size check guards against a count
        // larger than the record.
        const std::size_t wordCount = std::strtoul(std::string(head[3]).c_str(), nullptr, 16);
        for (std::size_t w = 0; w < wordCount && 4 + 2 * w < head.size(); ++w) {
            std::string synonym = displayLemma(head[4 + 2 * w]);
            std::string key(lemma);
            std::replace(key.begin(), key.end(), '_', ' ');
            if (text::toLower(synonym) != key)
                sense.synonyms.push_back(std::move(synonym));
        }
    }

    std::string_view gloss = text::trim(record.substr(bar + 3));
    // The definition ends where the first quoted example begins.
    std::size_t quote = std::string_view::npos;
    // A quotation mark opens the examples only at the start of the gloss or after a semicolon. One
    // in the middle of the definition, as in: the letter "a", is passed over and stays part of it.
    for (std::size_t q = gloss.find('"'); q != std::string_view::npos; q = gloss.find('"', q + 1)) {
        std::string_view before = text::trim(gloss.substr(0, q));
        if (before.empty() || before.back() == ';') {
            quote = q;
            break;
        }
    }
    std::string_view definition = gloss.substr(0, quote);
    definition = text::trim(definition);
    while (!definition.empty() && (definition.back() == ';' || definition.back() == ' '))
        definition.remove_suffix(1);
    sense.definition = std::string(definition);
    // Each pass takes the text between two quotation marks and jumps to the next opening one,
    // skipping what lies between. An unclosed quotation ends the loop and is dropped.
    while (quote != std::string_view::npos && quote < gloss.size()) {
        const std::size_t close = gloss.find('"', quote + 1);
        if (close == std::string_view::npos)
            break;
        const std::string_view example = text::trim(gloss.substr(quote + 1, close - quote - 1));
        if (!example.empty())
            sense.examples.emplace_back(example);
        quote = gloss.find('"', close + 1);
    }
    return sense;
}

} // namespace quorvi::server
