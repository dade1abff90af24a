#include "signuplimit.h"

#include <arpa/inet.h>

namespace quorvi::server {

namespace {

// Entries whose window is over are dropped whenever there are this many, and past the cap
// (that many addresses signing up within one window) new addresses wait for the next pruning.
constexpr std::size_t kPruneAt = 4096;
constexpr std::size_t kMaxEntries = 1u << 16;

std::string keyOf(const std::string &address)
{
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1 && !IN6_IS_ADDR_V4MAPPED(&v6))
        return std::string(reinterpret_cast<const char *>(v6.s6_addr), 8);
    return address;
}

} // namespace

SignUpLimit::SignUpLimit(int perAddress)
    : m_perAddress(perAddress)
{}

bool SignUpLimit::take(const std::string &remoteAddress, std::int64_t now)
{
    const auto key = keyOf(remoteAddress);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_entries.size() >= kPruneAt) {
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = now - it->second.start >= kWindowSeconds ? m_entries.erase(it) : std::next(it);
    }
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= kMaxEntries)
            return false;
        it = m_entries.emplace(key, Entry{0, now}).first;
    }
    Entry &entry = it->second;
    if (now - entry.start >= kWindowSeconds)
        entry = Entry{0, now};
    if (entry.count >= m_perAddress)
        return false;
    ++entry.count;
    return true;
}

} // namespace quorvi::server
