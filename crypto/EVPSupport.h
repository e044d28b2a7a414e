#pragma once

// Internal plumbing over OpenSSL 3's EVP interface, shared by the helpers and their tests.
// Algorithms are fetched once per process (explicit fetching keeps the per-call cost of the
// small request payloads low) and are immutable, so any thread may use them.

#include <QByteArray>

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace palomet::evp {

struct CipherCtxDeleter
{
    void operator()(EVP_CIPHER_CTX *ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
struct MacCtxDeleter
{
    void operator()(EVP_MAC_CTX *ctx) const noexcept { EVP_MAC_CTX_free(ctx); }
};
struct PKeyDeleter
{
    void operator()(EVP_PKEY *key) const noexcept { EVP_PKEY_free(key); }
};
struct PKeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX *ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX *ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter>;
using PKey = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// The algorithms of the helpers, fetched on first use (thread-safe), null if unavailable.
struct Algorithms
{
    EVP_CIPHER *aes256Ctr = nullptr;
    EVP_CIPHER *aes256Gcm = nullptr;
    EVP_CIPHER *aes128Gcm = nullptr;
    EVP_MAC *hmac = nullptr;
    EVP_MD *sha256 = nullptr;
    EVP_KDF *hkdf = nullptr;
};
const Algorithms &algorithms();

// Reason code of the oldest queued OpenSSL error (-1 if none); clears the queue so that one
// failure's leftovers do not leak into the next call's report.
std::int32_t takeErrorStatus();

// AES-256-CTR over the whole 16-byte counter block (OpenSSL carries across all 128 bits).
// out may equal in. Throws CryptoError::encryptionFailed.
void aes256Ctr(const char *key32, const char *iv16, const char *in, std::size_t length, char *out);

// HMAC-SHA256 of data under key. Throws PlatformCryptoError.
void hmacSHA256(const char *key, std::size_t keyLength, const char *data, std::size_t length,
                unsigned char tag[32]);
QByteArray hmacSHA256(const QByteArray &key, const QByteArray &data);

// One AES-GCM key for many messages in one direction: the key schedule is set up once, each seal
// or open only sets its nonce. AES-256 by default; AES-128 for the Web Push content coding. Not
// for use by two threads at once.
class GcmContext
{
public:
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;
    enum class Direction { seal, open };
    enum class KeySize { aes128 = 16, aes256 = 32 };

    // key holds as many bytes as keySize says. Throws PlatformCryptoError.
    GcmContext(const char *key, Direction direction, KeySize keySize = KeySize::aes256);

    // Writes length ciphertext bytes to out and the tag to tag. Throws PlatformCryptoError.
    void seal(const char *nonce, const char *aad, std::size_t aadLength, const char *in,
              std::size_t length, char *out, char *tag);
    // Writes length plaintext bytes to out; returns false when the tag does not authenticate
    // (out then holds unauthenticated bytes that the caller must discard). Throws
    // PlatformCryptoError for other failures.
    bool open(const char *nonce, const char *aad, std::size_t aadLength, const char *in,
              std::size_t length, const char *tag, char *out);

private:
    CipherCtx m_ctx;
    Direction m_direction;
};

} // namespace palomet::evp
