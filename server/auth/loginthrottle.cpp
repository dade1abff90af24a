/*
 * Counts password attempts per uid in a map behind one mutex and refuses them while a lock runs.
 * begin() comes before the password check, and succeeded() follows a right password by erasing the
 * entry.
 */
#include "loginthrottle.h"

namespace quorvi::server {

namespace {

// Entries are dropped once their window and lock are over, whenever there are this many.
constexpr std::size_t kPruneAt = 4096;

} // namespace

LoginThrottle::LoginThrottle(int threshold, std::int64_t windowSeconds, std::int64_t lockSeconds)
    : m_threshold(threshold)
    , m_window(windowSeconds)
    , m_lock(lockSeconds)
{}

bool LoginThrottle::begin(const std::string &uid, std::int64_t now)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_threshold <= 0)
        return true;
    if (m_entries.size() >= kPruneAt)
        prune(now);
    Entry &entry = m_entries[uid];
    if (entry.lockedUntil > now)
        return false;
    if (entry.count == 0 || now - entry.first > m_window) {
        entry.count = 0;
        entry.first = now;
    }
    // With a threshold of 3, the third attempt within the window sets the lock and still returns
    // true; the fourth is refused until now reaches lockedUntil. Zeroing the count makes the next
    // admitted attempt open a new window.
    if (++entry.count >= m_threshold) {
        entry.lockedUntil = now + m_lock;
        entry.count = 0;
    }
    return true;
}

void LoginThrottle::succeeded(const std::string &uid)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.erase(uid);
}

void LoginThrottle::prune(std::int64_t now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool over = it->second.lockedUntil <= now && now - it->second.first > m_window;
        it = over ? m_entries.erase(it) : std::next(it);
    }
}

} // namespace quorvi::server
