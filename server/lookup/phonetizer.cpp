#include "phonetizer.h"

#include "textutil.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <mutex>

namespace quorvi::server {
namespace {

std::mutex g_initMutex;
int g_initResult = 0; // positive once initialised, negative on failure
bool g_initialised = false;
std::string g_voice;

} // namespace

Phonetizer::Phonetizer(const std::string &dataPath)
{
    std::lock_guard lock(g_initMutex);
    if (!g_initialised) {
        // Only the phoneme translator is set up, never an audio output: setting up any output,
        // even one that returns samples, has the library open the sound server (a connection and
        // a 64 MiB shared-memory file), which a server that never speaks has no use for.
        espeak_ng_InitializePath(dataPath.empty() ? nullptr : dataPath.c_str());
        espeak_ng_ERROR_CONTEXT context = nullptr;
        g_initResult = espeak_ng_Initialize(&context) == ENS_OK ? 1 : -1;
        espeak_ng_ClearErrorContext(&context);
        g_initialised = true;
    }
}

bool Phonetizer::isOpen() const
{
    std::lock_guard lock(g_initMutex);
    return g_initResult > 0;
}

std::string Phonetizer::dataVersion(std::string *dataDirectory) const
{
    if (!isOpen())
        return {};
    std::lock_guard lock(g_initMutex);
    const char *path = nullptr;
    const char *version = espeak_Info(&path);
    if (dataDirectory)
        *dataDirectory = path ? path : "";
    return version ? version : "";
}

std::string Phonetizer::ipa(std::string_view text, std::string_view voice) const
{
    if (!isOpen() || text.empty() || !text::isValidUtf8(text))
        return {};
    std::lock_guard lock(g_initMutex);
    if (g_voice != voice) {
        if (espeak_SetVoiceByName(std::string(voice).c_str()) != EE_OK)
            return {};
        g_voice = std::string(voice);
    }
    const std::string input(text);
    const void *cursor = input.c_str();
    std::string out;
    // One call per clause; the cursor becomes null at the end of the text.
    for (int guard = 0; cursor != nullptr && guard < 64; ++guard) {
        const char *phonemes = espeak_TextToPhonemes(&cursor, espeakCHARS_UTF8, espeakPHONEMES_IPA);
        if (phonemes == nullptr)
            break;
        std::string_view part = text::trim(phonemes);
        if (part.empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += part;
    }
    if (out.empty())
        return {};
    return "/" + out + "/";
}

} // namespace quorvi::server
