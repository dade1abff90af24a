#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvi::server {

// Sign-ups per client address and hour. Every attempt with a well-formed address counts, an
// address already taken too: it bounds how many accounts one client makes and how many
// addresses it can try against sign-up, whose EMAIL_EXISTS tells that an address has an
// account. IPv6 clients count by their /64, which one host usually holds whole. Kept in memory,
// like the sign-in counts; a restart clears it.
class SignUpLimit
{
public:
    static constexpr std::int64_t kWindowSeconds = 3600;

    explicit SignUpLimit(int perAddress);

    // Counts an attempt from `remoteAddress`; false (nothing counted) when the address has
    // used up its allowance for this window.
    bool take(const std::string &remoteAddress, std::int64_t nowSeconds);

private:
    struct Entry {
        int count = 0;
        std::int64_t start = 0;
    };

    int m_perAddress;
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace quorvi::server
