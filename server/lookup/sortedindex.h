#pragma once

#include "mappedfile.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvi::server {

// How the lines of a sorted index file compare. The key of a line is the
// text before the first separator character.
enum class Collation {
    // Plain byte order (WordNet and FreeDict indexes).
    Bytewise,
    // dictd's order: case folded, only letters, digits and spaces count
    // (GCIDE). Bytes of multi-byte UTF-8 sequences count as letters.
    DictdFolded,
};

// A memory-mapped, sorted, line-oriented index searched in place by binary
// search, so nothing is parsed at start-up.
class SortedIndex
{
public:
    SortedIndex() = default;
    SortedIndex(const std::string &path, char separator, Collation collation);

    bool isOpen() const { return m_file.isOpen(); }
    // Every line whose key equals `key` under the index's collation.
    std::vector<std::string_view> find(std::string_view key) const;
    // The first line whose key equals `key`, or an empty view.
    std::string_view findFirst(std::string_view key) const;
    // Key of a line.
    std::string_view keyOf(std::string_view line) const;
    // Lines in file order, for checks and benchmarks.
    template<typename F> void forEachLine(F f) const
    {
        const std::string_view all = m_file.view();
        std::size_t pos = 0;
        while (pos < all.size()) {
            std::size_t end = all.find('\n', pos);
            if (end == std::string_view::npos)
                end = all.size();
            f(all.substr(pos, end - pos));
            pos = end + 1;
        }
    }
    int compareKeys(std::string_view a, std::string_view b) const;

private:
    std::size_t lowerBound(std::string_view key) const;

    MappedFile m_file;
    char m_separator = '\t';
    Collation m_collation = Collation::Bytewise;
};

// dictd's folded form of a key, for comparing and for tests.
std::string dictdFold(std::string_view key);

} // namespace quorvi::server
