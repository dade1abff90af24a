// Fuzz target for the dictionary article readers: X->English articles in
// every layout, Japanese article heads, GCIDE senses and the orthography
// check must take any bytes without crashing or reading out of bounds.
#include "gcide.h"
#include "orthography.h"
#include "reversedictionary.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (auto layout : {quorvi::server::ReverseLayout::Numbered, quorvi::server::ReverseLayout::Glossed,
                        quorvi::server::ReverseLayout::Japanese})
        for (const auto &sense : quorvi::server::parseForeignArticle(text, layout, 0))
            for (const auto &rendering : sense.renderings)
                (void)quorvi::server::bareEnglish(rendering);
    (void)quorvi::server::japaneseForms(text);
    (void)quorvi::server::parseGcideSenses(text);
    std::string reason;
    for (const char *language : {"French", "Russian", "Japanese"})
        (void)quorvi::server::fitsOrthography(text, language, reason);
    (void)quorvi::server::normalizeOrthography(text);
    return 0;
}
