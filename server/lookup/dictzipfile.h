#pragma once

#include "mappedfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::server {

// Random access into a dictzip file: a gzip member whose "RA" extra field
// lists the compressed size of each fixed-size chunk, so one entry is read
// by inflating only the chunks that hold it.
class DictzipFile
{
public:
    DictzipFile() = default;
    explicit DictzipFile(const std::string &path);

    bool isOpen() const { return m_valid; }
    // The uncompressed bytes [offset, offset + length), or nothing when the
    // range lies outside the data or the stream is damaged.
    std::optional<std::string> read(std::uint64_t offset, std::uint64_t length) const;
    std::uint64_t uncompressedSize() const { return m_uncompressedSize; }
    // Inflates the whole file into `path` (written to a temporary name and
    // renamed, so concurrent starters never see a half-written file).
    bool decompressTo(const std::string &path) const;

private:
    bool parseHeader();
    std::optional<std::string> inflateChunk(std::size_t chunk) const;

    MappedFile m_file;
    bool m_valid = false;
    std::uint32_t m_chunkLength = 0;
    std::vector<std::uint64_t> m_chunkOffsets; // compressed offsets, one more than chunks
    std::uint64_t m_uncompressedSize = 0;
};

} // namespace quorvi::server
