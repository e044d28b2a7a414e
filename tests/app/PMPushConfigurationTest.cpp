/*
 * Tests how a Web Push configuration is stored, normalised, validated, fingerprinted and changed.
 * The fixture tests put JSON text into a preferences file in a temporary directory, by hand or
 * through save(), and check what load() makes of it; the plain tests work on values in memory and
 * need no file. Most of them start from one complete configuration and alter the field under test.
 * The fingerprint links the parts: it is taken from the trimmed endpoint and decoded keys, kept as
 * the last registered one, and later compared with the current one to decide whether push delivery
 * counts as active.
 */
#include "services/PMPushConfiguration.h"
#include "services/RegisteredPreferences.h"

#include "Preferences.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace palomet {
namespace {

// The same 65-byte point and 16-byte secret in the forms a configuration may hold them.
const QByteArray kPoint = [] {
    // 0x04 marks an uncompressed point. The 64 bytes after it simply count from 1 to 64, so these
    // tests depend on the bytes and their encodings and not on a usable key.
    QByteArray point(1, '\x04');
    for (int i = 1; i <= 64; ++i)
        point.append(char(i));
    return point;
}();
const QByteArray kSecret = QByteArray::fromHex("a0d2eebaa5bcf54bff675019b79e54f3");
const QString kPointBase64 = QStringLiteral(
    "BAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A=");
// Differs from kPointBase64 in a single character, '-' in place of '+'. Both are 88 characters
// long with one '=', because 65 bytes are 21 groups of three and two bytes left over.
const QString kPointBase64URL = QStringLiteral(
    "BAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-P0A=");
// Sixteen bytes leave one byte over after five groups of three, hence 22 characters and two '='.
const QString kSecretBase64 = QStringLiteral("oKGio6SlpqeoqaqrrK2urw==");
const QString kConfiguredEndpoint = QStringLiteral("https://relay.example/webpush/u1");
// SHA-256 of the endpoint, 0x00, the point, 0x00, the secret, computed apart from this code.
const QString kFingerprint =
    QStringLiteral("6bdd373e5756f1fd9481751c81bf14811abaf76364fe20869d2737c725d65890");

// Enabled, with all three subscription fields filled and no registration recorded. The point is in
// base64url and the secret in standard base64, so each use also covers the two alphabets side by
// side. kFingerprint is the fingerprint of exactly this endpoint and these bytes; changing any of
// them here means computing that constant anew.
PMPushConfiguration completeConfiguration()
{
    PMPushConfiguration c;
    c.enabled = true;
    c.endpointURL = kConfiguredEndpoint;
    c.p256dh = kPointBase64URL;
    c.auth = kSecretBase64;
    return c;
}

// Gives each test its own preferences file, so nothing stored by one test is seen by another.
class PushConfigurationStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on without
        // a directory for its file.
        ASSERT_TRUE(m_dir.isValid());
        m_prefs = std::make_unique<Preferences>(m_dir.filePath(QStringLiteral("Palomet.ini")));
        registerDefaults(*m_prefs);
    }

    // Writes the text under the preference key directly, without save(), so that a test can store
    // malformed or out-of-range records that normalisation would otherwise change.
    void store(const QString &json)
    {
        m_prefs->setValue(QLatin1String(PreferenceKeys::pushConfigurationJSON), json);
    }
    // Returns the raw text, which lets a test tell what was written apart from what load() makes
    // of it.
    QString stored() const
    {
        return m_prefs->stringValue(QLatin1String(PreferenceKeys::pushConfigurationJSON));
    }

    // Declared before m_prefs because members are destroyed in reverse order: the preferences
    // object goes first and the directory holding its file is removed afterwards.
    QTemporaryDir m_dir;
    std::unique_ptr<Preferences> m_prefs;
};

TEST_F(PushConfigurationStoreTest, UnusableStoredTextLoadsTheDefaultConfigurationAndStaysStored)
{
    EXPECT_EQ(PMPushConfiguration::load(*m_prefs), PMPushConfiguration())
        << "the registered \"{}\"";

    // Members without the surrounding braces and without the interval. Each case adds its own
    // ending, so a row built from this text has a single thing wrong with it. The values differ
    // from the defaults, so a partly accepted record would show up as unequal to
    // PMPushConfiguration().
    const QString complete = QStringLiteral(
        R"("enabled":true,"endpointURL":"https://e.example/w","p256dh":"AAAA","auth":"AAAA",)"
        R"("backgroundSyncEnabled":true)");
    const struct
    {
        const char *what;
        QString json;
    } cases[] = {
        {"interval missing (the other members are lost too)", "{" + complete + "}"},
        {"interval as text", "{" + complete + R"(,"backgroundSyncIntervalMinutes":"30"})"},
        {"interval with a fraction", "{" + complete + R"(,"backgroundSyncIntervalMinutes":30.5})"},
        {"interval beyond 64 bits",
         "{" + complete + R"(,"backgroundSyncIntervalMinutes":18446744073709551615})"},
        {"enabled as a number",
         R"({"enabled":1,"endpointURL":"","p256dh":"","auth":"",)"
         R"("backgroundSyncEnabled":false,"backgroundSyncIntervalMinutes":15})"},
        {"endpoint null", R"({"enabled":true,"endpointURL":null,"p256dh":"","auth":"",)"
                          R"("backgroundSyncEnabled":false,"backgroundSyncIntervalMinutes":15})"},
        {"fingerprint as a number",
         "{" + complete + R"(,"backgroundSyncIntervalMinutes":30,"lastRegisteredFingerprint":7})"},
        {"date as text",
         "{" + complete +
             R"(,"backgroundSyncIntervalMinutes":30,"lastRegisteredAt":"2024-01-01"})"},
        {"not JSON", "{" + complete},
        {"JSON followed by a NUL and more",
         "{" + complete + R"(,"backgroundSyncIntervalMinutes":30})" + QChar(0) + "junk"},
        {"an array", "[]"},
        {"empty", ""},
    };
    // A bad member rejects the whole record instead of falling back field by field. The second
    // check matters as much as the first: load() must not write the defaults over text it could
    // not use.
    for (const auto &c : cases) {
        store(c.json);
        EXPECT_EQ(PMPushConfiguration::load(*m_prefs), PMPushConfiguration()) << c.what;
        EXPECT_EQ(stored(), c.json) << "loading leaves the stored text alone: " << c.what;
    }
}

TEST_F(PushConfigurationStoreTest, SavedConfigurationLoadsBackEqualAndOmitsAbsentOptionals)
{
    PMPushConfiguration c = completeConfiguration();
    c.backgroundSyncEnabled = true;
    c.backgroundSyncIntervalMinutes = 42;
    c.save(*m_prefs);
    // The prefix is shared by lastRegisteredFingerprint and lastRegisteredAt, so one search shows
    // that neither member is written, not even as null.
    EXPECT_FALSE(stored().contains(QLatin1String("lastRegistered"))) << stored().toStdString();
    // None of the saved values contains a space, so a space could only come from indented or
    // spaced JSON formatting.
    EXPECT_FALSE(stored().contains(QLatin1Char(' '))) << "compact";
    EXPECT_EQ(PMPushConfiguration::load(*m_prefs), c);

    c.lastRegisteredFingerprint = kFingerprint;
    // The 890 milliseconds must survive being stored as fractional seconds. A fraction such as
    // .890 has no exact binary form, so reading it back needs rounding to the millisecond; cutting
    // it off could lose one.
    c.lastRegisteredAt = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    c.save(*m_prefs);
    EXPECT_EQ(PMPushConfiguration::load(*m_prefs), c);

    // save() stores a normalised copy and leaves the caller's value as it was.
    PMPushConfiguration raw = c;
    raw.backgroundSyncIntervalMinutes = 1000;
    raw.endpointURL = QStringLiteral("  ") + kConfiguredEndpoint + QStringLiteral("\n");
    raw.save(*m_prefs);
    EXPECT_EQ(raw.backgroundSyncIntervalMinutes, 1000);
    // The expected value is the earlier configuration with only the interval changed: 1000 is
    // limited to 240, and the spaces and newline around the endpoint are gone.
    c.backgroundSyncIntervalMinutes = 240;
    EXPECT_EQ(PMPushConfiguration::load(*m_prefs), c);
}

TEST_F(PushConfigurationStoreTest, ReadsNullOptionalsUnknownMembersAndWholeNumberForms)
{
    // 3.0e1 is accepted as 30 because the value is whole, whatever its notation; 30.5 is refused
    // in the test above. A null date and an entirely absent fingerprint both load as empty
    // optionals, and the unknown member "future" does not reject the record.
    store(QStringLiteral(
        R"({"enabled":true,"endpointURL":"x","p256dh":"y","auth":"z","backgroundSyncEnabled":true,)"
        R"("backgroundSyncIntervalMinutes":3.0e1,"lastRegisteredAt":null,"future":[1,2]})"));
    const PMPushConfiguration c = PMPushConfiguration::load(*m_prefs);
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.auth, QStringLiteral("z"));
    EXPECT_TRUE(c.backgroundSyncEnabled);
    EXPECT_EQ(c.backgroundSyncIntervalMinutes, 30);
    EXPECT_FALSE(c.lastRegisteredAt.has_value());
    EXPECT_FALSE(c.lastRegisteredFingerprint.has_value());
}

TEST_F(PushConfigurationStoreTest, LastRegisteredAtCountsSecondsFromTheStartOf2001)
{
    // Ends just after the colon of lastRegisteredAt, so each case appends a bare JSON number and
    // the closing brace.
    const QString head = QStringLiteral(
        R"({"enabled":false,"endpointURL":"","p256dh":"","auth":"","backgroundSyncEnabled":false,)"
        R"("backgroundSyncIntervalMinutes":15,"lastRegisteredAt":)");
    // 86400.25 is one day and 250 ms after the start of 2001. Negative numbers reach back before
    // it: 978307200 seconds separate 1970 from 2001. 762739200.5 is 8828 days and half a second,
    // which lands on 4 March 2025.
    const struct
    {
        const char *number;
        QDateTime expected;
    } cases[] = {
        {"0", QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)},
        {"86400.25", QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 250), Qt::UTC)},
        {"-978307200", QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC)},
        {"762739200.5", QDateTime(QDate(2025, 3, 4), QTime(0, 0, 0, 500), Qt::UTC)},
    };
    for (const auto &c : cases) {
        store(head + QLatin1String(c.number) + QLatin1Char('}'));
        const PMPushConfiguration loaded = PMPushConfiguration::load(*m_prefs);
        ASSERT_TRUE(loaded.lastRegisteredAt.has_value()) << c.number;
        EXPECT_EQ(*loaded.lastRegisteredAt, c.expected) << c.number;
        // Written back as the same number of seconds.
        const auto json = loaded.toJson();
        ASSERT_TRUE(json.has_value());
        EXPECT_EQ(PMPushConfiguration::fromJson(*json)->lastRegisteredAt, c.expected) << c.number;
    }

    // A date no registration can have had is dropped; the rest of the configuration stays.
    store(head + QStringLiteral("1e300}"));
    EXPECT_FALSE(PMPushConfiguration::load(*m_prefs).lastRegisteredAt.has_value());
}

TEST_F(PushConfigurationStoreTest, LoadingKeepsTheIntervalWithinFiveTo240Minutes)
{
    // Values outside the range move to the nearer limit, 4 to 5 and 241 to 240, while the limits
    // themselves stay as they are. Unlike a missing or fractional interval, an out-of-range one
    // does not cost the rest of the record.
    const struct
    {
        qint64 stored;
        qint64 loaded;
    } cases[] = {{0, 5}, {-3, 5}, {4, 5}, {5, 5}, {15, 15}, {240, 240}, {241, 240}, {1000, 240}};
    for (const auto &c : cases) {
        store(QStringLiteral(R"({"enabled":false,"endpointURL":"","p256dh":"","auth":"",)"
                             R"("backgroundSyncEnabled":true,"backgroundSyncIntervalMinutes":%1})")
                  .arg(c.stored));
        const PMPushConfiguration loaded = PMPushConfiguration::load(*m_prefs);
        EXPECT_EQ(loaded.backgroundSyncIntervalMinutes, c.loaded) << c.stored;
        EXPECT_TRUE(loaded.backgroundSyncEnabled) << "the rest of the record is kept";
    }
}

TEST(PushConfigurationTest, NormalisationTrimsTheEndpointAndStripsWhitespaceFromTheKeys)
{
    // The endpoint loses whitespace at its ends only, including the Unicode line separator U+2028,
    // so the space in "a b" stays. The keys lose it everywhere, including the no-break space
    // U+00A0, because pasted base64 may be wrapped or grouped and whitespace carries no data
    // there.
    PMPushConfiguration c;
    c.endpointURL = QStringLiteral(" https://relay.example/a b\u2028\r\n");
    c.p256dh = QStringLiteral("BAEC AwQF\nBgcI\tCQoL\u00a0DA0O");
    c.auth = QStringLiteral("\r\noKGi o6Sl\n");
    c.normalize();
    EXPECT_EQ(c.endpointURL, QStringLiteral("https://relay.example/a b"));
    EXPECT_EQ(c.p256dh, QStringLiteral("BAECAwQFBgcICQoLDA0O"));
    EXPECT_EQ(c.auth, QStringLiteral("oKGio6Sl"));
}

TEST(PushConfigurationTest, DecodesPaddedOrUnpaddedBase64AndBase64URLAndNothingElse)
{
    // Qt's own decoder (even when told to abort on errors) takes "Q" as an empty byte string and
    // reads padding loosely, so these cases pin the strict reading.
    const struct
    {
        QString text;
        std::optional<QByteArray> bytes;
    } cases[] = {
        {QStringLiteral("QUJD"), QByteArray("ABC")},
        {QStringLiteral("QUI="), QByteArray("AB")},
        {QStringLiteral("QUI"), QByteArray("AB")},
        {QStringLiteral("QQ="), QByteArray("A")},
        {QStringLiteral("Q U\nI"), QByteArray("AB")},
        {QStringLiteral("-_8"), QByteArray::fromHex("fbff")},
        {QStringLiteral("-_8="), QByteArray::fromHex("fbff")},
        {QStringLiteral("+/8="), QByteArray::fromHex("fbff")},
        {QStringLiteral("+_8"), QByteArray::fromHex("fbff")},
        {QString(), std::nullopt},
        {QStringLiteral(" \n\t"), std::nullopt},
        {QStringLiteral("Q"), std::nullopt},
        {QStringLiteral("QUJDQ"), std::nullopt},
        {QStringLiteral("QQ==QQ=="), std::nullopt},
        {QStringLiteral("Q==="), std::nullopt},
        {QStringLiteral("QUJ*"), std::nullopt},
        {QStringLiteral("QUJ\u00c4"), std::nullopt},
        {QStringLiteral("QU.D"), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodeBase64OrBase64URL(c.text), c.bytes) << c.text.toStdString();
}

TEST(PushConfigurationTest, FingerprintDependsOnlyOnTheEndpointAndTheDecodedKeyBytes)
{
    PMPushConfiguration c = completeConfiguration();
    EXPECT_EQ(c.fingerprint(), kFingerprint);

    // The encoded point ends in exactly one '=', so chopping one character gives the unpadded
    // form.
    QString unpadded = kPointBase64;
    unpadded.chop(1);
    QString urlUnpadded = kPointBase64URL;
    urlUnpadded.chop(1);
    QString wrapped = kPointBase64;
    // Puts a line break and a space in the middle of the key, as wrapped text would have.
    wrapped.insert(40, QStringLiteral("\r\n "));
    for (const QString &form : {kPointBase64, unpadded, kPointBase64URL, urlUnpadded, wrapped}) {
        PMPushConfiguration variant = completeConfiguration();
        variant.p256dh = form;
        // Nobody calls normalize() on the variant, so fingerprint() and validated() have to cope
        // with surrounding whitespace themselves. The fields set below are not part of the
        // fingerprint, including the previously registered one.
        variant.endpointURL = QStringLiteral("\t") + kConfiguredEndpoint + QStringLiteral(" \n");
        variant.enabled = false;
        variant.backgroundSyncEnabled = true;
        variant.backgroundSyncIntervalMinutes = 200;
        variant.lastRegisteredFingerprint = QStringLiteral("old");
        variant.lastRegisteredAt = QDateTime::currentDateTimeUtc();
        EXPECT_EQ(variant.fingerprint(), kFingerprint) << form.toStdString();
        // The result holds the trimmed endpoint and the decoded bytes, not the text that was
        // entered.
        EXPECT_EQ(variant.validated(), (PushKeys{kConfiguredEndpoint, kPoint, kSecret}));
    }

    // Each copy alters one of the three inputs. "BAAA" decodes to just three bytes and still
    // yields a fingerprint, so decoding is checked but not the key's length. The other secret
    // differs only in its last byte, 0xae instead of 0xaf.
    PMPushConfiguration otherEndpoint = c;
    otherEndpoint.endpointURL += QLatin1Char('2');
    PMPushConfiguration otherKey = c;
    otherKey.p256dh = QStringLiteral("BAAA");
    PMPushConfiguration otherSecret = c;
    otherSecret.auth = QStringLiteral("oKGio6SlpqeoqaqrrK2urg");
    for (const auto &changed : {otherEndpoint, otherKey, otherSecret})
        EXPECT_NE(changed.fingerprint(), kFingerprint);
}

TEST(PushConfigurationTest, ValidationReportsTheFirstUnusableFieldWhateverEnabledSays)
{
    using Kind = PMPushConfigurationError::Kind;
    // The fields are checked in the order endpoint, p256dh, auth. The first row has all three
    // unusable and reports the endpoint; the third has two and reports p256dh. Reordering the
    // checks would change which message is shown.
    const struct
    {
        const char *what;
        QString endpoint, p256dh, auth;
        Kind kind;
        const char *text;
    } cases[] = {
        {"endpoint of spaces", QStringLiteral("   "), QStringLiteral("*"), QStringLiteral("*"),
         Kind::invalidEndpointURL, "Push endpoint URL is invalid."},
        {"endpoint the URL parser refuses", QStringLiteral("https://a b/c"), kPointBase64,
         kSecretBase64, Kind::invalidEndpointURL, "Push endpoint URL is invalid."},
        {"p256dh only whitespace", kConfiguredEndpoint, QStringLiteral(" \n "), QStringLiteral("*"),
         Kind::invalidP256DH, "Push p256dh key is invalid (expected base64/base64url)."},
        {"p256dh with a star", kConfiguredEndpoint, QStringLiteral("BA*C"), kSecretBase64,
         Kind::invalidP256DH, "Push p256dh key is invalid (expected base64/base64url)."},
        {"auth of one character", kConfiguredEndpoint, kPointBase64, QStringLiteral("o"),
         Kind::invalidAuthSecret, "Push auth secret is invalid (expected base64/base64url)."},
    };
    for (const auto &c : cases) {
        PMPushConfiguration config;
        config.enabled = false;
        config.endpointURL = c.endpoint;
        config.p256dh = c.p256dh;
        config.auth = c.auth;
        // Computing a fingerprint must fail with the same kind and text as validating, so both run
        // against each case.
        const std::function<void()> attempts[] = {[&] { (void)config.validated(); },
                                                  [&] { (void)config.fingerprint(); }};
        for (const auto &attempt : attempts) {
            // ADD_FAILURE() is reached only if the attempt returns normally. An exception of
            // another type is not caught here and fails the test as a whole.
            try {
                attempt();
                ADD_FAILURE() << c.what << " was accepted";
            } catch (const PMPushConfigurationError &error) {
                EXPECT_EQ(error.kind(), c.kind) << c.what;
                EXPECT_STREQ(error.what(), c.text) << c.what;
            }
        }
    }
}

TEST(PushConfigurationTest, CompletenessLooksAtPresenceNotAtDecodability)
{
    PMPushConfiguration c = completeConfiguration();
    // Three stars are present but not base64, so the record counts as complete while validated()
    // throws. Code that needs usable keys cannot rely on isComplete() alone.
    c.p256dh = QStringLiteral("***");
    EXPECT_TRUE(c.isComplete());
    EXPECT_THROW(c.validated(), PMPushConfigurationError);
    // Pointers to members let one loop empty each required text field in turn on a fresh,
    // otherwise complete configuration.
    for (auto clear : {&PMPushConfiguration::endpointURL, &PMPushConfiguration::p256dh,
                       &PMPushConfiguration::auth}) {
        PMPushConfiguration missing = completeConfiguration();
        missing.*clear = QString();
        EXPECT_FALSE(missing.isComplete());
    }
    PMPushConfiguration off = completeConfiguration();
    off.enabled = false;
    EXPECT_FALSE(off.isComplete());
}

TEST(PushConfigurationTest, ChangeSequenceDecidesWhetherAnythingIsPublished)
{
    // changedPushConfiguration() applies the edit and returns the resulting configuration, or an
    // empty optional when the normalised result equals the current one.
    PMPushConfiguration registered = completeConfiguration();
    registered.lastRegisteredFingerprint = kFingerprint;
    registered.lastRegisteredAt = QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);

    // Only the interval: a change to publish, with the same fingerprint as before.
    auto interval = changedPushConfiguration(
        registered, [](PMPushConfiguration &c) { c.backgroundSyncIntervalMinutes = 60; });
    ASSERT_TRUE(interval.has_value());
    // Since the interval is not part of the fingerprint, the recorded registration still matches
    // and its date is kept.
    EXPECT_EQ(interval->fingerprint(), *registered.lastRegisteredFingerprint);
    EXPECT_EQ(interval->lastRegisteredAt, registered.lastRegisteredAt);

    // Edits that normalise back to the current value change nothing.
    EXPECT_FALSE(changedPushConfiguration(registered, [](PMPushConfiguration &c) {
        c.endpointURL = QStringLiteral(" ") + kConfiguredEndpoint + QStringLiteral("\n");
        c.auth = QStringLiteral("oKGi o6Sl pqeo qaqr rK2u rw==");
        c.enabled = true;
    }));
    // 999 is limited to 240, which is already the current value, so the comparison has to follow
    // normalisation; comparing first would report a change.
    PMPushConfiguration atMaximum = registered;
    atMaximum.backgroundSyncIntervalMinutes = 240;
    EXPECT_FALSE(changedPushConfiguration(
        atMaximum, [](PMPushConfiguration &c) { c.backgroundSyncIntervalMinutes = 999; }));

    // Switching Web Push off makes the record incomplete: the registration is forgotten.
    auto off =
        changedPushConfiguration(registered, [](PMPushConfiguration &c) { c.enabled = false; });
    ASSERT_TRUE(off.has_value());
    EXPECT_FALSE(off->lastRegisteredFingerprint.has_value());
    EXPECT_FALSE(off->lastRegisteredAt.has_value());
}

TEST(PushConfigurationTest, PushDeliveryCountsOnlyWithASupportedRegistrarAndTheCurrentRegistration)
{
    // Delivery is active only if the desktop supports it, the configuration is complete and the
    // recorded fingerprint equals the current one. Each case below breaks one of these conditions.
    PMPushConfiguration registered = completeConfiguration();
    registered.lastRegisteredFingerprint = kFingerprint;
    EXPECT_TRUE(isWebPushDeliveryActive(registered, true));
    EXPECT_FALSE(isWebPushDeliveryActive(registered, false)) << "no push service on this desktop";

    PMPushConfiguration never = completeConfiguration();
    EXPECT_FALSE(isWebPushDeliveryActive(never, true)) << "enabled but never registered";

    // The copied fingerprint still belongs to the endpoint ending in u1, so it no longer matches
    // the one computed for u2.
    PMPushConfiguration moved = registered;
    moved.endpointURL = QStringLiteral("https://relay.example/webpush/u2");
    EXPECT_FALSE(isWebPushDeliveryActive(moved, true)) << "registered an older subscription";

    PMPushConfiguration off = registered;
    off.enabled = false;
    EXPECT_FALSE(isWebPushDeliveryActive(off, true));

    // fingerprint() throws for a key of "*", but this question must be answered with false,
    // without letting the exception out to the caller.
    PMPushConfiguration broken = registered;
    broken.p256dh = QStringLiteral("*");
    EXPECT_FALSE(isWebPushDeliveryActive(broken, true));
}

} // namespace
} // namespace palomet
