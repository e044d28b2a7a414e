#pragma once

#include <QByteArray>

namespace palomet {

// The media cipher: a file as header 00 <exponent> followed by AES-256-GCM chunks of
// nonce (12) || ciphertext || tag (16), 2^exponent bytes each (the last may be shorter).
// Each chunk's additional data binds it to its 0-based index and to whether it is the last,
// so chunks cannot be reordered, dropped or appended. The encryptor writes exponent 15:
// 32768-byte chunks holding 32740 plaintext bytes.
class AESGCMHelper
{
public:
    static constexpr qsizetype kKeySize = 32;
    static constexpr qsizetype kNonceSize = 12;
    static constexpr qsizetype kTagSize = 16;
    static constexpr qsizetype kChunkOverhead = kNonceSize + kTagSize;
    static constexpr quint8 kChunkSizeExponent = 15;
    static constexpr qsizetype kEncryptedChunkSize = qsizetype(1) << kChunkSizeExponent;
    static constexpr qsizetype kPlainChunkSize = kEncryptedChunkSize - kChunkOverhead;
    static constexpr qsizetype kHeaderSize = 2;

    // Throws CryptoError::invalidKeyLength unless key is exactly 32 bytes.
    explicit AESGCMHelper(QByteArray key);

    const QByteArray &key() const noexcept { return m_key; }

    // Throws CryptoError::randomGenerationFailed or PlatformCryptoError.
    QByteArray encryptData(const QByteArray &plaintext) const;
    // All or nothing. Throws CryptoError: inputTooShort for an input shorter than the 2-byte
    // header, invalidHeader for a format byte other than 0, chunkDecryptionFailed (wrapping
    // inputTooShort or PlatformCryptoError::authenticationFailure) for a chunk that does not
    // open.
    QByteArray decryptData(const QByteArray &encrypted) const;

    static QByteArray encrypt(const QByteArray &plaintext, const QByteArray &key);
    static QByteArray decrypt(const QByteArray &encrypted, const QByteArray &key);

private:
    QByteArray m_key;
};

} // namespace palomet
