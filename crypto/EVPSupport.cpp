/*
 * Runs AES-256-CTR, HMAC-SHA256 and AES-GCM through OpenSSL's EVP calls, using one process-wide
 * set of fetched algorithms. Each operation takes its algorithm from that set, feeds the input in
 * slices that fit an int, and turns a failure into an exception carrying the reason code taken
 * from the thread's error queue. CTR and HMAC build a context for each call, while a GcmContext
 * keeps one keyed context that each message re-arms with its own nonce. A GCM tag mismatch is the
 * one failure reported by return value, so that callers can tell forged or damaged data from a
 * broken library call.
 */
#include "EVPSupport.h"

#include "CryptoError.h"
#include "PlatformCryptoError.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <climits>

namespace palomet::evp {

namespace {
// Owns the fetched handles: the destructor gives back one reference per fetch. Copying is deleted
// because a second owner would free the same handles again.
struct FetchedAlgorithms : Algorithms
{
    FetchedAlgorithms()
    {
        aes256Ctr = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
        aes256Gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        aes128Gcm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
        hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
        hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
        // A failed fetch leaves its pointer null and an entry in the error queue. The null is what
        // later calls test, so the entry is dropped here and cannot be mistaken for the cause of
        // some later failure.
        ERR_clear_error();
    }
    ~FetchedAlgorithms()
    {
        EVP_CIPHER_free(aes256Ctr);
        EVP_CIPHER_free(aes256Gcm);
        EVP_CIPHER_free(aes128Gcm);
        EVP_MAC_free(hmac);
        EVP_MD_free(sha256);
        EVP_KDF_free(hkdf);
    }
    FetchedAlgorithms(const FetchedAlgorithms &) = delete;
    FetchedAlgorithms &operator=(const FetchedAlgorithms &) = delete;
};

// EVP update calls take int lengths; longer inputs go through in slices of this size.
constexpr std::size_t kMaxSlice = std::size_t(1) << 30;

const unsigned char *bytes(const char *p)
{
    return reinterpret_cast<const unsigned char *>(p);
}
unsigned char *bytes(char *p)
{
    return reinterpret_cast<unsigned char *>(p);
}
} // namespace

const Algorithms &algorithms()
{
    // A function-local static is built once even when several threads arrive together, and if its
    // constructor were to throw, the next call would try again.
    static const FetchedAlgorithms fetched;
    return fetched;
}

std::int32_t takeErrorStatus()
{
    // ERR_get_error removes the oldest entry, which is usually nearest the root cause; the rest
    // are consequences and are cleared. Call this before any other OpenSSL call that could queue
    // errors of its own.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return -1;
    return static_cast<std::int32_t>(ERR_GET_REASON(code));
}

void aes256Ctr(const char *key32, const char *iv16, const char *in, std::size_t length, char *out)
{
    if (length == 0)
        return;
    const EVP_CIPHER *cipher = algorithms().aes256Ctr;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx ||
        EVP_EncryptInit_ex2(ctx.get(), cipher, bytes(key32), bytes(iv16), nullptr) != 1)
        throw CryptoError::encryptionFailed(takeErrorStatus());
    std::size_t done = 0;
    while (done < length) {
        // A slice of 2^30 bytes fits an int and is a multiple of the 16-byte block. The context
        // carries the counter from one slice to the next, so the split does not show in the
        // output: an input of 2^31 + 5 bytes goes through as 2^30, 2^30 and 5.
        const std::size_t slice = std::min(kMaxSlice, length - done);
        int written = 0;
        // CTR is a stream mode, so every update returns as many bytes as it was given and nothing
        // is held back for a final call. Any other count is treated as a failure.
        if (EVP_EncryptUpdate(ctx.get(), bytes(out + done), &written, bytes(in + done),
                              static_cast<int>(slice)) != 1 ||
            static_cast<std::size_t>(written) != slice)
            throw CryptoError::encryptionFailed(takeErrorStatus());
        done += slice;
    }
}

void hmacSHA256(const char *key, std::size_t keyLength, const char *data, std::size_t length,
                unsigned char tag[32])
{
    EVP_MAC *mac = algorithms().hmac;
    MacCtx ctx(mac ? EVP_MAC_CTX_new(mac) : nullptr);
    // The parameter constructor takes a non-const char pointer, hence the local array. The length
    // 0 passed with it tells OpenSSL to measure the string itself.
    char digestName[] = "SHA2-256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is legal HMAC; OpenSSL wants a non-null pointer for it.
    static const unsigned char emptyKey[1] = {0};
    const unsigned char *keyBytes = keyLength ? bytes(key) : emptyKey;
    if (!ctx || EVP_MAC_init(ctx.get(), keyBytes, keyLength, params) != 1)
        throw PlatformCryptoError::underlyingFailure(takeErrorStatus());
    std::size_t done = 0;
    while (done < length) {
        const std::size_t slice = std::min(kMaxSlice, length - done);
        if (EVP_MAC_update(ctx.get(), bytes(data + done), slice) != 1)
            throw PlatformCryptoError::underlyingFailure(takeErrorStatus());
        done += slice;
    }
    std::size_t tagLength = 0;
    // The 32 is the room in tag; the length reported back must match it exactly, so a shorter MAC
    // is never passed off as a full tag.
    if (EVP_MAC_final(ctx.get(), tag, &tagLength, 32) != 1 || tagLength != 32)
        throw PlatformCryptoError::underlyingFailure(takeErrorStatus());
}

QByteArray hmacSHA256(const QByteArray &key, const QByteArray &data)
{
    QByteArray tag(32, Qt::Uninitialized);
    hmacSHA256(key.constData(), static_cast<std::size_t>(key.size()), data.constData(),
               static_cast<std::size_t>(data.size()), bytes(tag.data()));
    return tag;
}

GcmContext::GcmContext(const char *key, Direction direction, KeySize keySize)
    : m_ctx(EVP_CIPHER_CTX_new()), m_direction(direction)
{
    const EVP_CIPHER *cipher =
        keySize == KeySize::aes128 ? algorithms().aes128Gcm : algorithms().aes256Gcm;
    // Only the cipher and key are set here. The nonce stays null until seal or open supplies one
    // for each message.
    const int ok = direction == Direction::seal
                       ? EVP_EncryptInit_ex2(m_ctx.get(), cipher, bytes(key), nullptr, nullptr)
                       : EVP_DecryptInit_ex2(m_ctx.get(), cipher, bytes(key), nullptr, nullptr);
    if (!cipher || !m_ctx || ok != 1)
        throw PlatformCryptoError::underlyingFailure(takeErrorStatus());
}

// The same nonce must never be used for two messages under one key, because GCM then loses both
// secrecy and authenticity. Nothing here tracks nonces, so that duty lies with the caller. An
// empty input skips the loop and yields a tag over the additional data alone.
void GcmContext::seal(const char *nonce, const char *aad, std::size_t aadLength, const char *in,
                      std::size_t length, char *out, char *tag)
{
    EVP_CIPHER_CTX *ctx = m_ctx.get();
    int written = 0;
    // Each step runs only if the ones before it succeeded. Null cipher and key arguments keep the
    // key schedule and restart the message with the new nonce. A null output pointer marks the
    // bytes as additional data, which must all be given before the first payload byte; they go in
    // one call, so more than INT_MAX bytes is refused.
    bool ok = m_direction == Direction::seal &&
              EVP_EncryptInit_ex2(ctx, nullptr, nullptr, bytes(nonce), nullptr) == 1 &&
              aadLength <= INT_MAX &&
              (aadLength == 0 || EVP_EncryptUpdate(ctx, nullptr, &written, bytes(aad),
                                                   static_cast<int>(aadLength)) == 1);
    for (std::size_t done = 0; ok && done < length;) {
        const std::size_t slice = std::min(kMaxSlice, length - done);
        ok = EVP_EncryptUpdate(ctx, bytes(out + done), &written, bytes(in + done),
                               static_cast<int>(slice)) == 1 &&
             static_cast<std::size_t>(written) == slice;
        done += slice;
    }
    // GCM has no padding, so the final call writes nothing to this buffer. It must still run
    // before the tag is read, since it is what completes the tag.
    unsigned char finalBlock[16];
    ok = ok && EVP_EncryptFinal_ex(ctx, finalBlock, &written) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, tag) == 1;
    if (!ok)
        throw PlatformCryptoError::underlyingFailure(takeErrorStatus());
}

bool GcmContext::open(const char *nonce, const char *aad, std::size_t aadLength, const char *in,
                      std::size_t length, const char *tag, char *out)
{
    EVP_CIPHER_CTX *ctx = m_ctx.get();
    int written = 0;
    bool ok = m_direction == Direction::open &&
              EVP_DecryptInit_ex2(ctx, nullptr, nullptr, bytes(nonce), nullptr) == 1 &&
              aadLength <= INT_MAX &&
              (aadLength == 0 || EVP_DecryptUpdate(ctx, nullptr, &written, bytes(aad),
                                                   static_cast<int>(aadLength)) == 1);
    // Plaintext reaches out before the tag has been checked, which is why a false result obliges
    // the caller to throw those bytes away.
    for (std::size_t done = 0; ok && done < length;) {
        const std::size_t slice = std::min(kMaxSlice, length - done);
        ok = EVP_DecryptUpdate(ctx, bytes(out + done), &written, bytes(in + done),
                               static_cast<int>(slice)) == 1 &&
             static_cast<std::size_t>(written) == slice;
        done += slice;
    }
    // The tag buffer is only read by OpenSSL; the ctrl interface is not const-correct.
    ok = ok &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, const_cast<char *>(tag)) == 1;
    // Failures up to this point are setup or library errors and throw. Only the final call below
    // compares the tag, so only its failure becomes false.
    if (!ok)
        throw PlatformCryptoError::underlyingFailure(takeErrorStatus());
    unsigned char finalBlock[16];
    if (EVP_DecryptFinal_ex(ctx, finalBlock, &written) != 1) {
        // A mismatch is an expected outcome, so its queue entries are removed rather than left for
        // the next takeErrorStatus.
        ERR_clear_error();
        return false;
    }
    return true;
}

} // namespace palomet::evp
