/*
 * Turns text into samples with the process-wide espeak-ng engine. synthesize() sets the engine up
 * on first use, picks the installed language nearest to the tag, and collects the sound through a
 * callback into its own vector. A mutex guards the engine; initialize() and installedLanguages()
 * take it themselves, so they must be called without holding it.
 */
#include "speechsynthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <mutex>

namespace quorvi {

namespace {

// The voice that speaks when no installed voice fits the language.
constexpr const char *kDefaultVoice = "en";

// espeak-ng keeps one synthesizer per process: it is set up once, never torn
// down while the process runs, and used by one caller at a time.
std::mutex g_espeakMutex;
// Guarded by g_espeakMutex; 0 until the engine is set up.
int g_espeakSampleRate = 0;

// Called by espeak-ng with each piece of sound; user_data is the vector that synthesize() passed
// in. Null samples mark the end, and returning 0 lets the synthesis go on.
int collectSamples(short *samples, int count, espeak_EVENT *events)
{
    if (samples && count > 0 && events) {
        auto *buffer = static_cast<std::vector<short> *>(events->user_data);
        if (buffer)
            buffer->insert(buffer->end(), samples, samples + count);
    }
    return 0;
}

} // namespace

SpeechSynthesizer::~SpeechSynthesizer() = default;

bool SpeechSynthesizer::initialize()
{
    if (m_initialized)
        return true;
    std::lock_guard lock(g_espeakMutex);
    // The first instance sets the engine up and later ones copy its rate. After a failure the rate
    // stays 0, so another call tries again.
    if (g_espeakSampleRate <= 0) {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        if (rate <= 0)
            return false;
        espeak_SetSynthCallback(collectSamples);
        g_espeakSampleRate = rate;
    }
    m_sampleRate = g_espeakSampleRate;
    m_initialized = true;
    return true;
}

QStringList SpeechSynthesizer::installedLanguages()
{
    if (!m_languages.isEmpty() || !initialize())
        return m_languages;
    std::lock_guard lock(g_espeakMutex);
    const espeak_VOICE **voices = espeak_ListVoices(nullptr);
    for (int i = 0; voices && voices[i]; ++i) {
        // Pairs of a priority byte and a language name, ended by a zero byte.
        const char *entry = voices[i]->languages;
        while (entry && *entry) {
            const char *name = entry + 1;
            const QString language = QString::fromUtf8(name).toLower();
            if (!language.isEmpty() && !m_languages.contains(language))
                m_languages.append(language);
            // Steps over the name and its zero byte to the next priority byte: for "en" the entry
            // moves 1 + 2 + 1 = 4 bytes.
            entry = name + qstrlen(name) + 1;
        }
    }
    return m_languages;
}

QString SpeechSynthesizer::nearestLanguage(const QString &tag, const QStringList &installed)
{
    // "pt_BR" becomes "pt-br", the form installedLanguages() stores; "pt" is tried next.
    const QString wanted = tag.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (wanted.isEmpty())
        return {};
    if (installed.contains(wanted))
        return wanted;
    const QString primary = wanted.section(QLatin1Char('-'), 0, 0);
    if (installed.contains(primary))
        return primary;
    QStringList regional;
    for (const QString &language : installed) {
        if (language.startsWith(primary + QLatin1Char('-')))
            regional.append(language);
    }
    // Sorting makes the choice independent of the voices' order: for "en-au" with just "en-us" and
    // "en-gb" installed, "en-gb" wins. An empty list gives an empty string.
    regional.sort();
    return regional.value(0);
}

std::vector<short> SpeechSynthesizer::synthesize(const QString &text, const QString &languageTag, int rate)
{
    std::vector<short> samples;
    if (text.isEmpty() || !initialize())
        return samples;
    // Before the lock, as installedLanguages() takes the same mutex, which is not recursive.
    const QString language = nearestLanguage(languageTag, installedLanguages());
    std::lock_guard lock(g_espeakMutex);
    bool voiceSet = false;
    if (!language.isEmpty()) {
        const QByteArray name = language.toUtf8();
        espeak_VOICE wanted{};
        wanted.languages = name.constData();
        voiceSet = espeak_SetVoiceByProperties(&wanted) == EE_OK;
    }
    if (!voiceSet)
        espeak_SetVoiceByName(kDefaultVoice);
    espeak_SetParameter(espeakRATE, rate, 0);
    const QByteArray utf8 = text.toUtf8();
    // The size includes the terminating zero byte.
    espeak_Synth(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                 &samples);
    // Synthesis must be finished before the vector is returned and the lock released, since the
    // callback writes into it.
    espeak_Synchronize();
    return samples;
}

} // namespace quorvi
