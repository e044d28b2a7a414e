#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace palomet {

// HKDF (RFC 5869) with SHA-256. deriveKey always derives 32 bytes and never fails; derive gives
// any other output length.
class HKDFHelper
{
public:
    HKDFHelper() = delete;

    static constexpr qsizetype kOutputSize = 32;

    // An absent salt is the empty byte string (which HKDF treats like 32 zero bytes).
    static QByteArray deriveKey(const QByteArray &inputKeyMaterial,
                                const std::optional<QByteArray> &salt, const QByteArray &info);
    static QByteArray deriveKey(const QByteArray &inputKeyMaterial, const QByteArray &salt,
                                const QByteArray &info);
    // salt and info are used as their UTF-8 bytes.
    static QByteArray deriveKey(const QByteArray &inputKeyMaterial, const QString &salt,
                                const QString &info);
    // outputLength bytes, 1 to 8160 (255 hash lengths); an empty salt as for deriveKey. Throws
    // PlatformCryptoError::underlyingFailure for a length outside that range.
    static QByteArray derive(const QByteArray &inputKeyMaterial, const QByteArray &salt,
                             const QByteArray &info, qsizetype outputLength);
};

// The 32-byte HKDF salt with which the Google-account pairing derives its request keys. Its
// value is the phone side's and comes from the build's deployment settings; it is decoded once,
// on first use, even when several threads get there together.
const QByteArray &encryptionKeyInfo();

} // namespace palomet
