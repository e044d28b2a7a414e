#pragma once

#include "AuthDataSerialized.h"
#include "PushKeys.h"

#include "AESCTRHelper.h"
#include "JWK.h"
#include "authentication.pb.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace palomet {

// The credentials of one paired session: request cipher keys, the refresh key pair, device
// records, the service token with its expiry and time to live, identifiers, the Google account
// cookies, the web encryption key and the Web Push subscription.
//
// Shared by reference (std::shared_ptr) between the client facade, the HTTP client, the
// realtime channel and the media handler, all on the one Qt thread: every call here is one
// uninterrupted visit, and interleaving happens only at their co_await points.
class AuthData
{
public:
    using Serialized = AuthDataSerialized;
    using Cookies = AuthDataSerialized::Cookies;

    // Time to live used when the service grants a token without one: 24 hours.
    static constexpr std::int64_t defaultTokenTTLMicros = 86'400'000'000;
    // A token is refreshed once less than this much of its life is left.
    static constexpr std::int64_t tokenRefreshMarginSeconds = 3600;
    // ... but not again within this time of its last update, whatever lifetime the service
    // gave it.
    static constexpr std::int64_t minimumRefreshIntervalSeconds = 60;

    // New credentials: random request keys, a new refresh key pair, a fresh session
    // identifier, no cookies, every optional property absent.
    AuthData();
    AuthData(AESCTRHelper requestCrypto, JWK refreshKey,
             std::optional<authentication::Device> browser,
             std::optional<authentication::Device> mobile,
             std::optional<QByteArray> tachyonAuthToken, std::optional<QDateTime> tachyonExpiry,
             std::optional<std::int64_t> tachyonTTL, QUuid sessionID,
             std::optional<QUuid> destRegID, std::optional<QUuid> pairingID, Cookies cookies,
             std::optional<QByteArray> webEncryptionKey, std::optional<PushKeys> pushKeys);

    const AESCTRHelper &requestCrypto() const { return m_requestCrypto; }
    void setRequestCrypto(AESCTRHelper value) { m_requestCrypto = std::move(value); }
    const JWK &refreshKey() const { return m_refreshKey; }
    void setRefreshKey(JWK value) { m_refreshKey = std::move(value); }
    const std::optional<authentication::Device> &browser() const { return m_browser; }
    void setBrowser(std::optional<authentication::Device> value) { m_browser = std::move(value); }
    const std::optional<authentication::Device> &mobile() const { return m_mobile; }
    void setMobile(std::optional<authentication::Device> value) { m_mobile = std::move(value); }
    const std::optional<QByteArray> &tachyonAuthToken() const { return m_tachyonAuthToken; }
    void setTachyonAuthToken(std::optional<QByteArray> value)
    {
        m_tachyonAuthToken = std::move(value);
    }
    const std::optional<QDateTime> &tachyonExpiry() const { return m_tachyonExpiry; }
    void setTachyonExpiry(std::optional<QDateTime> value);
    std::optional<std::int64_t> tachyonTTL() const { return m_tachyonTTL; }
    void setTachyonTTL(std::optional<std::int64_t> value) { m_tachyonTTL = value; }
    const QUuid &sessionID() const { return m_sessionID; }
    void setSessionID(const QUuid &value) { m_sessionID = value; }
    const std::optional<QUuid> &destRegID() const { return m_destRegID; }
    void setDestRegID(std::optional<QUuid> value) { m_destRegID = value; }
    const std::optional<QUuid> &pairingID() const { return m_pairingID; }
    void setPairingID(std::optional<QUuid> value) { m_pairingID = value; }
    const Cookies &cookies() const { return m_cookies; }
    // Replaces the cookies as a whole: names not in `cookies` are gone.
    void setCookies(Cookies cookies) { m_cookies = std::move(cookies); }
    const std::optional<QByteArray> &webEncryptionKey() const { return m_webEncryptionKey; }
    void setWebEncryptionKey(std::optional<QByteArray> value)
    {
        m_webEncryptionKey = std::move(value);
    }
    const std::optional<PushKeys> &pushKeys() const { return m_pushKeys; }
    void setPushKeys(std::optional<PushKeys> value) { m_pushKeys = std::move(value); }

    // Paired through a Google account: destRegID is present.
    bool isGoogleAccount() const { return m_destRegID.has_value(); }
    bool hasCookies() const { return !m_cookies.isEmpty(); }
    // The Messaging variants on the Google host serve every session but a Google-account one
    // without cookies.
    bool shouldUseGoogleHost() const { return !m_destRegID.has_value() || hasCookies(); }
    // "GDitto" for a Google-account session, else empty.
    QString authNetwork() const;

    // Adds the cookie or replaces its value.
    void setCookie(const QString &name, const QString &value);
    // Drops a cookie that the server expired or deleted.
    void removeCookie(const QString &name);

    // True without an expiry, or when `now` is at or after the expiry less 3600 s and at least
    // 60 s after the token's last update in this process (a token whose lifetime lies within the
    // margin is not refreshed over and over).
    bool needsTokenRefresh(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
    // Stores the token, its time to live (0, or less, stands for 24 hours) and the expiry `now`
    // plus that time. Any 64-bit time to live is accepted: the expiry saturates at the range of
    // dates the credentials file can hold (years 1 to 9999).
    void updateToken(const QByteArray &token, std::int64_t ttlMicros,
                     const QDateTime &now = QDateTime::currentDateTimeUtc());

    // Replaces the request cipher by one made from the two keys. Throws
    // CryptoError::invalidKeyLength (and keeps the old cipher) unless both are 32 bytes.
    void updateRequestCrypto(const QByteArray &aesKey, const QByteArray &hmacKey);

    // One consistent copy of every property, for the credentials file.
    Serialized serialized() const;
    // Credentials rebuilt from their file form; a device record exists exactly when its user
    // identifier does. Nothing is generated.
    static AuthData fromSerialized(const Serialized &serialized);

    // The names under which the realtime channel and the client facade know these operations.
    bool hasRequiredCookies() const { return shouldUseGoogleHost(); }
    bool isGaiaPaired() const { return isGoogleAccount(); }
    void updateTachyon(const QByteArray &token, std::int64_t ttlMicros,
                       const QDateTime &now = QDateTime::currentDateTimeUtc())
    {
        updateToken(token, ttlMicros, now);
    }

    // The range of expiry dates that can be stored and written.
    static QDateTime earliestExpiry();
    static QDateTime latestExpiry();

private:
    AESCTRHelper m_requestCrypto;
    JWK m_refreshKey;
    std::optional<authentication::Device> m_browser;
    std::optional<authentication::Device> m_mobile;
    std::optional<QByteArray> m_tachyonAuthToken;
    std::optional<QDateTime> m_tachyonExpiry;
    std::optional<std::int64_t> m_tachyonTTL;
    QUuid m_sessionID;
    std::optional<QUuid> m_destRegID;
    std::optional<QUuid> m_pairingID;
    Cookies m_cookies;
    std::optional<QByteArray> m_webEncryptionKey;
    std::optional<PushKeys> m_pushKeys;
    // Set by updateToken, not kept in the file: no automatic refresh before this time.
    std::optional<QDateTime> m_refreshNotBefore;
};

} // namespace palomet
