/*
 * Checks the credential record of a session: what a new one starts with, when its token is due for
 * refresh, which host it selects, and how it passes through its serialized form. Most tests take
 * the known record from fixedAuthData(), change it through its setters and read it back. The token
 * tests pass the constant now both when a token is stored and when its age is judged, so their
 * results do not depend on the clock. PushKeys, a small value type with its own JSON form, is
 * tested at the end.
 */
#include "AuthData.h"
#include "TransportTestSupport.h"

#include "CryptoError.h"

#include <gtest/gtest.h>

#include <limits>

using namespace palomet;
using namespace palomet::test;

namespace {

// Noon UTC makes the sums easy to follow: a lifetime of 3,600 s counted from here ends at
// 13:00:00.
const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), QTimeZone::utc());

// Sets all three fields, even to zero or an empty text, because the file form must tell such
// values from absent ones.
authentication::Device device(std::int64_t userID, const char *sourceID, const char *network)
{
    authentication::Device d;
    d.set_userid(userID);
    d.set_sourceid(sourceID);
    d.set_network(network);
    return d;
}

} // namespace

TEST(AuthData, NewCredentials)
{
    const AuthData a;
    const AuthData b;
    EXPECT_EQ(a.requestCrypto().aesKey().size(), 32);
    EXPECT_EQ(a.requestCrypto().hmacKey().size(), 32);
    EXPECT_NE(a.requestCrypto().aesKey(), a.requestCrypto().hmacKey());
    EXPECT_NE(a.requestCrypto().aesKey(), b.requestCrypto().aesKey());
    EXPECT_NE(a.refreshKey().d().data(), b.refreshKey().d().data());
    EXPECT_FALSE(a.sessionID().isNull());
    EXPECT_NE(a.sessionID(), b.sessionID());
    EXPECT_TRUE(a.cookies().isEmpty());
    // No token is held yet, so a refresh is due although there is no expiry to judge.
    EXPECT_TRUE(a.needsTokenRefresh());
    EXPECT_FALSE(a.isGoogleAccount());
    // The Google host is chosen here without a Google account or cookies, while an account without
    // cookies gets the opposite answer in GoogleAccountSessionAndHosts.
    EXPECT_TRUE(a.shouldUseGoogleHost());
    EXPECT_TRUE(a.authNetwork().isEmpty());
    EXPECT_FALSE(a.browser() || a.mobile() || a.tachyonAuthToken() || a.tachyonExpiry() ||
                 a.tachyonTTL() || a.destRegID() || a.pairingID() || a.webEncryptionKey() ||
                 a.pushKeys());
}

TEST(AuthData, TokenLifetimeAndRefreshMargin)
{
    struct Case
    {
        // Microseconds, so 3'600'000'000 is one hour.
        std::int64_t ttl;
        // What tachyonTTL() returns afterwards: a positive lifetime unchanged, otherwise the
        // default of one day.
        std::int64_t storedTTL;
        // The expiry moves in whole seconds, so a lifetime of 1 microsecond expires at now itself.
        qint64 expirySecondsAhead;
        // Due a second later, and a minute later.
        bool dueAtOnce;
        bool dueAfterAMinute;
    };
    // A token is due once 3,600 s or less remain. With 3,659 s, the check after a minute finds
    // 3,599 left and is due; with 3,661 s it finds 3,601 and is not.
    const Case cases[] = {
        {0, 86'400'000'000, 86'400, false, false},
        // A lifetime within the margin makes the token due, but not again within a minute of
        // its update: every check would otherwise refresh it anew.
        {3'600'000'000, 3'600'000'000, 3'600, false, true},
        {3'659'000'000, 3'659'000'000, 3'659, false, true},
        {3'661'000'000, 3'661'000'000, 3'661, false, false},
        {1, 1, 0, false, true},
        // Below zero means no lifetime was given, as zero does.
        {-5'000'000, 86'400'000'000, 86'400, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ttl);
        AuthData auth = fixedAuthData();
        auth.updateToken("token", c.ttl, now);
        EXPECT_EQ(auth.tachyonAuthToken(), std::optional<QByteArray>("token"));
        EXPECT_EQ(auth.tachyonTTL(), c.storedTTL);
        // Stops here if no expiry was stored, since the next line dereferences it.
        ASSERT_TRUE(auth.tachyonExpiry());
        EXPECT_EQ(*auth.tachyonExpiry(), now.addSecs(c.expirySecondsAhead));
        EXPECT_EQ(auth.needsTokenRefresh(now.addSecs(1)), c.dueAtOnce);
        EXPECT_EQ(auth.needsTokenRefresh(now.addSecs(60)), c.dueAfterAMinute);
    }

    // An expiry set by hand (or read from the file) is judged by the margin alone.
    AuthData auth = fixedAuthData();
    // The update happens at the same instant as the checks below, so the first of them also proves
    // that setting an expiry lifts the one-minute hold that follows an update.
    auth.updateToken("token", 1, now);
    auth.setTachyonExpiry(now.addSecs(3600));
    EXPECT_TRUE(auth.needsTokenRefresh(now));
    auth.setTachyonExpiry(now.addSecs(3601));
    EXPECT_FALSE(auth.needsTokenRefresh(now));
}

TEST(AuthData, AnySixtyFourBitLifetimeGivesAStorableExpiry)
{
    using Limits = std::numeric_limits<std::int64_t>;
    // 2^62 microseconds is about 146,000 years, so every positive value here lies beyond the
    // latest expiry, and the negative ones test the fallback to the default.
    for (std::int64_t ttl : {Limits::max(), Limits::min(), Limits::max() - 1, Limits::min() + 1,
                             std::int64_t(1) << 62, -(std::int64_t(1) << 62)}) {
        SCOPED_TRACE(ttl);
        AuthData auth = fixedAuthData();
        auth.updateToken("t", ttl, now);
        // Only the expiry is capped; the lifetime itself is kept as given.
        const std::int64_t stored = ttl > 0 ? ttl : AuthData::defaultTokenTTLMicros;
        EXPECT_EQ(auth.tachyonTTL(), stored);
        const QDateTime expiry = *auth.tachyonExpiry();
        EXPECT_EQ(expiry, ttl > 0 ? AuthData::latestExpiry() : now.addSecs(86'400));
        EXPECT_FALSE(auth.needsTokenRefresh(now));
        // The extremes still make a file that reads back.
        const AuthData back = AuthData::fromSerialized(
            AuthDataSerialized::fromFileBytes(auth.serialized().toFileBytes()));
        EXPECT_EQ(back.tachyonTTL(), stored);
        EXPECT_EQ(back.tachyonExpiry()->toSecsSinceEpoch(), expiry.toSecsSinceEpoch());
    }
    // Out-of-range dates set directly are held in range too.
    AuthData auth = fixedAuthData();
    auth.setTachyonExpiry(QDateTime(QDate(20000, 1, 1), QTime(0, 0), QTimeZone::utc()));
    EXPECT_EQ(auth.tachyonExpiry(), AuthData::latestExpiry());
}

TEST(AuthData, GoogleAccountSessionAndHosts)
{
    AuthData auth = fixedAuthData();
    // Having this ID is what turns the session into a Google account.
    auth.setDestRegID(QUuid::createUuid());
    EXPECT_TRUE(auth.isGoogleAccount());
    EXPECT_FALSE(auth.hasCookies());
    EXPECT_FALSE(auth.shouldUseGoogleHost());
    EXPECT_EQ(auth.authNetwork(), QStringLiteral("GDitto"));
    // One cookie is enough for this account, whatever its name.
    auth.setCookie(QStringLiteral("any"), QStringLiteral("1"));
    EXPECT_TRUE(auth.shouldUseGoogleHost());
    EXPECT_TRUE(auth.hasRequiredCookies());
}

TEST(AuthData, CookieUpdates)
{
    AuthData auth = fixedAuthData();
    auth.setCookies({{"A", "1"}, {"B", "2"}});
    auth.setCookie("A", "10");
    EXPECT_EQ(auth.cookies(), (AuthData::Cookies{{"A", "10"}, {"B", "2"}}));
    // setCookies() replaces the whole set, so A and B go, whereas setCookie() above changed one
    // entry and left the other.
    auth.setCookies({{"C", "3"}});
    EXPECT_EQ(auth.cookies(), (AuthData::Cookies{{"C", "3"}}));
    auth.removeCookie("C");
    EXPECT_FALSE(auth.hasCookies());
}

TEST(AuthData, RequestKeysMustBe32Bytes)
{
    AuthData auth = fixedAuthData();
    // One byte short, one byte long, and empty.
    for (int length : {31, 33, 0}) {
        try {
            auth.updateRequestCrypto(QByteArray(length, 'a'), QByteArray(32, 'b'));
            ADD_FAILURE() << length;
        } catch (const CryptoError &error) {
            EXPECT_EQ(error.kind(), CryptoError::Kind::invalidKeyLength);
        }
        // The refused key must not have replaced the one that fixedAuthData() set.
        EXPECT_EQ(auth.requestCrypto().aesKey(), QByteArray(32, '\x11'));
    }
    auth.updateRequestCrypto(QByteArray(32, 'a'), QByteArray(32, 'b'));
    EXPECT_EQ(auth.requestCrypto().hmacKey(), QByteArray(32, 'b'));
}

TEST(AuthData, DeviceRecordsThroughTheFileForm)
{
    AuthData auth = fixedAuthData();
    // The empty source ID here and the zero user ID below are values that a careless emptiness
    // test would take for missing.
    auth.setBrowser(device(5, "", "Bugle"));
    auth.setMobile(device(0, "phone", ""));
    const AuthData::Serialized form = auth.serialized();
    EXPECT_EQ(form.browserSourceID, QString());
    // A null QString equals an empty one, so only has_value() shows that the empty source ID was
    // kept.
    EXPECT_TRUE(form.browserSourceID.has_value());
    EXPECT_EQ(form.mobileUserID, 0);

    const AuthData back = AuthData::fromSerialized(form);
    ASSERT_TRUE(back.browser());
    EXPECT_EQ(back.browser()->sourceid(), "");
    EXPECT_EQ(back.browser()->network(), "Bugle");
    ASSERT_TRUE(back.mobile());
    EXPECT_EQ(back.mobile()->sourceid(), "phone");

    AuthData::Serialized partial = form;
    partial.browserUserID.reset(); // source and network alone make no record
    // The mobile user ID stays, so a record is still made and its absent texts read as empty.
    partial.mobileSourceID.reset();
    partial.mobileNetwork.reset();
    const AuthData rebuilt = AuthData::fromSerialized(partial);
    EXPECT_FALSE(rebuilt.browser());
    ASSERT_TRUE(rebuilt.mobile());
    EXPECT_EQ(rebuilt.mobile()->sourceid(), "");
    EXPECT_EQ(rebuilt.mobile()->network(), "");
}

TEST(PushKeys, EqualityAndRequiredMembers)
{
    const PushKeys a{"https://push.example/1", "key", "auth"};
    PushKeys b = a;
    b.auth = "other";
    EXPECT_FALSE(a == b);
    EXPECT_EQ(PushKeys::fromJson(a.toJson()), a);

    nlohmann::json noURL = a.toJson();
    noURL.erase("url");
    EXPECT_THROW(PushKeys::fromJson(noURL), nlohmann::json::exception);
    // A space is outside the Base64 alphabet. The failure is a JSON exception, as for a missing
    // member, so a caller has one type to catch.
    nlohmann::json badBase64 = a.toJson();
    badBase64["auth"] = "no spaces allowed";
    EXPECT_THROW(PushKeys::fromJson(badBase64), nlohmann::json::exception);
}
