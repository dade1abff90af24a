#pragma once

#include <string>
#include <string_view>

namespace quorvi::server {

// IPA transcriptions from the espeak-ng library. The library keeps global
// state and is not thread-safe, so it is initialised once per process and
// every call is serialised.
class Phonetizer
{
public:
    // `dataPath` is the directory holding espeak-ng-data, or empty for the default.
    explicit Phonetizer(const std::string &dataPath = {});

    bool isOpen() const;
    // "/ˈæpəl/" for ("apple", "en-us"); empty when espeak-ng cannot speak it.
    std::string ipa(std::string_view text, std::string_view voice = "en-us") const;
    // The library's version and the directory of its data, empty when not open:
    // transcriptions kept on disk are only as good as the data that made them.
    std::string dataVersion(std::string *dataDirectory = nullptr) const;
};

} // namespace quorvi::server
