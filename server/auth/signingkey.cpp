/*
 * Loads the RSA signing key from a PEM file, or generates a 2048-bit one and stores it, then
 * derives its kid from the modulus. loadOrCreate() returns only once a new key is on disk, so no
 * token is signed with a key that failed to be stored. jwks() and sign() use the same key and kid,
 * which lets a verifier match a token to the published key.
 */
#include "signingkey.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvi::server {

namespace {

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};

EvpPkeyPtr readKey(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return nullptr;
    EVP_PKEY *key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    // Throwing here, rather than returning nullptr, keeps loadOrCreate() from replacing a damaged
    // key file with a new key.
    if (!key)
        throw std::runtime_error("the signing key " + path + " is not a PEM private key");
    return EvpPkeyPtr(key);
}

void writeKey(const std::string &path, EVP_PKEY *key)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot encode the signing key");
    // Will point into the BIO's own buffer, so bio has to live until the write is done.
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // Written under a temporary name with 0600 from the start, then renamed, so no reader ever
    // sees a partial key or a moment of wider permissions.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
    // The fsync comes before the rename, so the final name does not appear ahead of the key's
    // contents on disk. A short write counts as a failure.
    const bool ok = ::write(fd, data, static_cast<std::size_t>(length)) == length && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot store the signing key at " + path);
    }
}

} // namespace

SigningKey SigningKey::loadOrCreate(const std::string &pemPath)
{
    SigningKey result;
    result.m_key = readKey(pemPath);
    if (!result.m_key) {
        result.m_key.reset(EVP_RSA_gen(2048));
        if (!result.m_key)
            throw std::runtime_error("cannot generate an RSA key");
        writeKey(pemPath, result.m_key.get());
    }
    ::chmod(pemPath.c_str(), 0600);
    // The kid is derived from the public key, so it changes exactly when the key does.
    const auto jwk = rsaPublicJwk(result.m_key.get(), "");
    const std::string modulus = jwk["n"].get<std::string>();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(modulus.data()), modulus.size(), digest);
    static const char hex[] = "0123456789abcdef";
    // The first 20 of the digest's 32 bytes, two hex digits each, give a kid of 40 characters; a
    // byte of 0xa7 becomes "a7".
    for (int i = 0; i < 20; ++i) {
        result.m_kid.push_back(hex[digest[i] >> 4]);
        result.m_kid.push_back(hex[digest[i] & 15]);
    }
    return result;
}

nlohmann::json SigningKey::jwks() const
{
    return {{"keys", nlohmann::json::array({rsaPublicJwk(m_key.get(), m_kid)})}};
}

std::string SigningKey::sign(const nlohmann::json &payload) const
{
    return makeJwt(m_key.get(), m_kid, payload);
}

} // namespace quorvi::server
