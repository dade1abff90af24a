#pragma once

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

private:
    void release();

    const char *m_data = nullptr;
    std::size_t m_size = 0;
    bool m_openEmpty = false;
};

} // namespace quorvi::server
