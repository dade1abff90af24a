/*
 * Finds articles by joining two sources: an index whose lines give a headword, an offset and a
 * length, and the text those numbers point into. The constructor settles where the text is read
 * from: the plain file when one is open, otherwise the compressed one. A lookup fetches just the
 * ranges it needs, while a full pass loads the whole text first. Index lines with missing fields
 * or undecodable numbers are skipped without an error.
 */
#include "dictddictionary.h"

#include "textutil.h"

#include <sys/stat.h>

namespace quorvi::server {

std::optional<std::uint64_t> decodeDictdNumber(std::string_view digits)
{
    // Ten digits of 6 bits make 60 bits, so the value below cannot overflow.
    if (digits.empty() || digits.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int d = 0;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        else
            return std::nullopt;
        // The most significant digit comes first: "BS+k" has the digits 1, 18, 62 and 36, and the
        // value grows from 1 to 82, 5310 and 339876.
        value = value * 64 + static_cast<std::uint64_t>(d);
    }
    return value;
}

DictdDictionary::DictdDictionary(const std::string &basePath, Collation collation, const std::string &cacheDir)
    : m_index(basePath + ".index", '\t', collation)
{
    const std::string compressed = basePath + ".dict.dz";
    m_dictzip = DictzipFile(compressed);
    if (!m_dictzip.isOpen()) {
        m_plain = PositionalFile(basePath + ".dict");
        return;
    }
    if (cacheDir.empty())
        return;
    // Without a slash find_last_of gives npos, and adding 1 wraps it to 0, so the whole path
    // becomes the name.
    const std::string name = basePath.substr(basePath.find_last_of('/') + 1);
    const std::string cached = cacheDir + "/" + name + ".dict";
    struct stat source {
    };
    struct stat copy {
    };
    // A cached copy is reused only if it has the full size and is no older than the compressed
    // file, so a newer .dict.dz is inflated again.
    const bool fresh = ::stat(compressed.c_str(), &source) == 0 && ::stat(cached.c_str(), &copy) == 0 &&
                       static_cast<std::uint64_t>(copy.st_size) == m_dictzip.uncompressedSize() &&
                       copy.st_mtime >= source.st_mtime;
    if (fresh || m_dictzip.decompressTo(cached))
        m_plain = PositionalFile(cached);
    // A copy of the wrong size would give wrong articles; dropping it makes readText use the
    // compressed file.
    if (m_plain.size() != m_dictzip.uncompressedSize())
        m_plain = PositionalFile();
}

std::optional<std::string> DictdDictionary::readText(std::uint64_t offset, std::uint64_t length) const
{
    if (m_plain.isOpen())
        return m_plain.read(offset, length);
    return m_dictzip.read(offset, length);
}

std::vector<DictdEntry> DictdDictionary::lookup(std::string_view word, std::size_t limit) const
{
    std::vector<DictdEntry> entries;
    for (std::string_view line : m_index.find(word)) {
        // The limit counts articles that were read, so skipped lines do not use it up.
        if (entries.size() >= limit)
            break;
        const auto fields = text::split(line, '\t');
        if (fields.size() < 3)
            continue;
        const auto offset = decodeDictdNumber(fields[1]);
        const auto length = decodeDictdNumber(fields[2]);
        // Caps an article at 1 MiB, so a damaged length cannot ask for a huge read.
        if (!offset || !length || *length > (1u << 20))
            continue;
        if (auto body = readText(*offset, *length))
            entries.push_back({std::string(fields[0]), std::move(*body)});
    }
    return entries;
}

std::uint64_t DictdDictionary::textSize() const
{
    return m_plain.isOpen() ? m_plain.size() : m_dictzip.uncompressedSize();
}

void DictdDictionary::forEachEntry(const std::function<void(std::string_view, std::string_view)> &f) const
{
    // Held only for the pass: the small dictionaries read whole are read once.
    std::optional<std::string> whole;
    if (m_plain.isOpen())
        whole = m_plain.read(0, m_plain.size());
    else if (m_dictzip.isOpen())
        whole = m_dictzip.read(0, m_dictzip.uncompressedSize());
    if (!whole)
        return;
    const std::string_view all = *whole;
    m_index.forEachLine([&](std::string_view line) {
        const auto fields = text::split(line, '\t');
        if (fields.size() < 3)
            return;
        const auto offset = decodeDictdNumber(fields[1]);
        const auto length = decodeDictdNumber(fields[2]);
        // The offset is tested first so that the subtraction cannot wrap below zero.
        if (!offset || !length || *offset > all.size() || *length > all.size() - *offset)
            return;
        // The text view points into whole, which ends with this method, so f must copy what it
        // wants to keep.
        f(fields[0], all.substr(*offset, *length));
    });
}

} // namespace quorvi::server
