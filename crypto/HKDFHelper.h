#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace palomet {

// HKDF (RFC 5869) with SHA-256, always deriving 32 bytes. Never fails.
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
};

// The 32-byte HKDF salt with which the Google-account pairing derives its request keys. Its
// value is the phone side's and comes from the build's deployment settings; it is decoded once,
// on first use, even when several threads get there together.
const QByteArray &encryptionKeyInfo();

} // namespace palomet
