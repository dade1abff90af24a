/*
 * Reads, checks and writes RS256-signed JWTs on top of OpenSSL. For incoming tokens, parseJwt
 * splits and decodes the text and keeps the exact signed part, which verifyRs256 checks with a key
 * that rsaPublicKeyFromJwk built. For outgoing ones, makeJwt encodes header and payload, has
 * signRs256 sign that text and appends the signature, while rsaPublicJwk publishes the matching
 * public key. Both directions rest on the base64url pair.
 */
#include "jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <array>
#include <stdexcept>

namespace quorvi::server {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decodeChar(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    // Takes the standard base64 characters '+' and '/' as well as the URL ones, though the encoder
    // writes just '-' and '_'.
    if (c == '-' || c == '+')
        return 62;
    if (c == '_' || c == '/')
        return 63;
    return -1;
}

struct BnFree {
    void operator()(BIGNUM *bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Gives the big-endian bytes without leading zeros, the form a JWK's n and e use: 65537 becomes 01
// 00 01, encoded "AQAB".
std::string bnToBytes(const BIGNUM *bn)
{
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

} // namespace

std::string base64UrlEncode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // One byte left gives two characters and no padding: "M" is 77, whose bits split into 19 and
    // 16, so "TQ".
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
    } else if (i + 2 == bytes.size()) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
    }
    return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // One character beyond a group of four carries 6 bits, too few for a byte, so no valid
    // encoding has this length.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = decodeChar(c);
        if (v < 0)
            return std::nullopt;
        // Old bits shift out of the top of buffer harmlessly, since fewer than 8 are still
        // pending. For "TWE", bits goes 6, 12 (emits 'M', leaves 4), 10 (emits 'a', leaves 2), and
        // the last two bits are dropped.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

std::optional<Jwt> parseJwt(std::string_view token)
{
    const auto first = token.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto second = token.find('.', first + 1);
    // Exactly two dots are required; a third one refuses the token.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return std::nullopt;
    const auto header = base64UrlDecode(token.substr(0, first));
    const auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
    const auto signature = base64UrlDecode(token.substr(second + 1));
    if (!header || !payload || !signature)
        return std::nullopt;
    Jwt jwt;
    // Parsing without exceptions gives a discarded value on bad JSON, which the is_object test
    // below turns into nullopt.
    jwt.header = nlohmann::json::parse(*header, nullptr, false);
    jwt.payload = nlohmann::json::parse(*payload, nullptr, false);
    if (!jwt.header.is_object() || !jwt.payload.is_object())
        return std::nullopt;
    // Keeps the original text up to the second dot, because the signature covers those bytes and
    // JSON written out again could differ. For "aa.bb.cc" this is "aa.bb".
    jwt.signingInput = std::string(token.substr(0, second));
    jwt.signature = *signature;
    return jwt;
}

EvpPkeyPtr rsaPublicKeyFromJwk(const nlohmann::json &jwk)
{
    if (!jwk.is_object() || jwk.value("kty", "") != "RSA" || !jwk.contains("n") || !jwk.contains("e") ||
        !jwk["n"].is_string() || !jwk["e"].is_string())
        return nullptr;
    const auto n = base64UrlDecode(jwk["n"].get<std::string>());
    const auto e = base64UrlDecode(jwk["e"].get<std::string>());
    // 1024 bytes limits the modulus to 8192 bits, which bounds the cost of a verification.
    if (!n || !e || n->empty() || e->empty() || n->size() > 1024)
        return nullptr;
    BnPtr bnN(BN_bin2bn(reinterpret_cast<const unsigned char *>(n->data()), static_cast<int>(n->size()), nullptr));
    BnPtr bnE(BN_bin2bn(reinterpret_cast<const unsigned char *>(e->data()), static_cast<int>(e->size()), nullptr));
    if (!bnN || !bnE)
        return nullptr;
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM *params = nullptr;
    EVP_PKEY *key = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // The chain stops at the first failure and leaves key null, so the cleanup below serves
    // success and failure alike.
    if (bld && ctx && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bnN.get()) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bnE.get()) &&
        (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr && EVP_PKEY_fromdata_init(ctx) > 0) {
        if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
            key = nullptr;
    }
    // These free functions accept null, so they may run whichever step failed.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    EVP_PKEY_CTX_free(ctx);
    // Keys below 2048 bits are not worth trusting for signatures.
    if (key && EVP_PKEY_get_bits(key) < 2048) {
        // key is still a raw pointer here and has to be freed by hand; the return hands ownership
        // to EvpPkeyPtr.
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return EvpPkeyPtr(key);
}

nlohmann::json rsaPublicJwk(EVP_PKEY *key, const std::string &kid)
{
    // Must start as null: OpenSSL then allocates the numbers, and the failure branch can free both
    // even if just one was filled.
    BIGNUM *n = nullptr;
    BIGNUM *e = nullptr;
    if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) ||
        !EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e)) {
        BN_free(n);
        BN_free(e);
        throw std::runtime_error("not an RSA key");
    }
    // Takes ownership before the encoding below, which may throw.
    BnPtr nPtr(n);
    BnPtr ePtr(e);
    return {{"kty", "RSA"},
            {"alg", "RS256"},
            {"use", "sig"},
            {"kid", kid},
            {"n", base64UrlEncode(bnToBytes(n))},
            {"e", base64UrlEncode(bnToBytes(e))}};
}

bool verifyRs256(EVP_PKEY *key, std::string_view signingInput, std::string_view signature)
{
    if (!key || signature.empty())
        return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Compared with 1 because OpenSSL may report errors as negative values, which would count as
    // true. RSA keys use PKCS #1 v1.5 padding by default, as RS256 requires.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char *>(signingInput.data()), signingInput.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

std::string signRs256(EVP_PKEY *key, std::string_view signingInput)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    std::string signature;
    // The call with a null buffer only asks for the signature's size, 256 bytes for a 2048-bit
    // key; the second call signs.
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(signingInput.data()),
                             signingInput.size()) == 1;
    if (ok) {
        signature.resize(length);
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &length,
                            reinterpret_cast<const unsigned char *>(signingInput.data()), signingInput.size()) == 1;
        // The second call sets length to the bytes actually written, so the string is cut to that.
        signature.resize(length);
    }
    // Freed before the throw, so a failure does not leak the context.
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("RS256 signing failed");
    return signature;
}

std::string makeJwt(EVP_PKEY *key, const std::string &kid, const nlohmann::json &payload)
{
    const nlohmann::json header = {{"alg", "RS256"}, {"kid", kid}, {"typ", "JWT"}};
    // Invalid UTF-8 in the payload is replaced instead of making dump throw. The encoded text is
    // what gets signed, so the same string must go into the token unchanged.
    const auto input = base64UrlEncode(header.dump()) + "." +
                       base64UrlEncode(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return input + "." + base64UrlEncode(signRs256(key, input));
}

} // namespace quorvi::server
