/*
 * Encrypts with AES-256 in counter mode and authenticates the result with HMAC-SHA256, using two
 * separate keys. Sealing encrypts first and then computes the tag over ciphertext and IV; opening
 * checks that tag before it decrypts. Keys come from the random source, from the caller or from
 * base64 text, and the last two ways share one length check in the constructor.
 */
#include "AESCTRHelper.h"

#include "Base64.h"
#include "CryptoError.h"
#include "DataCorruptedError.h"
#include "EVPSupport.h"
#include "SecureRandom.h"

#include <openssl/crypto.h>

namespace palomet {

AESCTRHelper::AESCTRHelper() : m_aesKey(generateKey(kKeySize)), m_hmacKey(generateKey(kKeySize)) {}

AESCTRHelper::AESCTRHelper(QByteArray aesKey, QByteArray hmacKey)
    : m_aesKey(std::move(aesKey)), m_hmacKey(std::move(hmacKey))
{
    if (m_aesKey.size() != kKeySize || m_hmacKey.size() != kKeySize)
        throw CryptoError::invalidKeyLength();
}

QByteArray AESCTRHelper::encrypt(const QByteArray &plaintext) const
{
    const auto n = static_cast<std::size_t>(plaintext.size());
    // For 10 plaintext bytes this is 58: ciphertext in 0 to 9, IV in 10 to 25, tag in 26 to 57.
    QByteArray sealed(plaintext.size() + kOverhead, Qt::Uninitialized);
    char *out = sealed.data();
    char *iv = out + n;
    fillSecureRandom(iv, kIVSize);
    evp::aes256Ctr(m_aesKey.constData(), iv, plaintext.constData(), n, out);
    // Must come after the IV and ciphertext are in place, as it reads both from the output buffer.
    evp::hmacSHA256(m_hmacKey.constData(), kKeySize, out, n + kIVSize,
                    reinterpret_cast<unsigned char *>(iv + kIVSize));
    return sealed;
}

QByteArray AESCTRHelper::decrypt(const QByteArray &sealed) const
{
    if (sealed.size() < kOverhead)
        throw CryptoError::inputTooShort();
    const auto bodyLength = static_cast<std::size_t>(sealed.size() - kTagSize);
    const auto *received = reinterpret_cast<const unsigned char *>(sealed.constData()) + bodyLength;
    unsigned char expected[kTagSize];
    evp::hmacSHA256(m_hmacKey.constData(), kKeySize, sealed.constData(), bodyLength, expected);
    // CRYPTO_memcmp looks at every byte pair before deciding, so the time taken does not tell
    // an attacker how many leading tag bytes were right.
    if (CRYPTO_memcmp(expected, received, kTagSize) != 0)
        throw CryptoError::hmacMismatch();

    // Cannot wrap below zero: the size check above leaves at least 16 bytes in bodyLength.
    const std::size_t n = bodyLength - kIVSize;
    QByteArray plaintext(static_cast<qsizetype>(n), Qt::Uninitialized);
    evp::aes256Ctr(m_aesKey.constData(), sealed.constData() + n, sealed.constData(), n,
                   plaintext.data());
    return plaintext;
}

AESCTRHelper AESCTRHelper::fromBase64Members(const std::string &aesKey, const std::string &hmacKey)
{
    auto aes = base64::decodeStandard(aesKey);
    if (!aes)
        throw DataCorruptedError("Encountered Data is not valid Base64.", "aes_key");
    auto hmac = base64::decodeStandard(hmacKey);
    if (!hmac)
        throw DataCorruptedError("Encountered Data is not valid Base64.", "hmac_key");
    // Valid base64 of the wrong length gets this far and is rejected by the constructor.
    return AESCTRHelper(std::move(*aes), std::move(*hmac));
}

} // namespace palomet
