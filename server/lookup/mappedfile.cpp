/*
 * Opens dictionary files for reading in two ways: mapped into memory as a whole, or copied out
 * piece by piece at given offsets. Live mappings are listed by object address in a process-wide
 * set under a mutex, so that their pages can be given back together. Every move and release
 * therefore has to update that set along with the pointer. Neither constructor reports an error; a
 * file that can't be used leaves the object closed.
 */
#include "mappedfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>

namespace quorvi::server {
namespace {

std::mutex g_mappingsMutex;
std::set<const MappedFile *> g_mappings;

} // namespace

void MappedFile::enlist()
{
    if (!m_data)
        return;
    const std::lock_guard lock(g_mappingsMutex);
    g_mappings.insert(this);
}

// The lock is held for the whole walk. A mapping must take the same lock to leave the set before
// it is unmapped, so no address seen here can already be gone.
void MappedFile::releaseResidentPages()
{
    const std::lock_guard lock(g_mappingsMutex);
    for (const MappedFile *mapping : g_mappings)
        ::madvise(const_cast<char *>(mapping->m_data), mapping->m_size, MADV_DONTNEED);
}

MappedFile::MappedFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // mmap refuses a length of zero, so an empty file is only remembered as open, with no data
        // and no entry in the set.
        if (st.st_size == 0) {
            m_openEmpty = true;
        } else {
            // The mapping stays valid after the descriptor is closed below.
            void *p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                // Binary searches and articles far apart: no read-ahead, which would
                // make every probe resident memory.
                ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_RANDOM);
                m_data = static_cast<const char *>(p);
                m_size = static_cast<std::size_t>(st.st_size);
                enlist();
            }
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    release();
}

MappedFile::MappedFile(MappedFile &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_openEmpty(std::exchange(other.m_openEmpty, false))
{
    // The set holds addresses of objects, so the old address must go or it would dangle once the
    // other object is destroyed.
    if (m_data) {
        const std::lock_guard lock(g_mappingsMutex);
        g_mappings.erase(&other);
        g_mappings.insert(this);
    }
}

MappedFile &MappedFile::operator=(MappedFile &&other) noexcept
{
    if (this != &other) {
        // The current mapping has to go first, as overwriting its pointer would leak it.
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_openEmpty = std::exchange(other.m_openEmpty, false);
        if (m_data) {
            const std::lock_guard lock(g_mappingsMutex);
            g_mappings.erase(&other);
            g_mappings.insert(this);
        }
    }
    return *this;
}

void MappedFile::release()
{
    if (m_data) {
        {
            const std::lock_guard lock(g_mappingsMutex);
            g_mappings.erase(this);
        }
        ::munmap(const_cast<char *>(m_data), m_size);
    }
    m_data = nullptr;
    m_size = 0;
}

PositionalFile::PositionalFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {
    };
    // A directory can be opened read-only too, but its size says nothing about readable bytes.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(st.st_size);
}

PositionalFile::~PositionalFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

PositionalFile::PositionalFile(PositionalFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(std::exchange(other.m_size, 0))
{}

PositionalFile &PositionalFile::operator=(PositionalFile &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

std::optional<std::string> PositionalFile::read(std::uint64_t offset, std::uint64_t length) const
{
    // Subtracting avoids the overflow that offset + length could have. With a size of 100 and
    // offset 90, a length of 20 exceeds the 10 left and is refused; length 0 at offset 100 gives
    // an empty string.
    if (m_fd < 0 || offset > m_size || length > m_size - offset)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may return less than asked, hence the loop, and it leaves the file position alone,
        // so simultaneous reads don't disturb each other. An early end or an error discards the
        // partial result.
        const ssize_t n = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return out;
}

} // namespace quorvi::server
