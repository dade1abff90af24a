#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvi::server {

// Password attempts per account, counted before the password is checked, so that guesses sent
// together cannot all get past the lock before the first of them is counted: at most
// `threshold` are checked per lock period, however many arrive at once. Kept in memory: counting
// touches no disk, so a failed sign-in costs the same whether or not the address has an account
// (a disk write only an existing account's attempts made would tell them apart by timing). A
// restart clears the counts.
class LoginThrottle
{
public:
    // `threshold` attempts within `windowSeconds` lock the account for `lockSeconds`; 0 never locks.
    LoginThrottle(int threshold, std::int64_t windowSeconds, std::int64_t lockSeconds);

    // Counts an attempt; false (nothing counted) while the account is locked. The attempt that
    // reaches the threshold locks the account and still runs.
    bool begin(const std::string &uid, std::int64_t nowSeconds);
    // A right password: the count and any lock are cleared.
    void succeeded(const std::string &uid);

private:
    struct Entry {
        int count = 0;
        std::int64_t first = 0;
        std::int64_t lockedUntil = 0;
    };
    void prune(std::int64_t nowSeconds);

    int m_threshold;
    std::int64_t m_window;
    std::int64_t m_lock;
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace quorvi::server
