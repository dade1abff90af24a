#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::server {

// A read-only memory mapping of a whole file. The dictionaries are searched
// in place, so the kernel shares their pages between processes and start-up
// reads nothing until a word is asked for.
class MappedFile
{
public:
    MappedFile() = default;
    explicit MappedFile(const std::string &path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    MappedFile(MappedFile &&other) noexcept;
    MappedFile &operator=(MappedFile &&other) noexcept;

    bool isOpen() const { return m_data != nullptr || m_openEmpty; }
    std::string_view view() const { return {m_data, m_size}; }
    std::size_t size() const { return m_size; }
    // Hands every mapped page of every mapping of the process back to the
    // page cache: after a pass over whole files (inflating the cache, building
    // the headword table) they would otherwise count as the server's memory
    // for good. Readers at the same time only fault them in again.
    static void releaseResidentPages();

private:
    void release();
    void enlist();

    const char *m_data = nullptr;
    std::size_t m_size = 0;
    bool m_openEmpty = false;
};

// A file read by position: what is read is copied out and nothing of the file
// stays mapped, so a large dictionary read here and there costs the process
// no resident memory (a mapping counts every page touched, and the kernel
// maps pages around each one); the page cache keeps the file warm.
class PositionalFile
{
public:
    PositionalFile() = default;
    explicit PositionalFile(const std::string &path);
    ~PositionalFile();
    PositionalFile(const PositionalFile &) = delete;
    PositionalFile &operator=(const PositionalFile &) = delete;
    PositionalFile(PositionalFile &&other) noexcept;
    PositionalFile &operator=(PositionalFile &&other) noexcept;

    bool isOpen() const { return m_fd >= 0; }
    std::uint64_t size() const { return m_size; }
    // The bytes [offset, offset + length), or nothing when they are not all there.
    std::optional<std::string> read(std::uint64_t offset, std::uint64_t length) const;

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

} // namespace quorvi::server
