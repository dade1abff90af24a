// Any bytes as a /defineWord body: the parser must answer with a request or
// a status and sentence, never crash, and never hand on a word it refused.
#include "definerequest.h"
#include "textutil.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    const auto parsed = quorvi::server::parseDefineRequest(body);
    if (parsed.request) {
        const auto &word = parsed.request->word;
        if (word.empty() || !quorvi::server::text::isValidUtf8(word) ||
            quorvi::server::text::codePointCount(word) > quorvi::server::kMaxWordCharacters)
            std::abort();
    } else if (parsed.status < 400 || parsed.status > 499 || parsed.message.empty() ||
               !quorvi::server::text::isValidUtf8(parsed.message)) {
        std::abort();
    }
    return 0;
}
