#pragma once

#include <QString>

// The key store items of the Web Push subscription: created by the application, read by the
// notification extension.
namespace palomet::webpushkeys {

inline QString service()
{
    return QStringLiteral("com.Corvane.PalometMessages.webpush");
}
// The 32-byte big-endian scalar of the P-256 key-agreement private key.
inline QString privateKeyAccount()
{
    return QStringLiteral("p256dh_private_key");
}
// The 16-byte authentication secret.
inline QString authSecretAccount()
{
    return QStringLiteral("auth_secret");
}

} // namespace palomet::webpushkeys
