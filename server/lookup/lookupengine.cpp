#include "lookupengine.h"

#include "textutil.h"

#include <algorithm>

namespace quorvi::server {
namespace {

std::string spaced(std::string lemma)
{
    std::replace(lemma.begin(), lemma.end(), '_', ' ');
    return lemma;
}

// The English renderings of an X->English article, in order.
std::vector<std::string> englishRenderings(const DictdEntry &entry, std::string &posTag)
{
    std::vector<std::string> out;
    const auto lines = text::split(entry.text, '\n');
    if (lines.empty())
        return out;
    const std::string_view head = lines[0];
    if (const std::size_t lt = head.rfind('<'); lt != std::string_view::npos) {
        const std::size_t end = head.find_first_of(",>", lt);
        if (end != std::string_view::npos)
            posTag = std::string(head.substr(lt + 1, end - lt - 1));
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = text::trim(lines[i]);
        if (line.empty() || line.front() == '"' || text::startsWith(line, "see:") || text::startsWith(line, "Note:") ||
            text::startsWith(line, "Synonym"))
            continue;
        std::size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
            ++digits;
        if (digits > 0 && digits + 1 < line.size() && line[digits] == '.' && line[digits + 1] == ' ')
            line.remove_prefix(digits + 2);
        for (std::string_view part : text::split(line, ',')) {
            std::string r(text::trim(part));
            if (const std::size_t lt = r.find('<'); lt != std::string::npos)
                r = std::string(text::trim(std::string_view(r).substr(0, lt)));
            if (!r.empty() && std::find(out.begin(), out.end(), r) == out.end())
                out.push_back(std::move(r));
        }
    }
    return out;
}

std::string partOfSpeechFromTag(std::string_view tag)
{
    if (tag == "n")
        return "noun";
    if (tag == "v" || tag == "vt" || tag == "vi")
        return "verb";
    if (tag == "adj")
        return "adjective";
    if (tag == "adv")
        return "adverb";
    if (tag == "prep")
        return "preposition";
    if (tag == "pron")
        return "pronoun";
    if (tag == "conj")
        return "conjunction";
    if (tag == "interj" || tag == "int")
        return "interjection";
    return {};
}

// The foreign languages tried, in order, when English has no entry.
constexpr std::array<std::string_view, 7> kForeignOrder = {"French",     "Spanish", "German", "Italian",
                                                           "Portuguese", "Dutch",   "Swedish"};

} // namespace

LookupEngine::LookupEngine(const LookupSettings &settings)
    : m_wordNet(settings.dictionaryRoot + "/wordnet")
    , m_gcide(settings.dictionaryRoot + "/dictd/gcide", settings.cacheDir)
    , m_phonetizer(settings.espeakDataPath)
{
    const std::string dictd = settings.dictionaryRoot + "/dictd/";
    for (const auto &language : supportedLanguages()) {
        const DictdDictionary *reverse = nullptr;
        if (!language.reverseDictionary.empty()) {
            auto dictionary = std::make_unique<DictdDictionary>(dictd + std::string(language.reverseDictionary),
                                                                Collation::Bytewise, settings.cacheDir);
            if (dictionary->isOpen()) {
                reverse = dictionary.get();
                m_reverse.emplace(std::string(language.name), std::move(dictionary));
            }
        }
        if (language.family == DictionaryFamily::None)
            continue;
        auto translation = std::make_unique<TranslationDictionary>(dictd + std::string(language.dictionary),
                                                                   language.family, settings.cacheDir, reverse);
        if (language.name == "French")
            translation->setInfinitiveEndings({"er", "ir", "re"});
        else if (language.name == "Spanish" || language.name == "Portuguese")
            translation->setInfinitiveEndings({"ar", "er", "ir"});
        else if (language.name == "Italian")
            translation->setInfinitiveEndings({"are", "ere", "ire"});
        if (translation->isOpen())
            m_translations.emplace(std::string(language.name), std::move(translation));
    }
}

std::string LookupEngine::chooseExample(const WordNetSense &sense, const std::string &lemma,
                                        const std::string &surface) const
{
    if (sense.examples.empty())
        return {};
    std::vector<std::string> forms = {surface, lemma};
    const std::string head = lemma.substr(0, lemma.find(' '));
    for (const char *suffix : {"s", "es", "ed", "d", "ing", "er", "est"})
        forms.push_back(head + suffix);
    if (!head.empty() && head.back() == 'e')
        forms.push_back(head.substr(0, head.size() - 1) + "ing");
    for (const auto &example : sense.examples) {
        const std::string lower = text::toLower(example);
        for (const auto &form : forms)
            if (text::containsWord(lower, form))
                return example;
    }
    // Every example of the synset illustrates this sense, even one that uses a synonym.
    return sense.examples.front();
}

std::optional<std::string> LookupEngine::mnemonicFor(const std::string &lemma, std::string_view partOfSpeech) const
{
    if (!m_gcide.isOpen())
        return std::nullopt;
    const auto articles = m_gcide.articles(lemma);
    const bool noun = partOfSpeech == "noun";
    // The article of the same part of speech first, then any with an origin.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &article : articles) {
            if (article.etymology.empty() || (pass == 0 && article.partOfSpeech != partOfSpeech))
                continue;
            if (auto mnemonic = etymologyToMnemonic(article.etymology, noun))
                return mnemonic;
            if (pass == 0)
                return std::nullopt; // the matching article's origin is unusable; do not borrow another's
        }
    }
    return std::nullopt;
}

std::optional<DefinitionResult> LookupEngine::defineEnglish(const std::string &asked, const std::string &key) const
{
    std::optional<LemmaCandidate> best = m_wordNet.bestLemma(key);
    std::string surface = key;
    if (!best && text::hasNonAscii(key)) {
        surface = text::stripAccents(key);
        best = m_wordNet.bestLemma(surface);
    }
    DefinitionResult result;
    result.word = asked;
    result.sourceLanguage = "English";
    if (best) {
        const auto sense = m_wordNet.firstSense(best->lemma, best->wordClass);
        if (sense && !sense->definition.empty()) {
            result.lemma = spaced(best->lemma);
            result.partOfSpeech = std::string(wordClassName(best->wordClass));
            result.definition = sense->definition;
            if (auto example = chooseExample(*sense, result.lemma, surface); !example.empty())
                result.example = std::move(example);
            result.mnemonic = mnemonicFor(result.lemma, *result.partOfSpeech);
            return result;
        }
    }
    if (!m_gcide.isOpen())
        return std::nullopt;
    for (const std::string &form : {key, text::stripAccents(key)}) {
        const auto articles = m_gcide.articles(form);
        const GcideArticle *chosen = nullptr;
        for (const auto &article : articles) {
            if (article.definition.empty())
                continue;
            if (!chosen || (chosen->obsolete && !article.obsolete))
                chosen = &article;
            if (!chosen->obsolete)
                break;
        }
        if (!chosen)
            continue;
        result.lemma = form;
        result.definition = chosen->definition;
        if (!chosen->partOfSpeech.empty())
            result.partOfSpeech = chosen->partOfSpeech;
        if (!chosen->etymology.empty())
            result.mnemonic = etymologyToMnemonic(chosen->etymology, chosen->partOfSpeech == "noun");
        return result;
    }
    return std::nullopt;
}

std::optional<DefinitionResult> LookupEngine::defineForeign(const std::string &asked, const std::string &key,
                                                            std::vector<std::string> &renderings) const
{
    for (std::string_view name : kForeignOrder) {
        const auto it = m_reverse.find(name);
        if (it == m_reverse.end())
            continue;
        for (const auto &entry : it->second->lookup(key)) {
            std::string tag;
            renderings = englishRenderings(entry, tag);
            if (renderings.empty())
                continue;
            DefinitionResult result;
            result.word = asked;
            result.lemma = key;
            result.sourceLanguage = std::string(name);
            std::vector<std::string> shown(renderings.begin(),
                                           renderings.begin() +
                                               static_cast<long>(std::min<std::size_t>(3, renderings.size())));
            result.definition = text::join(shown, "; ");
            if (auto pos = partOfSpeechFromTag(tag); !pos.empty())
                result.partOfSpeech = std::move(pos);
            return result;
        }
    }
    return std::nullopt;
}

std::optional<DefinitionResult> LookupEngine::define(std::string_view word, std::string_view nativeLanguage) const
{
    const std::string asked = text::normalizeSpaces(word);
    const std::string key = text::toLower(asked);
    if (key.empty())
        return std::nullopt;
    std::vector<std::string> foreignRenderings;
    std::optional<DefinitionResult> result = defineEnglish(asked, key);
    if (!result)
        result = defineForeign(asked, key, foreignRenderings);
    if (!result)
        return std::nullopt;
    result->targetLanguage = std::string(nativeLanguage);

    const LanguageInfo *source = findLanguage(*result->sourceLanguage);
    const std::string_view voice = source && !source->voice.empty() ? source->voice : std::string_view("en-us");
    if (auto ipa = m_phonetizer.ipa(key, voice); !ipa.empty())
        result->phonetic = std::move(ipa);

    if (nativeLanguage == *result->sourceLanguage)
        return result;
    if (*result->sourceLanguage != "English") {
        // A foreign word: its English renderings are the translation into English,
        // and the way into any other language.
        if (nativeLanguage == "English") {
            std::vector<std::string> shown(foreignRenderings.begin(),
                                           foreignRenderings.begin() +
                                               static_cast<long>(std::min<std::size_t>(3, foreignRenderings.size())));
            result->translation = text::join(shown, ", ");
            return result;
        }
        const auto it = m_translations.find(nativeLanguage);
        if (it == m_translations.end() || foreignRenderings.empty())
            return result;
        SenseContext context;
        context.lemma = text::toLower(foreignRenderings.front());
        context.surface = context.lemma;
        if (auto rendered = it->second->translate(context); !rendered.empty())
            result->translation = text::join(rendered, ", ");
        return result;
    }
    const auto it = m_translations.find(nativeLanguage);
    if (it == m_translations.end())
        return result;
    SenseContext context;
    context.lemma = result->lemma.empty() ? key : result->lemma;
    context.surface = key;
    if (result->partOfSpeech) {
        for (auto wc : {WordClass::Noun, WordClass::Verb, WordClass::Adjective, WordClass::Adverb})
            if (wordClassName(wc) == *result->partOfSpeech)
                context.wordClass = wc;
    }
    context.definition = result->definition.value_or("");
    if (auto rendered = it->second->translate(context); !rendered.empty())
        result->translation = text::join(rendered, ", ");
    return result;
}

} // namespace quorvi::server
