#pragma once

#include "dictzipfile.h"
#include "mappedfile.h"
#include "sortedindex.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvi::server {

struct DictdEntry {
    std::string headword;
    std::string text;
};

// One dictionary in dictd's format: a sorted `.index` of headword, base64
// offset and length, and the article text in `.dict.dz`. With a cache
// directory the text is inflated there once and then memory-mapped, which
// turns each article read from a chunk inflate (100-200 µs) into a copy.
class DictdDictionary
{
public:
    DictdDictionary() = default;
    // `basePath` without extension, e.g. /usr/share/dictd/gcide.
    DictdDictionary(const std::string &basePath, Collation collation, const std::string &cacheDir = {});

    bool isOpen() const { return m_index.isOpen() && (m_plain.isOpen() || m_dictzip.isOpen()); }
    bool contains(std::string_view word) const { return !m_index.findFirst(word).empty(); }
    // The articles whose headword matches `word` under the index's collation,
    // in index order, at most `limit` of them.
    std::vector<DictdEntry> lookup(std::string_view word, std::size_t limit = SIZE_MAX) const;
    const SortedIndex &index() const { return m_index; }
    bool usesCache() const { return m_plain.isOpen(); }
    // Size of the article text, uncompressed.
    std::uint64_t textSize() const;
    // Every article in index order, read in one pass over the text.
    void forEachEntry(const std::function<void(std::string_view headword, std::string_view text)> &f) const;

private:
    std::optional<std::string> readText(std::uint64_t offset, std::uint64_t length) const;

    SortedIndex m_index;
    DictzipFile m_dictzip;
    PositionalFile m_plain;
};

// dictd's base64 number ("BS+k" -> offset); nothing for a bad digit.
std::optional<std::uint64_t> decodeDictdNumber(std::string_view digits);

} // namespace quorvi::server
