/*
 * Turns the raw body of a lookup request into either a checked word, language and time zone
 * offset, or a refusal with a sentence to show. The checks run in a fixed order and the first that
 * fails returns at once, so a later step can rely on the earlier ones: encoding, JSON shape,
 * unknown keys, then word, language and offset. The request is filled in only at the very end, so
 * a refusal leaves it empty.
 */
#include "definerequest.h"

#include "languages.h"
#include "textutil.h"

#include <nlohmann/json.hpp>

namespace quorvi::server {
namespace {

// Time zones span UTC-12:00 to UTC+14:00; a day either way leaves room
// without accepting nonsense.
constexpr long long kMaxOffsetMinutes = 24 * 60;

DefineRequestParse fail(std::string message, int status = 400)
{
    DefineRequestParse result;
    result.status = status;
    result.message = std::move(message);
    return result;
}

} // namespace

std::string quoteForMessage(std::string_view text)
{
    std::string shown;
    std::size_t count = 0;
    // Steps by the UTF-8 lead byte, so a cut does not split a character: of 41 two-byte letters,
    // 80 of the 82 bytes are kept and the ellipsis is added.
    for (std::size_t i = 0; i < text.size() && count < 40; ++count) {
        std::size_t len = 1;
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        // substr stops at the end of the text, so a last character with missing bytes is not read
        // past it.
        shown.append(text.substr(i, len));
        i += len;
    }
    if (shown.size() < text.size())
        shown += "\u2026";
    return "\u201C" + shown + "\u201D";
}

DefineRequestParse parseDefineRequest(std::string_view body)
{
    if (!text::isValidUtf8(body))
        return fail("The word to look up is not valid text.");
    // With exceptions turned off, malformed JSON comes back as a discarded value instead of
    // throwing.
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return fail("The lookup request could not be read.");

    for (const auto &[key, value] : json.items()) {
        if (key != "word" && key != "nativeLanguage" && key != "timezoneOffset")
            return fail("The lookup request has an unknown field " + quoteForMessage(key) + ".");
    }

    const auto word = json.find("word");
    // An explicit null counts as absent, here and for the other two fields.
    if (word == json.end() || word->is_null())
        return fail("The lookup request has no word to look up.");
    if (!word->is_string())
        return fail("The word to look up must be text.");
    const std::string &raw = word->get_ref<const std::string &>();
    std::string normalized = text::normalizeSpaces(raw);
    if (normalized.empty())
        return fail("Please enter a word to look up.");
    if (!text::isControlFree(normalized))
        return fail("The word to look up contains characters that are not letters.");
    // The limit counts code points after white space is folded, so padding does not use it up.
    if (text::codePointCount(normalized) > kMaxWordCharacters)
        return fail("That is too long to look up; please choose a single word or a short phrase.");
    if (text::mixesScripts(normalized))
        return fail(quoteForMessage(normalized) + " mixes letters of different alphabets.");

    const auto language = json.find("nativeLanguage");
    if (language == json.end() || language->is_null())
        return fail("The lookup request does not say which language to translate into.");
    if (!language->is_string())
        return fail("The translation language must be given as text.");
    const std::string &languageName = language->get_ref<const std::string &>();
    if (!findLanguage(languageName))
        return fail(quoteForMessage(languageName) + " is not a supported translation language.");

    const auto offset = json.find("timezoneOffset");
    if (offset == json.end() || offset->is_null())
        return fail("The lookup request has no time zone offset.");
    if (!offset->is_number_integer())
        return fail("The time zone offset must be a whole number of minutes.");
    long long minutes = 0;
    // The parser stores a number without a minus sign as unsigned. It must be tested before the
    // conversion: 18446744073709551556 would turn into -60 as a signed value and pass the range
    // check below.
    if (offset->is_number_unsigned()) {
        const auto u = offset->get<unsigned long long>();
        if (u > static_cast<unsigned long long>(kMaxOffsetMinutes))
            return fail("The time zone offset is out of range.");
        minutes = static_cast<long long>(u);
    } else {
        minutes = offset->get<long long>();
    }
    if (minutes < -kMaxOffsetMinutes || minutes > kMaxOffsetMinutes)
        return fail("The time zone offset is out of range.");

    DefineRequestParse result;
    result.status = 200;
    // languageName refers into the parsed JSON, which ends with this function, so the request
    // takes its own copy.
    result.request = DefineRequest{std::move(normalized), languageName, minutes};
    return result;
}

} // namespace quorvi::server
