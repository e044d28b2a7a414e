// The service's side of Web Push: a payload encrypted to a browser's subscription (the keys of
// RFC 8291, one "aes128gcm" record of RFC 8188), written on OpenSSL like the rest of the fake.
#pragma once

#include <QByteArray>

namespace palomet::fakes {

// The body to POST to the subscription's endpoint: salt, record size 4096, the sender's
// ephemeral public key as key identifier, then the sealed payload with its delimiter 0x02.
// `receiverPoint` is the subscription's 65-byte public key, `authSecret` its secret. Throws
// PhoneCryptoError for a key that is not a point on the curve.
QByteArray encryptWebPush(const QByteArray &payload, const QByteArray &receiverPoint,
                          const QByteArray &authSecret);

} // namespace palomet::fakes
