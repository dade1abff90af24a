// Quality check of the lookup engine: translations a bilingual reader would
// accept for common words, and the lemma and part of speech of inflected
// forms. Prints the share it gets right; it reports, it does not gate.
//
//   lookup_quality [--verbose]
#include "lookupengine.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace quorvi::server;

namespace {

struct TranslationCase {
    const char *word;
    const char *language;
    std::vector<std::string> accepted; // any of these as the first rendering counts
};

struct LemmaCase {
    const char *surface;
    const char *lemma;
    const char *partOfSpeech;
};

const std::vector<TranslationCase> kTranslations = {
    {"water", "French", {"eau"}},
    {"house", "French", {"maison"}},
    {"dog", "French", {"chien"}},
    {"cat", "French", {"chat"}},
    {"hand", "French", {"main"}},
    {"book", "French", {"livre"}},
    {"run", "French", {"courir"}},
    {"eat", "French", {"manger"}},
    {"big", "French", {"grand", "gros"}},
    {"small", "French", {"petit"}},
    {"place", "French", {"endroit", "lieu", "place"}},
    {"time", "French", {"temps", "fois"}},
    {"day", "French", {"jour", "journée"}},
    {"beautiful", "French", {"beau", "belle"}},
    {"quickly", "French", {"rapidement", "vite"}},
    {"water", "German", {"Wasser"}},
    {"house", "German", {"Haus"}},
    {"dog", "German", {"Hund"}},
    {"cat", "German", {"Katze"}},
    {"hand", "German", {"Hand"}},
    {"book", "German", {"Buch"}},
    {"run", "German", {"laufen", "rennen"}},
    {"eat", "German", {"essen"}},
    {"big", "German", {"groß"}},
    {"small", "German", {"klein"}},
    {"place", "German", {"Ort", "Platz", "Stelle"}},
    {"time", "German", {"Zeit"}},
    {"day", "German", {"Tag"}},
    {"beautiful", "German", {"schön"}},
    {"quickly", "German", {"schnell"}},
    {"water", "Spanish", {"agua"}},
    {"house", "Spanish", {"casa"}},
    {"dog", "Spanish", {"perro"}},
    {"cat", "Spanish", {"gato"}},
    {"hand", "Spanish", {"mano"}},
    {"book", "Spanish", {"libro"}},
    {"run", "Spanish", {"correr"}},
    {"eat", "Spanish", {"comer"}},
    {"big", "Spanish", {"grande"}},
    {"small", "Spanish", {"pequeño"}},
    {"place", "Spanish", {"lugar", "sitio"}},
    {"time", "Spanish", {"tiempo", "vez"}},
    {"day", "Spanish", {"día"}},
    {"beautiful", "Spanish", {"hermoso", "bello", "bonito"}},
    {"quickly", "Spanish", {"rápidamente", "deprisa"}},
    {"water", "Russian", {"вода"}},
    {"house", "Russian", {"дом"}},
    {"dog", "Russian", {"собака"}},
    {"cat", "Russian", {"кошка", "кот"}},
    {"hand", "Russian", {"рука"}},
    {"book", "Russian", {"книга"}},
    {"run", "Russian", {"бежать", "бегать"}},
    {"eat", "Russian", {"есть", "кушать"}},
    {"big", "Russian", {"большой"}},
    {"small", "Russian", {"маленький", "небольшой"}},
    {"place", "Russian", {"место"}},
    {"time", "Russian", {"время"}},
    {"day", "Russian", {"день"}},
    {"beautiful", "Russian", {"красивый", "прекрасный"}},
    {"quickly", "Russian", {"быстро"}},
};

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
};

std::string firstRendering(const std::string &translation)
{
    return translation.substr(0, translation.find(','));
}

} // namespace

int main(int argc, char **argv)
{
    const bool verbose = argc > 1 && std::strcmp(argv[1], "--verbose") == 0;
    const LookupEngine engine{LookupSettings{}};
    if (!engine.hasData()) {
        std::fprintf(stderr, "lookup_quality: no dictionary data under /usr/share\n");
        return 1;
    }
    std::map<std::string, std::pair<int, int>> perLanguage;
    int translationsRight = 0;
    int translationsAnywhere = 0;
    for (const auto &c : kTranslations) {
        const auto result = engine.define(c.word, c.language);
        const std::string got = result && result->translation ? *result->translation : "";
        bool first = false;
        bool anywhere = false;
        for (const auto &accepted : c.accepted) {
            first = first || firstRendering(got) == accepted;
            anywhere = anywhere || (", " + got + ",").find(", " + accepted + ",") != std::string::npos;
        }
        translationsRight += first;
        translationsAnywhere += anywhere;
        auto &tally = perLanguage[c.language];
        tally.first += first;
        tally.second += 1;
        if (verbose || !first)
            std::printf("  %s %-10s %-8s -> %s\n", first ? "ok  " : "MISS", c.word, c.language, got.c_str());
    }
    int lemmasRight = 0;
    for (const auto &c : kLemmas) {
        const auto result = engine.define(c.surface, "English");
        const bool ok = result && result->lemma == c.lemma && result->partOfSpeech == c.partOfSpeech;
        lemmasRight += ok;
        if (verbose || !ok)
            std::printf("  %s %-10s -> %s (%s)\n", ok ? "ok  " : "MISS", c.surface,
                        result ? result->lemma.c_str() : "-",
                        result ? result->partOfSpeech.value_or("-").c_str() : "-");
    }
    std::printf(
        "translations, first rendering acceptable: %d/%zu (%.0f%%); acceptable among the three: %d/%zu (%.0f%%)\n",
        translationsRight, kTranslations.size(), 100.0 * translationsRight / kTranslations.size(), translationsAnywhere,
        kTranslations.size(), 100.0 * translationsAnywhere / kTranslations.size());
    for (const auto &[language, tally] : perLanguage)
        std::printf("  %-8s %d/%d\n", language.c_str(), tally.first, tally.second);
    std::printf("lemma and part of speech of inflected forms: %d/%zu (%.0f%%)\n", lemmasRight, kLemmas.size(),
                100.0 * lemmasRight / kLemmas.size());
    return 0;
}
