/*
 * Encrypts a push payload so that only the holder of the subscription's private key and secret can
 * read it. Each call makes a new key pair and salt, derives the content key and nonce from them,
 * and puts what the receiver needs to repeat the derivation in front of the sealed record.
 */
#include "WebPushSender.h"

#include "PhoneCrypto.h"

#include <QtEndian>

#include <openssl/evp.h>

#include <memory>

namespace palomet::fakes {

namespace {

QByteArray aes128GcmSeal(const QByteArray &key, const QByteArray &nonce,
                         const QByteArray &plaintext)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // The 16 extra bytes take the GCM tag, which can be read only after the final step and goes
    // right behind the ciphertext.
    QByteArray out(plaintext.size() + 16, Qt::Uninitialized);
    int length = 0;
    int total = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *n = reinterpret_cast<const unsigned char *>(nonce.constData());
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, k, n) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &length,
                          reinterpret_cast<const unsigned char *>(plaintext.constData()),
                          int(plaintext.size())) != 1)
        throw PhoneCryptoError("AES-128-GCM could not seal");
    total = length;
    if (EVP_EncryptFinal_ex(ctx.get(), o + total, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + total + length) != 1)
        throw PhoneCryptoError("AES-128-GCM could not seal");
    total += length;
    out.resize(total + 16);
    return out;
}

} // namespace

QByteArray encryptWebPush(const QByteArray &payload, const QByteArray &receiverPoint,
                          const QByteArray &authSecret)
{
    const phonecrypto::P256KeyPair sender;
    const QByteArray senderPoint = sender.publicPoint();
    const QByteArray ecdh = sender.sharedSecret(receiverPoint);
    const QByteArray salt = phonecrypto::randomBytes(16);
    // The lengths 14, 28 and 24 count the terminating NUL, which belongs to each info string. The
    // receiver's point must precede the sender's, or the keys differ.
    const QByteArray keyInfo = QByteArray("WebPush: info", 14) + receiverPoint + senderPoint;
    const QByteArray ikm = phonecrypto::hkdfSha256(ecdh, authSecret, keyInfo, 32);
    const QByteArray cek =
        phonecrypto::hkdfSha256(ikm, salt, QByteArray("Content-Encoding: aes128gcm", 28), 16);
    const QByteArray nonce =
        phonecrypto::hkdfSha256(ikm, salt, QByteArray("Content-Encoding: nonce", 24), 12);

    // With a 65-byte point the header is 16 + 4 + 1 + 65 = 86 bytes; a 100-byte payload adds 100 +
    // 1 + 16, giving 203.
    QByteArray body = salt;
    char size[4];
    qToBigEndian(quint32(4096), size);
    body.append(size, 4);
    body.append(char(senderPoint.size()));
    body.append(senderPoint);
    body.append(aes128GcmSeal(cek, nonce, payload + '\x02'));
    return body;
}

} // namespace palomet::fakes
