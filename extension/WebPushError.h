#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace palomet::extension {

// Why a Web Push body could not be decrypted, by the extension's own checks. Failures of the
// cryptography itself (an unusable private key, a record that does not authenticate) arrive as
// the crypto helpers' PlatformCryptoError instead.
class WebPushError : public std::runtime_error
{
public:
    enum class Kind {
        payloadTooShort,
        keychainReadFailed,
        invalidSenderKey,
        invalidPadding,
    };

    static WebPushError payloadTooShort(qsizetype byteCount);
    // status: the key store's numeric status of the failed read (1: no such item).
    static WebPushError keychainReadFailed(const QString &account, std::int32_t status);
    static WebPushError invalidSenderKey();
    static WebPushError invalidPadding();

    Kind kind() const noexcept { return m_kind; }
    qsizetype byteCount() const noexcept { return m_byteCount; }
    const QString &account() const noexcept { return m_account; }
    std::int32_t status() const noexcept { return m_status; }

private:
    WebPushError(Kind kind, const QString &description);

    Kind m_kind;
    qsizetype m_byteCount = 0;
    QString m_account;
    std::int32_t m_status = 0;
};

} // namespace palomet::extension
