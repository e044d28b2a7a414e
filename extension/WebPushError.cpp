/*
 * Builds each Web Push error in a named factory that pairs a kind with its message. Details such
 * as the byte count or status are set afterwards, so they stay 0 or empty for the other kinds.
 */
#include "WebPushError.h"

namespace palomet::extension {

WebPushError::WebPushError(Kind kind, const QString &description)
    : std::runtime_error(description.toStdString()), m_kind(kind)
{}

WebPushError WebPushError::payloadTooShort(qsizetype byteCount)
{
    WebPushError e(Kind::payloadTooShort,
                   QStringLiteral("Web Push payload too short (%1 bytes).").arg(byteCount));
    // The size of the part that was checked: a 10-byte record behind an 86-byte header reports 10,
    // not 96.
    e.m_byteCount = byteCount;
    return e;
}

WebPushError WebPushError::keychainReadFailed(const QString &account, std::int32_t status)
{
    // The keys live in the desktop's Secret Service keyring, where the application put them.
    WebPushError e(Kind::keychainReadFailed,
                   QStringLiteral("Keyring read failed for '%1' (status %2). Ensure the Secret "
                                  "Service keyring is unlocked and Palomet has subscribed to "
                                  "Web Push.")
                       .arg(account)
                       .arg(status));
    e.m_account = account;
    e.m_status = status;
    return e;
}

// Replaces the PlatformCryptoError from parsing the body's key id, so a bad sender key stays
// distinct from an unusable private key.
WebPushError WebPushError::invalidSenderKey()
{
    return WebPushError(Kind::invalidSenderKey,
                        QStringLiteral("Could not parse sender's ephemeral public key."));
}

// Raised only after the record has opened: the plaintext is empty, all zeros, or its last non-zero
// byte is neither 1 nor 2.
WebPushError WebPushError::invalidPadding()
{
    return WebPushError(Kind::invalidPadding,
                        QStringLiteral("Decrypted payload has invalid RFC 8188 padding."));
}

} // namespace palomet::extension
