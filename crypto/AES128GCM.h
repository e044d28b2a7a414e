#pragma once

#include <QByteArray>

namespace palomet {

// AES-128-GCM over one whole message with a caller-given nonce and no additional data: the
// record cipher of the "aes128gcm" content coding (RFC 8188) that Web Push payloads use.
class AES128GCM
{
public:
    AES128GCM() = delete;

    static constexpr qsizetype kKeySize = 16;
    static constexpr qsizetype kNonceSize = 12;
    static constexpr qsizetype kTagSize = 16;

    // ciphertext || tag (16). Throws CryptoError::invalidKeyLength for a key that is not 16
    // bytes or a nonce that is not 12, PlatformCryptoError when the library refuses.
    static QByteArray seal(const QByteArray &key, const QByteArray &nonce,
                           const QByteArray &plaintext);
    // Opens ciphertext || tag. Throws CryptoError::invalidKeyLength as seal does,
    // CryptoError::inputTooShort for fewer than 16 bytes, and
    // PlatformCryptoError::authenticationFailure when the tag does not authenticate (no plaintext
    // leaves the function then).
    static QByteArray open(const QByteArray &key, const QByteArray &nonce,
                           const QByteArray &sealed);
};

} // namespace palomet
