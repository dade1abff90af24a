/*
 * Hashes and checks passwords with libsodium's argon2id while limiting how many calls run at once.
 * The constructor fixes the cost and the number of slots; hash() and verify() each hold one slot
 * for just the libsodium call.
 */
#include "passwordhasher.h"

#include <sodium.h>

#include <stdexcept>
#include <thread>

namespace quorvi::server {

PasswordHasher::PasswordHasher(unsigned long long opsLimit, std::size_t memLimitBytes)
    : m_opsLimit(std::max<unsigned long long>(opsLimit, crypto_pwhash_OPSLIMIT_MIN))
    , m_memLimit(std::max<std::size_t>(memLimitBytes, crypto_pwhash_MEMLIMIT_MIN))
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    // hardware_concurrency() may return 0 when the core count is unknown; without the floor of 2
    // the semaphore could start empty and block every hash.
    const auto cores = static_cast<std::ptrdiff_t>(std::max(2u, std::thread::hardware_concurrency()));
    m_slots = std::make_unique<std::counting_semaphore<>>(cores);
}

unsigned long long PasswordHasher::defaultOpsLimit()
{
    return crypto_pwhash_OPSLIMIT_INTERACTIVE;
}

std::size_t PasswordHasher::defaultMemLimit()
{
    return crypto_pwhash_MEMLIMIT_INTERACTIVE;
}

std::string PasswordHasher::hash(std::string_view password) const
{
    char out[crypto_pwhash_STRBYTES];
    m_slots->acquire();
    const int rc = crypto_pwhash_str_alg(out, password.data(), password.size(), m_opsLimit, m_memLimit,
                                         crypto_pwhash_ALG_ARGON2ID13);
    // Given back before the throw below, since no guard object would return the slot on an
    // exception.
    m_slots->release();
    if (rc != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool PasswordHasher::verify(const std::string &encoded, std::string_view password) const
{
    m_slots->acquire();
    const bool ok = crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
    m_slots->release();
    return ok;
}

} // namespace quorvi::server
