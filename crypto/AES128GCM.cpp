/*
 * Seals and opens a single message with AES-128-GCM, each call building its own cipher context and
 * keeping no state between calls. Both directions check key and nonce sizes before the raw
 * pointers reach the context, which is not told their lengths. The caller must use a fresh nonce
 * for each message sealed under one key, since GCM loses its protection when a pair repeats.
 */
#include "AES128GCM.h"

#include "CryptoError.h"
#include "EVPSupport.h"
#include "PlatformCryptoError.h"

#include <openssl/crypto.h>

namespace palomet {

namespace {
using evp::GcmContext;

void checkKeyAndNonce(const QByteArray &key, const QByteArray &nonce)
{
    if (key.size() != AES128GCM::kKeySize || nonce.size() != AES128GCM::kNonceSize)
        throw CryptoError::invalidKeyLength();
}
} // namespace

QByteArray AES128GCM::seal(const QByteArray &key, const QByteArray &nonce,
                           const QByteArray &plaintext)
{
    checkKeyAndNonce(key, nonce);
    GcmContext gcm(key.constData(), GcmContext::Direction::seal, GcmContext::KeySize::aes128);
    QByteArray out(plaintext.size() + kTagSize, Qt::Uninitialized);
    gcm.seal(nonce.constData(), nullptr, 0, plaintext.constData(),
             static_cast<std::size_t>(plaintext.size()), out.data(), out.data() + plaintext.size());
    return out;
}

QByteArray AES128GCM::open(const QByteArray &key, const QByteArray &nonce, const QByteArray &sealed)
{
    checkKeyAndNonce(key, nonce);
    if (sealed.size() < kTagSize)
        throw CryptoError::inputTooShort();
    // Exactly 16 bytes give length 0: an empty message, whose tag is still checked.
    const qsizetype length = sealed.size() - kTagSize;
    GcmContext gcm(key.constData(), GcmContext::Direction::open, GcmContext::KeySize::aes128);
    QByteArray out(length, Qt::Uninitialized);
    if (!gcm.open(nonce.constData(), nullptr, 0, sealed.constData(),
                  static_cast<std::size_t>(length), sealed.constData() + length, out.data())) {
        // The buffer may already hold decrypted but unauthenticated bytes, so it is wiped before
        // it is freed.
        OPENSSL_cleanse(out.data(), static_cast<std::size_t>(out.size()));
        throw PlatformCryptoError::authenticationFailure();
    }
    return out;
}

} // namespace palomet
