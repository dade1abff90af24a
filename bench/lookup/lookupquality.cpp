// Quality benchmark of the lookup engine on the committed evaluation sets
// (translation-evaluation.txt, on which the ranking was tuned, and
// translation-heldout.txt, on which it never was): per language, how often the first rendering
// is one a careful bilingual reader accepts (top-1) and how often one of the
// three shown is (top-3); how often a foreign word from the set is defined by
// its common English meaning; how many of the set's words get a same-sense
// example and a memory aid; lemma and part of speech of inflected forms; and
// the in-process time per lookup (p50/p99) over every looked-up pair. It
// reports, it does not gate.
//
//   lookup_quality [--verbose] [--set FILE] [--held-out FILE] [--data-dir DIR]
//
// DIR keeps the inflated dictionary cache, as the server does (default:
// lookup-bench-data next to the binary, shared with lookup_bench).
#include "lookupengine.h"
#include "textutil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace quorvi::server;
using Clock = std::chrono::steady_clock;

namespace {

// One line of an evaluation file. accepted[l] holds the renderings allowed for language l of the
// set it belongs to.
struct EvaluationWord {
    std::string word;
    std::string sense;
    std::vector<std::vector<std::string>> accepted; // per language column
};

// The order of languages is the order of the columns, and readSet() makes sure that each word has
// one list per language, so the scoring can index both by the same number.
struct EvaluationSet {
    std::vector<std::string> languages;
    std::vector<EvaluationWord> words;
};

// Returns the trimmed pieces between separators. There is at least one: an empty string gives a
// single empty piece, and a separator at the end gives an empty last one.
std::vector<std::string> splitOn(const std::string &s, const std::string &separator)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find(separator, start);
        // After the last separator end is npos, and the difference is then a very large count that
        // substr() cuts to the rest of the string.
        out.emplace_back(text::trim(std::string_view(s).substr(start, end - start)));
        if (end == std::string::npos)
            break;
        start = end + separator.size();
    }
    return out;
}

// Reads a whole set or throws with the path and line number at fault. The language list is fixed
// here, so a file must have its columns in this order.
EvaluationSet readSet(const std::string &path)
{
    EvaluationSet set;
    set.languages = {"French", "German",  "Spanish", "Italian",  "Portuguese",
                     "Dutch",  "Swedish", "Russian", "Japanese", "Finnish"};
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read the evaluation set " + path);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        // The separator includes the spaces, so a semicolon written without a space before it
        // stays within its column.
        const auto columns = splitOn(line, " ; ");
        // Word, sense and ten languages make 12 columns. Checking this here lets the loops further
        // on use the language index without another test.
        if (columns.size() != 2 + set.languages.size())
            throw std::runtime_error(path + ":" + std::to_string(number) + ": expected " +
                                     std::to_string(2 + set.languages.size()) + " columns");
        EvaluationWord w{columns[0], columns[1], {}};
        for (std::size_t i = 2; i < columns.size(); ++i)
            w.accepted.push_back(splitOn(columns[i], "|"));
        set.words.push_back(std::move(w));
    }
    return set;
}

// No translation gives an empty list, which is scored as a missing answer. "maison, foyer" gives
// two renderings in the engine's order.
std::vector<std::string> renderingsOf(const std::optional<std::string> &translation)
{
    if (!translation)
        return {};
    return splitOn(*translation, ", ");
}

// Compares whole renderings without regard to case. A rendering with an added article or other
// extra word is not accepted unless the set lists it in that form.
bool acceptable(const std::string &rendering, const std::vector<std::string> &accepted)
{
    const std::string r = text::toLower(rendering);
    return std::any_of(accepted.begin(), accepted.end(), [&](const std::string &a) { return text::toLower(a) == r; });
}

struct LemmaCase {
    const char *surface;
    const char *lemma;
    const char *partOfSpeech;
};

// Besides plain inflections, the list holds a phrase ("gave up"), words that must stay as they are
// ("bed", "or") and comparatives expected to be their own lemma ("better", "worse").
const std::vector<LemmaCase> kLemmas = {
    {"running", "run", "verb"},      {"mice", "mouse", "noun"},
    {"went", "go", "verb"},          {"better", "better", "adjective"},
    {"children", "child", "noun"},   {"geese", "goose", "noun"},
    {"studies", "study", "verb"},    {"biggest", "big", "adjective"},
    {"saw", "see", "verb"},          {"wolves", "wolf", "noun"},
    {"taken", "take", "verb"},       {"happier", "happy", "adjective"},
    {"boxes", "box", "noun"},        {"feet", "foot", "noun"},
    {"written", "write", "verb"},    {"gave up", "give up", "verb"},
    {"women", "woman", "noun"},      {"was", "be", "verb"},
    {"ate", "eat", "verb"},          {"leaves", "leaf", "noun"},
    {"found", "find", "verb"},       {"thought", "think", "verb"},
    {"worse", "worse", "adjective"}, {"knives", "knife", "noun"},
    {"bed", "bed", "noun"},          {"or", "or", "conjunction"},
};

// add() fills both lists. The CPU timings are pushed straight into micros instead, which is enough
// for at() but leaves slowest empty.
struct Timings {
    std::vector<double> micros;
    std::vector<std::pair<double, std::string>> slowest; // the few slowest, to see what costs
    void add(Clock::duration d, const std::string &what)
    {
        const double us = std::chrono::duration<double, std::micro>(d).count();
        micros.push_back(us);
        slowest.emplace_back(us, what);
        // Sorted with the longest time first, so the entry removed when a sixth comes in is the
        // quickest of them.
        std::sort(slowest.begin(), slowest.end(), std::greater<>());
        if (slowest.size() > 5)
            slowest.pop_back();
    }
    // Sorts the samples in place, so their order of arrival is lost after the first call.
    double at(double q)
    {
        if (micros.empty())
            return 0;
        std::sort(micros.begin(), micros.end());
        // The index is held to the last element, so at(1.0) gives the maximum: with 10 samples
        // at(0.5) reads element 5, while at(1.0) would ask for element 10 and gets element 9.
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
    }
};

// CPU time of this thread: on a machine shared with builds, wall time also
// counts the waits for a core.
double threadCpuMicros()
{
    // The clock counts the calling thread alone, so differences are meaningful only between two
    // readings on the same thread.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

std::string defaultDataDir(const char *argv0)
{
    // The link in /proc gives the real path of the binary even if it was found through PATH or a
    // symbolic link. The error_code form does not throw, which leaves room for the fallback to
    // argv[0].
    std::error_code ec;
    auto self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec)
        self = std::filesystem::absolute(argv0);
    return (self.parent_path() / "lookup-bench-data").string();
}

// count is the number of words asked and the base of the percentages. Missing answers are part of
// it, so they lower top-1 and top-3.
struct LanguageScore {
    int first = 0;
    int top3 = 0;
    int missing = 0;
    int count = 0;
};

// Top-1 and top-3 per language on one set; every lookup's time goes into the timings.
std::vector<LanguageScore> scoreTranslations(const LookupEngine &engine, const EvaluationSet &set, bool verbose,
                                             Timings &timings, Timings &cpuTimings, std::vector<Timings> &languageCpu)
{
    // languageCpu needs an entry for each language. The timing lists are added to and not cleared,
    // so calls for both sets put their samples together.
    std::vector<LanguageScore> scores(set.languages.size());
    for (std::size_t l = 0; l < set.languages.size(); ++l) {
        const std::string &language = set.languages[l];
        LanguageScore &s = scores[l];
        for (const auto &w : set.words) {
            const auto start = Clock::now();
            const double cpuStart = threadCpuMicros();
            const auto result = engine.define(w.word, language);
            timings.add(Clock::now() - start, w.word + " into " + language);
            cpuTimings.micros.push_back(threadCpuMicros() - cpuStart);
            // Takes the sample just pushed, which is still the last one because at() does not sort
            // until the scoring is over.
            languageCpu[l].micros.push_back(cpuTimings.micros.back());
            const auto renderings = renderingsOf(result ? result->translation : std::nullopt);
            // The test for an empty list comes first because front() must not be called on one.
            const bool ok1 = !renderings.empty() && acceptable(renderings.front(), w.accepted[l]);
            // Looks at no more than three renderings, or fewer if there are fewer. The first is
            // among them, so a top-1 hit is a top-3 hit too.
            const bool ok3 = std::any_of(renderings.begin(), renderings.begin() + std::min<long>(3, renderings.size()),
                                         [&](const std::string &r) { return acceptable(r, w.accepted[l]); });
            s.first += ok1;
            s.top3 += ok3;
            s.missing += renderings.empty();
            ++s.count;
            // Without --verbose the report still lists each word whose first rendering was not
            // accepted, marked top3 or MISS.
            if (verbose || !ok1)
                std::printf("    %s %-10s %-10s -> %s\n", ok1 ? "ok  " : (ok3 ? "top3" : "MISS"), language.c_str(),
                            w.word.c_str(), result ? result->translation.value_or("-").c_str() : "-");
        }
    }
    return scores;
}

// A count of zero gives 0 instead of a division by zero.
double percent(int part, int whole)
{
    return whole == 0 ? 0 : 100.0 * part / whole;
}

// The set read backwards: each language's first accepted rendering looked up as a
// foreign word (those that are not also English words) must be defined by the
// English word it came from.
void scoreForeignWords(const LookupEngine &engine, const EvaluationSet &set, bool verbose, Timings &foreignCpu)
{
    // Scores language by language. The first accepted rendering is asked for with English as the
    // reader's language, and the answer's definition is compared with the English word of the set.
    for (std::size_t l = 0; l < set.languages.size(); ++l) {
        const std::string &language = set.languages[l];
        int right = 0;
        int asked = 0;
        for (const auto &w : set.words) {
            const std::string &foreign = w.accepted[l].front();
            const double cpuStart = threadCpuMicros();
            const auto result = engine.define(foreign, "English");
            foreignCpu.micros.push_back(threadCpuMicros() - cpuStart);
            // A word the engine assigns to another language, English included, counts neither as
            // asked nor as wrong. Its lookup time has been recorded all the same.
            if (!result || result->sourceLanguage != language)
                continue;
            ++asked;
            const std::string definition = result->definition.value_or("");
            // Only the first meaning counts: "dog; hound" is cut to "dog". Without a separator the
            // whole definition is compared.
            const std::string firstMeaning = definition.substr(0, definition.find_first_of(";,"));
            const std::string &wanted = w.word;
            // Verbs may be defined with "to", so for "run" both "run" and "to run" are right. The
            // wanted word is not lowered, so the set has to give it in lower case.
            const bool ok = text::toLower(firstMeaning) == wanted || text::toLower(firstMeaning) == "to " + wanted;
            right += ok;
            if (verbose || !ok)
                std::printf("    %s %-10s %-12s -> %s\n", ok ? "ok  " : "MISS", language.c_str(), foreign.c_str(),
                            definition.c_str());
        }
        // A language for which no word was asked gets no line.
        if (asked > 0)
            std::printf("%-11s %3d/%-3d %5.1f%%\n", language.c_str(), right, asked, percent(right, asked));
    }
}

// Counts the words that come back with an example and with a memory aid. Presence alone is
// counted; --verbose prints the texts for reading.
void scoreCoverage(const LookupEngine &engine, const EvaluationSet &set, bool verbose)
{
    int examples = 0;
    int mnemonics = 0;
    for (const auto &w : set.words) {
        const auto result = engine.define(w.word, "English");
        const bool hasExample = result && result->example;
        const bool hasMnemonic = result && result->mnemonic;
        examples += hasExample;
        mnemonics += hasMnemonic;
        if (verbose)
            std::printf("    %-10s example: %s | memory aid: %s\n", w.word.c_str(),
                        hasExample ? result->example->c_str() : "-", hasMnemonic ? result->mnemonic->c_str() : "-");
    }
    const int n = static_cast<int>(set.words.size());
    std::printf("same-sense example %d/%d (%.1f%%), memory aid %d/%d (%.1f%%)\n", examples, n, percent(examples, n),
                mnemonics, n, percent(mnemonics, n));
}

} // namespace

// Returns 2 for wrong arguments and 1 when a set or the dictionaries cannot be read. Once scoring
// starts the result is 0 whatever the scores are.
int main(int argc, char **argv)
{
    bool verbose = false;
    std::string setPath = QUORVI_EVALUATION_SET;
    std::string heldOutPath = QUORVI_HELDOUT_SET;
    std::string dataDir = defaultDataDir(argv[0]);
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but stands last fails its test and falls through to the
        // usage message.
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc)
            setPath = argv[++i];
        else if (std::strcmp(argv[i], "--held-out") == 0 && i + 1 < argc)
            heldOutPath = argv[++i];
        else if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc)
            dataDir = argv[++i];
        else {
            std::fprintf(stderr, "usage: lookup_quality [--verbose] [--set FILE] [--held-out FILE] [--data-dir DIR]\n");
            return 2;
        }
    }
    EvaluationSet set;
    EvaluationSet heldOut;
    // Both sets are read before the engine is built, so a malformed file is reported without
    // waiting for the dictionaries.
    try {
        set = readSet(setPath);
        heldOut = readSet(heldOutPath);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "lookup_quality: %s\n", e.what());
        return 1;
    }
    std::filesystem::create_directories(dataDir + "/lookup-cache");
    LookupSettings settings;
    settings.cacheDir = dataDir + "/lookup-cache";
    // The answers are timed as computed, not as remembered.
    settings.answerCacheEntries = 0;
    const LookupEngine engine{settings};
    // Without this stop a machine lacking the dictionaries would get a full report of missing
    // answers.
    if (!engine.hasData()) {
        std::fprintf(stderr, "lookup_quality: no dictionary data under /usr/share\n");
        return 1;
    }
    // One pass to touch the mapped pages, so the timings below are warm lookups.
    for (const EvaluationSet *s : {&set, &heldOut})
        for (const auto &w : s->words)
            for (const auto &language : s->languages)
                (void)engine.define(w.word, language);

    Timings timings;
    Timings cpuTimings;
    // Indexed by language for both sets. This works because readSet() gives each set the same
    // language list, and for the same reason scores[l] and heldOutScores[l] can share a table row
    // below.
    std::vector<Timings> languageCpu(set.languages.size());
    std::printf("== translations, tuning set: %zu words x %zu languages (%s)\n", set.words.size(), set.languages.size(),
                setPath.c_str());
    const auto scores = scoreTranslations(engine, set, verbose, timings, cpuTimings, languageCpu);
    std::printf("\n== translations, held-out set: %zu words x %zu languages (%s)\n", heldOut.words.size(),
                heldOut.languages.size(), heldOutPath.c_str());
    const auto heldOutScores = scoreTranslations(engine, heldOut, verbose, timings, cpuTimings, languageCpu);

    std::printf("\n%-11s %8s %8s %9s | %9s %9s %9s | %10s %10s\n", "language", "top-1", "top-3", "no answer",
                "held top1", "held top3", "no answer", "CPU p50 us", "CPU p99 us");
    // Sums of the plain counts over all languages; the percentages in the last row are worked out
    // from these sums, not averaged from the rows.
    LanguageScore all;
    LanguageScore allHeldOut;
    for (std::size_t l = 0; l < set.languages.size(); ++l) {
        const LanguageScore &s = scores[l];
        const LanguageScore &h = heldOutScores[l];
        std::printf("%-11s %7.1f%% %7.1f%% %9d | %8.1f%% %8.1f%% %9d | %10.0f %10.0f\n", set.languages[l].c_str(),
                    percent(s.first, s.count), percent(s.top3, s.count), s.missing, percent(h.first, h.count),
                    percent(h.top3, h.count), h.missing, languageCpu[l].at(0.5), languageCpu[l].at(0.99));
        // The structured binding copies the two pointers, so the additions reach all and
        // allHeldOut themselves.
        for (auto [total, part] : {std::pair{&all, &s}, std::pair{&allHeldOut, &h}}) {
            total->first += part->first;
            total->top3 += part->top3;
            total->missing += part->missing;
            total->count += part->count;
        }
    }
    std::printf("%-11s %7.1f%% %7.1f%% %9d | %8.1f%% %8.1f%% %9d\n", "all", percent(all.first, all.count),
                percent(all.top3, all.count), all.missing, percent(allHeldOut.first, allHeldOut.count),
                percent(allHeldOut.top3, allHeldOut.count), allHeldOut.missing);

    // Shared by the two calls below, so the line printed after them covers the lookups of both
    // sets.
    Timings foreignCpu;
    std::printf("\n== foreign words defined by their common meaning (first English rendering), tuning set\n");
    scoreForeignWords(engine, set, verbose, foreignCpu);
    std::printf("\n== the same, held-out set\n");
    scoreForeignWords(engine, heldOut, verbose, foreignCpu);
    std::printf("foreign-word lookups, CPU time: p50 %.1f us, p99 %.1f us, max %.1f us\n", foreignCpu.at(0.5),
                foreignCpu.at(0.99), foreignCpu.at(1.0));

    std::printf("\n== examples and memory aids on the tuning set's %zu English words\n", set.words.size());
    scoreCoverage(engine, set, verbose);
    std::printf("== on the held-out set's %zu English words\n", heldOut.words.size());
    scoreCoverage(engine, heldOut, verbose);

    int lemmasRight = 0;
    for (const auto &c : kLemmas) {
        const auto result = engine.define(c.surface, "English");
        // Both parts must be right: "went" needs the lemma "go" and the part of speech "verb". An
        // answer without a part of speech compares unequal and counts as a miss.
        const bool ok = result && result->lemma == c.lemma && result->partOfSpeech == c.partOfSpeech;
        lemmasRight += ok;
        if (verbose || !ok)
            std::printf("    %s %-10s -> %s (%s)\n", ok ? "ok  " : "MISS", c.surface,
                        result ? result->lemma.c_str() : "-",
                        result ? result->partOfSpeech.value_or("-").c_str() : "-");
    }
    std::printf("lemma and part of speech of inflected and function words: %d/%zu\n", lemmasRight, kLemmas.size());

    std::printf("\n== in-process lookup time over %zu warm lookups (word into language)\n", timings.micros.size());
    std::printf("wall time: p50 %.1f us, p99 %.1f us, max %.1f us\n", timings.at(0.50), timings.at(0.99),
                timings.at(1.0));
    std::printf("CPU time:  p50 %.1f us, p99 %.1f us, max %.1f us\n", cpuTimings.at(0.50), cpuTimings.at(0.99),
                cpuTimings.at(1.0));
    std::printf("slowest:");
    // These are wall times from both sets, the longest first, so a wait for a busy core can put a
    // word here that costs little itself.
    for (const auto &[us, what] : timings.slowest)
        std::printf(" %s %.0f us;", what.c_str(), us);
    std::printf("\n");
    return 0;
}
