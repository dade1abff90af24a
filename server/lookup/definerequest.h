#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvi::server {

struct DefineRequest {
    std::string word; // trimmed, inner white space folded
    std::string nativeLanguage;
    long long timezoneOffset = 0;
};

// Either a request or the status and the sentence to answer with. Every
// message is one short sentence meant to be shown to a person as it stands.
struct DefineRequestParse {
    std::optional<DefineRequest> request;
    int status = 400;
    std::string message;
};

// Longest word or phrase accepted, in characters; the client already cuts
// longer selections down to their first word.
inline constexpr std::size_t kMaxWordCharacters = 100;

// Reads and checks a /defineWord body: {"word", "nativeLanguage", "timezoneOffset"}.
DefineRequestParse parseDefineRequest(std::string_view body);

// “word” for messages: typographic quotes around at most 40 characters.
std::string quoteForMessage(std::string_view text);

} // namespace quorvi::server
