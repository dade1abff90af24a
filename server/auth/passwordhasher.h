#pragma once

#include <cstddef>
#include <memory>
#include <semaphore>
#include <string>
#include <string_view>

namespace quorvi::server {

// argon2id through libsodium. The cost is a setting: the default is libsodium's "interactive"
// level; tests and benchmarks may lower or raise it.
class PasswordHasher
{
public:
    PasswordHasher(unsigned long long opsLimit, std::size_t memLimitBytes);

    static unsigned long long defaultOpsLimit();
    static std::size_t defaultMemLimit();

    unsigned long long opsLimit() const { return m_opsLimit; }
    std::size_t memLimit() const { return m_memLimit; }

    // The encoded "$argon2id$..." string with its salt and parameters. Throws on out of memory.
    std::string hash(std::string_view password) const;
    // Checks against a stored string, whatever cost it was made with.
    bool verify(const std::string &encoded, std::string_view password) const;

private:
    unsigned long long m_opsLimit;
    std::size_t m_memLimit;
    // Each hash holds m_memLimit bytes for its whole run; with many request threads hashing at
    // once memory, not CPU, would run out first. More hashes than cores gain nothing anyway.
    std::unique_ptr<std::counting_semaphore<>> m_slots;
};

} // namespace quorvi::server
