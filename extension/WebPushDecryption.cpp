#include "WebPushDecryption.h"

#include "WebPushError.h"

#include "AES128GCM.h"
#include "HKDFHelper.h"
#include "P256PublicKey.h"
#include "PlatformCryptoError.h"

#include "KeyStore.h"
#include "WebPushKeyItems.h"

#include <openssl/crypto.h>

#include <optional>

namespace palomet::extension {

namespace {

constexpr qsizetype kSaltSize = 16;
constexpr qsizetype kHeaderSize = 21; // salt, record size (4), idlen (1)
// The tag and the padding delimiter: the smallest record that can carry a payload (an empty
// one).
constexpr qsizetype kMinRecordSize = AES128GCM::kTagSize + 1;

// Wipes a derived secret when it goes out of scope, whatever way the function is left.
struct Wiped
{
    QByteArray bytes;
    ~Wiped() { OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size())); }
};

QByteArray nulTerminated(const char *text)
{
    return QByteArray(text, qstrlen(text) + 1);
}

} // namespace

QCoro::Task<QByteArray> readSharedKeychainItem(KeyStore &store, QString account)
{
    const KeyStoreRead read = co_await store.read(webpushkeys::service(), account);
    if (!read.isFound())
        throw WebPushError::keychainReadFailed(account, read.status);
    co_return read.data;
}

QCoro::Task<WebPushKeys> readWebPushKeys(KeyStore &store)
{
    // Plain statements around each co_await: GCC 12 mishandles temporaries of a co_await inside
    // a braced initializer.
    QByteArray raw = co_await readSharedKeychainItem(store, webpushkeys::privateKeyAccount());
    std::optional<P256PrivateKey> privateKey;
    try {
        privateKey.emplace(P256PrivateKey::fromRawRepresentation(raw));
    } catch (...) {
        OPENSSL_cleanse(raw.data(), static_cast<std::size_t>(raw.size()));
        throw;
    }
    OPENSSL_cleanse(raw.data(), static_cast<std::size_t>(raw.size()));
    QByteArray authSecret =
        co_await readSharedKeychainItem(store, webpushkeys::authSecretAccount());
    WebPushKeys keys{std::move(*privateKey), std::move(authSecret)};
    co_return keys;
}

QByteArray decryptWebPushPayload(const QByteArray &body, const WebPushKeys &keys)
{
    if (body.size() < kHeaderSize)
        throw WebPushError::payloadTooShort(body.size());
    const QByteArray salt = body.left(kSaltSize);
    const qsizetype idLength = static_cast<unsigned char>(body[20]);
    if (body.size() < kHeaderSize + idLength)
        throw WebPushError::payloadTooShort(body.size());
    const QByteArray keyId = body.mid(kHeaderSize, idLength);
    const QByteArray record = body.mid(kHeaderSize + idLength);
    if (record.size() < kMinRecordSize)
        throw WebPushError::payloadTooShort(record.size());

    P256PublicKey senderKey = [&] {
        try {
            return P256PublicKey::fromX963Representation(keyId);
        } catch (const PlatformCryptoError &) {
            throw WebPushError::invalidSenderKey();
        }
    }();

    Wiped ecdhSecret{keys.privateKey.sharedSecretFromKeyAgreement(senderKey)};
    const QByteArray keyInfo = nulTerminated("WebPush: info") +
                               keys.privateKey.publicKey().x963Representation() +
                               senderKey.x963Representation();
    Wiped ikm{HKDFHelper::derive(ecdhSecret.bytes, keys.authSecret, keyInfo, 32)};
    Wiped cek{HKDFHelper::derive(ikm.bytes, salt, nulTerminated("Content-Encoding: aes128gcm"),
                                 AES128GCM::kKeySize)};
    // The one and only record has sequence number 0, so the nonce is used as derived.
    const QByteArray nonce = HKDFHelper::derive(
        ikm.bytes, salt, nulTerminated("Content-Encoding: nonce"), AES128GCM::kNonceSize);
    QByteArray plaintext = AES128GCM::open(cek.bytes, nonce, record);

    // RFC 8188 padding: trailing zeros, then the delimiter 0x02 (last record) or 0x01.
    qsizetype end = plaintext.size();
    while (end > 0 && plaintext[end - 1] == '\0')
        --end;
    if (end == 0 || (plaintext[end - 1] != '\x01' && plaintext[end - 1] != '\x02'))
        throw WebPushError::invalidPadding();
    plaintext.truncate(end - 1);
    return plaintext;
}

} // namespace palomet::extension
