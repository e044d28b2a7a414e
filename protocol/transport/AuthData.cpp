/*
 * Holds a client's credentials and decides when its token is due for renewal. A token arrives
 * through updateToken(), which derives the expiry from the lifetime and opens a period in which
 * needsTokenRefresh() answers no; setTachyonExpiry() ends that period and goes by the given date
 * alone. Both keep a stored expiry in UTC between years 1 and 9999, which the date arithmetic
 * relies on. serialized() and fromSerialized() convert the state to and from a flat record.
 */
#include "AuthData.h"

#include "GMConstants.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace palomet {

namespace {

std::optional<authentication::Device> deviceFrom(const std::optional<std::int64_t> &userID,
                                                 const std::optional<QString> &sourceID,
                                                 const std::optional<QString> &network)
{
    // The user id alone marks a record as present: an id of 0 still gives a device, while a source
    // or network without an id is dropped. Missing texts become empty strings, so a later
    // serialized() returns them as empty rather than absent.
    if (!userID) {
        return std::nullopt;
    }
    authentication::Device device;
    device.set_userid(*userID);
    device.set_sourceid(sourceID.value_or(QString()).toStdString());
    device.set_network(network.value_or(QString()).toStdString());
    return device;
}

QDateTime clampedExpiry(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    // An invalid date becomes the earliest one, so needsTokenRefresh() finds it long past; a date
    // in year 10000 becomes the last millisecond of 9999.
    if (!utc.isValid() || utc < AuthData::earliestExpiry()) {
        return AuthData::earliestExpiry();
    }
    if (utc > AuthData::latestExpiry()) {
        return AuthData::latestExpiry();
    }
    return utc;
}

} // namespace

// Starts with fresh keys and a random session id. No expiry is stored, so needsTokenRefresh()
// answers yes until updateToken() or setTachyonExpiry() stores one.
AuthData::AuthData()
    : AuthData(AESCTRHelper(), JWK::generate(), std::nullopt, std::nullopt, std::nullopt,
               std::nullopt, std::nullopt, QUuid::createUuid(), std::nullopt, std::nullopt, {},
               std::nullopt, std::nullopt)
{}

AuthData::AuthData(AESCTRHelper requestCrypto, JWK refreshKey,
                   std::optional<authentication::Device> browser,
                   std::optional<authentication::Device> mobile,
                   std::optional<QByteArray> tachyonAuthToken,
                   std::optional<QDateTime> tachyonExpiry, std::optional<std::int64_t> tachyonTTL,
                   QUuid sessionID, std::optional<QUuid> destRegID, std::optional<QUuid> pairingID,
                   Cookies cookies, std::optional<QByteArray> webEncryptionKey,
                   std::optional<PushKeys> pushKeys)
    : m_requestCrypto(std::move(requestCrypto)), m_refreshKey(std::move(refreshKey)),
      m_browser(std::move(browser)), m_mobile(std::move(mobile)),
      m_tachyonAuthToken(std::move(tachyonAuthToken)), m_tachyonTTL(tachyonTTL),
      m_sessionID(sessionID), m_destRegID(destRegID), m_pairingID(pairingID),
      m_cookies(std::move(cookies)), m_webEncryptionKey(std::move(webEncryptionKey)),
      m_pushKeys(std::move(pushKeys))
{
    // Goes through the setter so that an expiry read from a stored record is clamped as well.
    setTachyonExpiry(std::move(tachyonExpiry));
}

QDateTime AuthData::earliestExpiry()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0, 0), QTimeZone::utc());
}

QDateTime AuthData::latestExpiry()
{
    return QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc());
}

void AuthData::setTachyonExpiry(std::optional<QDateTime> value)
{
    // An expiry set by hand is the one to go by.
    m_refreshNotBefore.reset();
    if (value) {
        m_tachyonExpiry = clampedExpiry(*value);
    } else {
        m_tachyonExpiry.reset();
    }
}

QString AuthData::authNetwork() const
{
    // The empty result is used as it is: SessionHandler writes it into its acknowledgement
    // requests.
    if (!m_destRegID) {
        return {};
    }
    return QString::fromUtf8(GMConstants::googleNetwork.data(),
                             qsizetype(GMConstants::googleNetwork.size()));
}

void AuthData::setCookie(const QString &name, const QString &value)
{
    m_cookies.insert(name, value);
}

void AuthData::removeCookie(const QString &name)
{
    m_cookies.remove(name);
}

bool AuthData::needsTokenRefresh(const QDateTime &now) const
{
    if (!m_tachyonExpiry) {
        return true;
    }
    // Tested before the expiry: a token that lives shorter than the margin is already due by the
    // test below, and only this hold keeps it from being renewed at each check.
    if (m_refreshNotBefore && now.toUTC() < *m_refreshNotBefore) {
        return false;
    }
    // The expiry is clamped to years 1..9999, far from the ends of QDateTime's range.
    return now.toUTC() >= m_tachyonExpiry->addSecs(-tokenRefreshMarginSeconds);
}

void AuthData::updateToken(const QByteArray &token, std::int64_t ttlMicros, const QDateTime &now)
{
    // A lifetime below zero means none, as zero does.
    const std::int64_t ttl = ttlMicros <= 0 ? defaultTokenTTLMicros : ttlMicros;
    // In floating point: any 64-bit time to live is at most about 2.9e5 years, which a double of
    // milliseconds holds exactly enough and which the clamp then brings into the storable range.
    const double nowMs = double(now.toUTC().toMSecsSinceEpoch());
    // Microseconds become milliseconds here: a lifetime of 86400000000 adds 86400000 ms, which is
    // one day.
    const double expiryMs = nowMs + double(ttl) / 1000.0;
    const double lowMs = double(earliestExpiry().toMSecsSinceEpoch());
    const double highMs = double(latestExpiry().toMSecsSinceEpoch());
    // NaN compares false with both bounds, so std::clamp would let it through, and converting it
    // to an integer is undefined. The upper bound, 253402300799999 ms, is below 2^53, so a double
    // holds it exactly.
    const double clampedMs = std::isnan(expiryMs) ? highMs : std::clamp(expiryMs, lowMs, highMs);

    m_tachyonAuthToken = token;
    // Stored after the default is applied, so a zero or negative input is never kept.
    // SessionHandler sends this value as the envelope's TTL unless a request sets its own or omits
    // it.
    m_tachyonTTL = ttl;
    m_tachyonExpiry =
        QDateTime::fromMSecsSinceEpoch(std::int64_t(std::floor(clampedMs)), QTimeZone::utc());
    // A lifetime within the refresh margin would make the new token due at once, and every
    // check (before every poll, every connect) would refresh it again.
    m_refreshNotBefore = now.toUTC().addSecs(minimumRefreshIntervalSeconds);
}

void AuthData::updateRequestCrypto(const QByteArray &aesKey, const QByteArray &hmacKey)
{
    // The constructor throws before anything is replaced.
    m_requestCrypto = AESCTRHelper(aesKey, hmacKey);
}

AuthData::Serialized AuthData::serialized() const
{
    // The hold in m_refreshNotBefore is not part of the record, so a restored object judges its
    // token by the expiry alone.
    Serialized out{
        .requestCrypto = m_requestCrypto,
        .refreshKey = m_refreshKey,
        // (The device records' parts are filled below, from the records that are there.)
        .browserUserID = std::nullopt,
        .browserSourceID = std::nullopt,
        .browserNetwork = std::nullopt,
        .mobileUserID = std::nullopt,
        .mobileSourceID = std::nullopt,
        .mobileNetwork = std::nullopt,
        .tachyonAuthToken = m_tachyonAuthToken,
        .tachyonExpiry = m_tachyonExpiry,
        .tachyonTTL = m_tachyonTTL,
        .sessionID = m_sessionID,
        .destRegID = m_destRegID,
        .pairingID = m_pairingID,
        .cookies = m_cookies,
        .webEncryptionKey = m_webEncryptionKey,
        .pushKeys = m_pushKeys,
    };
    // Three fields of a device record are carried over. Without a record all three stay absent,
    // and deviceFrom() then gives no device back.
    if (m_browser) {
        out.browserUserID = m_browser->userid();
        out.browserSourceID = QString::fromStdString(m_browser->sourceid());
        out.browserNetwork = QString::fromStdString(m_browser->network());
    }
    if (m_mobile) {
        out.mobileUserID = m_mobile->userid();
        out.mobileSourceID = QString::fromStdString(m_mobile->sourceid());
        out.mobileNetwork = QString::fromStdString(m_mobile->network());
    }
    return out;
}

AuthData AuthData::fromSerialized(const Serialized &serialized)
{
    return AuthData(
        serialized.requestCrypto, serialized.refreshKey,
        deviceFrom(serialized.browserUserID, serialized.browserSourceID, serialized.browserNetwork),
        deviceFrom(serialized.mobileUserID, serialized.mobileSourceID, serialized.mobileNetwork),
        serialized.tachyonAuthToken, serialized.tachyonExpiry, serialized.tachyonTTL,
        serialized.sessionID, serialized.destRegID, serialized.pairingID, serialized.cookies,
        serialized.webEncryptionKey, serialized.pushKeys);
}

} // namespace palomet
