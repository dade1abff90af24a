/*
 * Gives random access to a gzip file whose text was compressed in separate chunks. The constructor
 * reads the header once and turns its table of chunk sizes into file offsets; read then inflates
 * just the chunks that cover a range, and decompressTo inflates them all into a file. Both refuse
 * to work unless the header was accepted, and inflateChunk relies on that and on a chunk number
 * within the table. Inflated chunks are not kept between calls.
 */
#include "dictzipfile.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace quorvi::server {
namespace {

constexpr unsigned char kFlagHcrc = 0x02;
// Required by parseHeader, since the chunk table lives in the gzip extra field.
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;

// Joins the bytes by hand, so the result depends on neither the host's byte order nor alignment.
std::uint32_t le16(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

} // namespace

DictzipFile::DictzipFile(const std::string &path)
    : m_file(path)
{
    m_valid = m_file.isOpen() && parseHeader();
}

bool DictzipFile::parseHeader()
{
    const std::string_view all = m_file.view();
    const auto *p = reinterpret_cast<const unsigned char *>(all.data());
    const std::size_t size = all.size();
    // The fixed gzip header takes 10 bytes and the trailer 8, so with 18 the extra length at bytes
    // 10 and 11 can be read too.
    if (size < 18 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 8 || !(p[3] & kFlagExtra))
        return false;
    const unsigned char flags = p[3];
    std::size_t pos = 10;
    const std::size_t extraLength = le16(p + pos);
    pos += 2;
    if (pos + extraLength > size)
        return false;
    const std::size_t extraEnd = pos + extraLength;
    bool found = false;
    std::vector<std::uint32_t> chunkSizes;
    while (pos + 4 <= extraEnd) {
        const unsigned char si1 = p[pos];
        const unsigned char si2 = p[pos + 1];
        const std::size_t fieldLength = le16(p + pos + 2);
        pos += 4;
        if (pos + fieldLength > extraEnd)
            return false;
        if (si1 == 'R' && si2 == 'A' && fieldLength >= 6) {
            const std::uint32_t version = le16(p + pos);
            m_chunkLength = le16(p + pos + 2);
            const std::size_t count = le16(p + pos + 4);
            // The table takes 6 bytes plus 2 per chunk: a count of 3 needs a field of at least 12,
            // or the loop below would read past it.
            if (version != 1 || m_chunkLength == 0 || 6 + 2 * count > fieldLength)
                return false;
            for (std::size_t i = 0; i < count; ++i)
                chunkSizes.push_back(le16(p + pos + 6 + 2 * i));
            found = true;
        }
        pos += fieldLength;
    }
    pos = extraEnd;
    if (!found || chunkSizes.empty())
        return false;
    // Name and comment are zero-terminated and stored in this order. Without a terminator pos ends
    // up past size, which the check after the flags catches.
    for (unsigned char flag : {kFlagName, kFlagComment}) {
        if (flags & flag) {
            while (pos < size && p[pos] != 0)
                ++pos;
            ++pos;
        }
    }
    if (flags & kFlagHcrc)
        pos += 2;
    if (pos >= size)
        return false;
    m_chunkOffsets.reserve(chunkSizes.size() + 1);
    std::uint64_t offset = pos;
    for (std::uint32_t s : chunkSizes) {
        m_chunkOffsets.push_back(offset);
        offset += s;
    }
    // One extra entry marks the end of the last chunk, so chunk i runs from entry i to entry i +
    // 1: data at 100 with sizes 30 and 40 gives 100, 130, 170.
    m_chunkOffsets.push_back(offset);
    if (offset > size)
        return false;
    // The gzip trailer's ISIZE holds the uncompressed size modulo 2^32.
    const unsigned char *t = p + size - 4;
    const std::uint64_t isize = static_cast<std::uint64_t>(t[0]) | (static_cast<std::uint64_t>(t[1]) << 8) |
                                (static_cast<std::uint64_t>(t[2]) << 16) | (static_cast<std::uint64_t>(t[3]) << 24);
    const std::uint64_t maxSize = static_cast<std::uint64_t>(m_chunkLength) * chunkSizes.size();
    // Only the last chunk may be short: three chunks of 1000 bytes allow a total from 2000 to
    // 3000.
    const std::uint64_t minSize = maxSize - m_chunkLength;
    if (isize > maxSize || isize < minSize)
        return false;
    m_uncompressedSize = isize;
    return true;
}

std::optional<std::string> DictzipFile::inflateChunk(std::size_t chunk) const
{
    const std::string_view all = m_file.view();
    const std::uint64_t begin = m_chunkOffsets[chunk];
    const std::uint64_t end = m_chunkOffsets[chunk + 1];
    z_stream zs{};
    // Negative window bits select raw deflate, since a chunk has no gzip header or trailer of its
    // own.
    if (inflateInit2(&zs, -15) != Z_OK)
        return std::nullopt;
    std::string out(m_chunkLength, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(all.data() + begin));
    zs.avail_in = static_cast<uInt>(end - begin);
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    const std::size_t produced = out.size() - zs.avail_out;
    inflateEnd(&zs);
    // A chunk before the last does not end the deflate stream and gives Z_OK; Z_STREAM_END comes
    // where the stream ends.
    if (rc != Z_OK && rc != Z_STREAM_END)
        return std::nullopt;
    out.resize(produced);
    return out;
}

std::optional<std::string> DictzipFile::read(std::uint64_t offset, std::uint64_t length) const
{
    // Comparing with the remaining size avoids the sum offset + length, which could wrap for huge
    // values.
    if (!m_valid || offset > m_uncompressedSize || length > m_uncompressedSize - offset)
        return std::nullopt;
    std::string out;
    out.reserve(length);
    // With 1000-byte chunks, a read of 800 bytes at 2500 starts in chunk 2 at byte 500, takes 500
    // bytes there and the other 300 from the start of chunk 3.
    std::uint64_t chunk = offset / m_chunkLength;
    std::uint64_t skip = offset % m_chunkLength;
    while (out.size() < length) {
        if (chunk + 1 >= m_chunkOffsets.size())
            return std::nullopt;
        auto data = inflateChunk(chunk);
        if (!data || skip > data->size())
            return std::nullopt;
        const std::uint64_t take = std::min<std::uint64_t>(data->size() - skip, length - out.size());
        if (take == 0)
            return std::nullopt;
        out.append(*data, skip, take);
        skip = 0;
        ++chunk;
    }
    return out;
}

bool DictzipFile::decompressTo(const std::string &path) const
{
    if (!m_valid)
        return false;
    // The process id keeps two processes from writing the same temporary file, and staying beside
    // the target keeps the rename within one directory.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        std::uint64_t written = 0;
        for (std::size_t chunk = 0; chunk + 1 < m_chunkOffsets.size(); ++chunk) {
            auto data = inflateChunk(chunk);
            if (!data) {
                out.close();
                std::remove(temporary.c_str());
                return false;
            }
            out.write(data->data(), static_cast<std::streamsize>(data->size()));
            written += data->size();
        }
        out.close();
        // Tested after close, because buffered data may fail to be written only then.
        if (!out || written != m_uncompressedSize) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // rename replaces the target in one step, so a reader opening it finds the old copy or the
    // complete new one, not a half-written file.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace quorvi::server
