/*
 * Looks up lines of a sorted text file by key, working directly on the mapped bytes. Both lookups
 * get a starting offset from a binary search over byte positions, then check with the same key
 * comparison whether the line found there really matches. The file must already be sorted by the
 * collation the index was built with, or the search can pass over lines that are present. The
 * views handed out point into the mapping, so they must not outlive it.
 */
#include "sortedindex.h"

#include <cstring>

namespace quorvi::server {
namespace {

bool countsInDictdOrder(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c >= 0x80;
}

// Folds ASCII only; bytes from 0x80 up pass unchanged, so "É" and "é" stay different keys.
unsigned char foldByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Gives the order of the two dictdFold results without building either string: "Ice-Cream" and
// "icecream" compare as 0.
int compareFolded(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (true) {
        while (i < a.size() && !countsInDictdOrder(static_cast<unsigned char>(a[i])))
            ++i;
        while (j < b.size() && !countsInDictdOrder(static_cast<unsigned char>(b[j])))
            ++j;
        // Both ended gives 0; if only `a` has ended it is a prefix of `b` and sorts first: 0 - 1 =
        // -1.
        if (i == a.size() || j == b.size())
            return (i == a.size() ? 0 : 1) - (j == b.size() ? 0 : 1);
        const unsigned char ca = foldByte(static_cast<unsigned char>(a[i]));
        const unsigned char cb = foldByte(static_cast<unsigned char>(b[j]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
}

} // namespace

std::string dictdFold(std::string_view key)
{
    std::string out;
    for (char c : key) {
        const auto u = static_cast<unsigned char>(c);
        if (countsInDictdOrder(u))
            out += static_cast<char>(foldByte(u));
    }
    return out;
}

SortedIndex::SortedIndex(const std::string &path, char separator, Collation collation)
    : m_file(path)
    , m_separator(separator)
    , m_collation(collation)
{}

std::string_view SortedIndex::keyOf(std::string_view line) const
{
    const std::size_t sep = line.find(m_separator);
    return sep == std::string_view::npos ? line : line.substr(0, sep);
}

int SortedIndex::compareKeys(std::string_view a, std::string_view b) const
{
    if (m_collation == Collation::DictdFolded)
        return compareFolded(a, b);
    // memcmp compares unsigned bytes, so UTF-8 letters sort after ASCII even where char is signed.
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Returns the offset of the first line whose key is not less than `key`, or the file size. lo and
// hi stay on line starts or the end of the file. With "ab\ncd\n" and key "cd", mid 3 sets hi to 3,
// then mid 1 sets lo to 3.
std::size_t SortedIndex::lowerBound(std::string_view key) const
{
    const std::string_view all = m_file.view();
    std::size_t lo = 0;
    std::size_t hi = all.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        // The line holding `mid` starts after the last newline before it (memrchr: lines run to 100 bytes).
        const void *newline = mid > lo ? ::memrchr(all.data() + lo, '\n', mid - lo) : nullptr;
        const std::size_t start =
            newline ? static_cast<std::size_t>(static_cast<const char *>(newline) - all.data()) + 1 : lo;
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos)
            end = all.size();
        // A last line without a newline has end == all.size(), so end + 1 is clamped to keep lo
        // inside the file.
        if (compareKeys(keyOf(all.substr(start, end - start)), key) < 0)
            lo = end + 1 > all.size() ? all.size() : end + 1;
        else
            hi = start;
    }
    return lo;
}

std::vector<std::string_view> SortedIndex::find(std::string_view key) const
{
    std::vector<std::string_view> lines;
    if (key.empty())
        return lines;
    const std::string_view all = m_file.view();
    std::size_t pos = lowerBound(key);
    while (pos < all.size()) {
        std::size_t end = all.find('\n', pos);
        if (end == std::string_view::npos)
            end = all.size();
        const std::string_view line = all.substr(pos, end - pos);
        // Equal keys are adjacent in a sorted file, so the first different key ends the run.
        if (compareKeys(keyOf(line), key) != 0)
            break;
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

std::string_view SortedIndex::findFirst(std::string_view key) const
{
    if (key.empty())
        return {};
    const std::string_view all = m_file.view();
    const std::size_t pos = lowerBound(key);
    if (pos >= all.size())
        return {};
    std::size_t end = all.find('\n', pos);
    if (end == std::string_view::npos)
        end = all.size();
    const std::string_view line = all.substr(pos, end - pos);
    return compareKeys(keyOf(line), key) == 0 ? line : std::string_view{};
}

} // namespace quorvi::server
