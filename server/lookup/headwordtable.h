#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::server {

// What a lookup of an English headword works out from the dictionaries alone,
// whatever the reader's language: the card's English fields and what the
// translation needs to know about the sense.
struct HeadwordRecord {
    std::string lemma;
    std::optional<std::string> partOfSpeech;
    std::optional<std::string> definition;
    std::optional<std::string> example;
    std::optional<std::string> mnemonic;
    std::optional<std::string> phonetic;
    std::vector<std::string> senseSynonyms;
    std::vector<std::string> otherSenseWords;
    // The English->German pair's own best renderings, which every pivot
    // through German starts from; absent when the pair is not installed.
    std::optional<std::vector<std::string>> germanBest;
    // The translation into each language with a dictionary, empty when there
    // is none: ranking the renderings is most of a lookup's work, and it
    // depends on the dictionaries alone.
    std::vector<std::pair<std::string, std::string>> translations;

    bool operator==(const HeadwordRecord &) const = default;
};

// One file of records, sorted by key, written once when the lookup cache is
// built and then read in place: the keys stay in memory (a few MB), a record
// is one pread. The file says which dictionaries it was computed from
// (`fingerprint`) and carries a checksum of everything after its header, so
// a stale, truncated or damaged file is noticed when it is opened.
class HeadwordTable
{
public:
    ~HeadwordTable();
    HeadwordTable(const HeadwordTable &) = delete;
    HeadwordTable &operator=(const HeadwordTable &) = delete;

    // Nothing, and the reason in `why`, unless the file is whole and made
    // from the dictionaries `fingerprint` describes.
    static std::unique_ptr<HeadwordTable> open(const std::string &path, std::uint64_t fingerprint, std::string *why);
    // `records` sorted by key, keys distinct. Written under a temporary name
    // and renamed, so a reader never sees half a file.
    static bool write(const std::string &path, std::uint64_t fingerprint,
                      const std::vector<std::pair<std::string, HeadwordRecord>> &records, std::string *why);
    // The same from records already in the form the table keeps them (see
    // encode), which hold a fraction of a HeadwordRecord's memory.
    static bool writeEncoded(const std::string &path, std::uint64_t fingerprint,
                             const std::vector<std::pair<std::string, std::string>> &records, std::string *why);
    static std::string encode(const HeadwordRecord &record);

    // Removes what writes of `path` left behind when their process died mid-write (its
    // temporary files, named after a process no longer running); a write under way in another
    // live process is left alone. Returns how many went.
    static std::size_t removeStaleTemporaries(const std::string &path);

    std::size_t size() const { return m_entries.size(); }
    // With `language`, the record carries that language's translation only.
    std::optional<HeadwordRecord> find(std::string_view key, std::string_view language = {}) const;

private:
    struct Entry {
        std::uint32_t keyOffset;
        std::uint32_t keyLength;
        std::uint64_t recordOffset; // from the start of the file
        std::uint32_t recordLength;
    };
    HeadwordTable() = default;
    std::string_view keyOf(const Entry &e) const { return std::string_view(m_keys).substr(e.keyOffset, e.keyLength); }

    int m_fd = -1;
    std::uint64_t m_fileSize = 0;
    std::vector<Entry> m_entries;
    std::string m_keys;
};

} // namespace quorvi::server
