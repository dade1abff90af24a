#pragma once

#include "jwt.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quorvi::server {

// The RSA key that signs this server's ID tokens. Made on first start and kept as PEM with
// mode 0600 in the data directory, so tokens stay valid across restarts.
class SigningKey
{
public:
    // Throws std::runtime_error when the file exists but cannot be read as a private key.
    static SigningKey loadOrCreate(const std::string &pemPath);

    const std::string &kid() const { return m_kid; }
    EVP_PKEY *key() const { return m_key.get(); }
    // {"keys":[...]} with the public half.
    nlohmann::json jwks() const;
    std::string sign(const nlohmann::json &payload) const;

private:
    EvpPkeyPtr m_key;
    std::string m_kid;
};

} // namespace quorvi::server
