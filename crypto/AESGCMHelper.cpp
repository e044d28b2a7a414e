#include "AESGCMHelper.h"

#include "CryptoError.h"
#include "EVPSupport.h"
#include "PlatformCryptoError.h"
#include "SecureRandom.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace palomet {

namespace {
using evp::GcmContext;

// 01 for the last chunk, 00 otherwise, then the 0-based index as 4 bytes big-endian.
void makeAAD(unsigned char aad[5], bool last, std::uint32_t index)
{
    aad[0] = last ? 0x01 : 0x00;
    aad[1] = static_cast<unsigned char>(index >> 24);
    aad[2] = static_cast<unsigned char>(index >> 16);
    aad[3] = static_cast<unsigned char>(index >> 8);
    aad[4] = static_cast<unsigned char>(index);
}

// Opens one encrypted chunk into out (room for segment length - 28 bytes); returns the number of
// plaintext bytes. Throws the chunk's own error.
std::size_t openChunk(GcmContext &gcm, const char *segment, std::size_t length,
                      const unsigned char aad[5], char *out)
{
    if (length < static_cast<std::size_t>(AESGCMHelper::kChunkOverhead))
        throw CryptoError::inputTooShort();
    const std::size_t m = length - AESGCMHelper::kChunkOverhead;
    const char *nonce = segment;
    const char *ciphertext = segment + AESGCMHelper::kNonceSize;
    const char *tag = ciphertext + m;
    if (!gcm.open(nonce, reinterpret_cast<const char *>(aad), 5, ciphertext, m, tag, out)) {
        OPENSSL_cleanse(out, m);
        throw PlatformCryptoError::authenticationFailure();
    }
    return m;
}
} // namespace

AESGCMHelper::AESGCMHelper(QByteArray key) : m_key(std::move(key))
{
    if (m_key.size() != kKeySize)
        throw CryptoError::invalidKeyLength();
}

QByteArray AESGCMHelper::encryptData(const QByteArray &plaintext) const
{
    const qsizetype n = plaintext.size();
    const qsizetype chunks = (n + kPlainChunkSize - 1) / kPlainChunkSize;
    // The chunk index is 32 bits wide; a larger input (over 140 TB) would repeat indices.
    if (chunks - 1 > qsizetype(std::numeric_limits<std::uint32_t>::max()))
        throw CryptoError::encryptionFailed(-1);

    QByteArray out(kHeaderSize + n + chunks * kChunkOverhead, Qt::Uninitialized);
    char *cursor = out.data();
    *cursor++ = 0x00;
    *cursor++ = static_cast<char>(kChunkSizeExponent);

    GcmContext gcm(m_key.constData(), GcmContext::Direction::seal);
    const char *in = plaintext.constData();
    std::uint32_t index = 0;
    for (qsizetype offset = 0; offset < n; ++index) {
        const qsizetype end = offset + std::min(kPlainChunkSize, n - offset);
        const auto m = static_cast<std::size_t>(end - offset);
        unsigned char aad[5];
        makeAAD(aad, end >= n, index);
        char *nonce = cursor;
        fillSecureRandom(nonce, kNonceSize);
        char *ciphertext = nonce + kNonceSize;
        gcm.seal(nonce, reinterpret_cast<const char *>(aad), 5, in + offset, m, ciphertext,
                 ciphertext + m);
        cursor = ciphertext + m + kTagSize;
        offset = end;
    }
    return out;
}

QByteArray AESGCMHelper::decryptData(const QByteArray &encrypted) const
{
    // An input without a whole header is no media file; handing it back as if it were the
    // plaintext would report a failed download as a success.
    if (encrypted.size() < kHeaderSize)
        throw CryptoError::inputTooShort();
    if (static_cast<unsigned char>(encrypted[0]) != 0x00)
        throw CryptoError::invalidHeader();

    // 2^exponent without undefined behaviour: exponents of 64 and more read as 0, exactly what
    // the format gives for them; such a chunk size fails on the first chunk like any chunk too
    // short to hold a nonce and tag.
    const unsigned exponent = static_cast<unsigned char>(encrypted[1]);
    const std::uint64_t chunkSize = exponent < 64 ? (std::uint64_t(1) << exponent) : 0;

    const char *body = encrypted.constData() + kHeaderSize;
    const auto count = static_cast<std::uint64_t>(encrypted.size() - kHeaderSize);
    QByteArray out(static_cast<qsizetype>(count), Qt::Uninitialized);
    if (count == 0)
        return out;

    GcmContext gcm(m_key.constData(), GcmContext::Direction::open);
    std::uint64_t offset = 0;
    std::uint64_t written = 0;
    std::int64_t index = 0;
    while (offset < count) {
        const std::uint64_t end = offset + std::min(chunkSize, count - offset);
        unsigned char aad[5];
        makeAAD(aad, end >= count, static_cast<std::uint32_t>(index));
        try {
            // A chunk index past 32 bits would repeat an earlier chunk's additional data.
            if (index > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
                throw CryptoError::invalidHeader();
            written += openChunk(gcm, body + offset, end - offset, aad, out.data() + written);
        } catch (...) {
            OPENSSL_cleanse(out.data(), written);
            throw CryptoError::chunkDecryptionFailed(index, std::current_exception());
        }
        offset = end;
        ++index;
    }
    out.truncate(static_cast<qsizetype>(written));
    return out;
}

QByteArray AESGCMHelper::encrypt(const QByteArray &plaintext, const QByteArray &key)
{
    return AESGCMHelper(key).encryptData(plaintext);
}

QByteArray AESGCMHelper::decrypt(const QByteArray &encrypted, const QByteArray &key)
{
    return AESGCMHelper(key).decryptData(encrypted);
}

} // namespace palomet
