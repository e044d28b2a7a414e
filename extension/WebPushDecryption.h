#pragma once

#include "P256PrivateKey.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace palomet {
class KeyStore;
}

namespace palomet::extension {

// The two secrets of this desktop's Web Push subscription, as the application stored them.
struct WebPushKeys
{
    P256PrivateKey privateKey;
    QByteArray authSecret;
};

// One item of the subscription's key store service. Throws WebPushError::keychainReadFailed with
// the store's status when the item cannot be read or does not exist.
QCoro::Task<QByteArray> readSharedKeychainItem(KeyStore &store, QString account);

// Reads the private key, builds it (PlatformCryptoError::invalidKey passes up), then reads the
// authentication secret. Both reads come before any body is looked at.
QCoro::Task<WebPushKeys> readWebPushKeys(KeyStore &store);

// Decrypts an "aes128gcm" Web Push body (RFC 8188 header and one record, keys per RFC 8291) and
// returns the payload without its padding. Throws WebPushError (payloadTooShort,
// invalidSenderKey, invalidPadding) or PlatformCryptoError (authenticationFailure for a record
// that does not open). The header's record size is never consulted.
QByteArray decryptWebPushPayload(const QByteArray &body, const WebPushKeys &keys);

} // namespace palomet::extension
