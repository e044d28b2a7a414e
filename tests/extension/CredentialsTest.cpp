/*
 * Tests how the extension reads the credentials file that the application leaves in the shared
 * container. Each case starts from sampleAuthData, changes the JSON, and either writes it to a
 * temporary container for loadNSEAuthData or passes the bytes to NSEAuthData::decode. Failures
 * come in three types that callers can tell apart: NSEError with a numbered code,
 * CredentialsFileError for content of the wrong form, and CryptoError for an unusable key.
 */
#include "ExtensionTestSupport.h"

#include "NSEAuthData.h"
#include "NSEError.h"

#include "CryptoError.h"

namespace palomet::extension {
namespace {

using testing::sampleAuthData;
using testing::TempContainer;
using ojson = nlohmann::ordered_json;

// The NSE code a load fails with, or 0 when it fails otherwise / does not fail.
int nseCode(TempContainer &t)
{
    try {
        loadNSEAuthData(t.container());
    } catch (const NSEError &e) {
        return e.code();
    } catch (const std::exception &) {
        return 0;
    }
    // Here the load succeeded. The separate value keeps that apart from 0, an exception that
    // carries no NSE code.
    return -1;
}

TEST(ExtensionCredentials, ReadsTheApplicationsFile)
{
    TempContainer t;
    t.writeAuthData(sampleAuthData());
    const NSEAuthData auth = loadNSEAuthData(t.container());
    EXPECT_EQ(auth.requestCrypto.aesKey(), QByteArray(32, 'a'));
    EXPECT_EQ(auth.browserUserID, 4611686018427387904LL);
    EXPECT_EQ(auth.tachyonAuthToken, QByteArray("token-bytes"));
    EXPECT_EQ(auth.tachyonTTL, 3600000000LL);
    EXPECT_EQ(auth.sessionID,
              QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")));
    EXPECT_FALSE(auth.hasDestRegID());
    // Without a destRegID the cookies do not matter: the same sample cookies fail this check in
    // DerivedValues, where a destRegID is set.
    EXPECT_TRUE(auth.hasRequiredCookies());
    const auto device = auth.mobileDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->userid(), 9007199254740993LL); // past 2^53, exact
    EXPECT_EQ(device->sourceid(), "mobile-source");
    EXPECT_EQ(device->network(), "Bugle");
}

TEST(ExtensionCredentials, NumberedErrors)
{
    {
        SCOPED_TRACE("no file");
        TempContainer t;
        EXPECT_EQ(nseCode(t), NSEError::noAuthDataFile);
        // If nothing were thrown, this block would check nothing; the expectation before it has
        // already shown that the load throws.
        try {
            loadNSEAuthData(t.container());
        } catch (const NSEError &e) {
            EXPECT_STREQ(e.what(), "No auth_data.json in App Group \u2014 open app once to copy");
        }
    }
    struct Case
    {
        const char *name;
        // Applied to a fresh copy of the complete sample, so the resulting code can be put down to
        // this one change.
        std::function<void(ojson &)> edit;
        int code;
    } cases[] = {
        {"token absent", [](ojson &j) { j.erase("tachyonAuthToken"); },
         NSEError::noTachyonAuthToken},
        {"token empty", [](ojson &j) { j["tachyonAuthToken"] = ""; }, NSEError::noTachyonAuthToken},
        {"token null", [](ojson &j) { j["tachyonAuthToken"] = nullptr; },
         NSEError::noTachyonAuthToken},
        {"no mobileUserID, other two present", [](ojson &j) { j.erase("mobileUserID"); },
         NSEError::noMobileDeviceInfo},
    };
    // An absent, empty or null token gives the same code. Source ID and network alone do not make
    // a device; the user ID is needed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempContainer t;
        ojson j = sampleAuthData();
        c.edit(j);
        t.writeAuthData(j);
        EXPECT_EQ(nseCode(t), c.code);
    }
    // These two errors are built directly, so only the text tied to each code is checked.
    EXPECT_STREQ(NSEError(NSEError::noAppGroupContainer).what(), "No App Group container");
    EXPECT_STREQ(NSEError(NSEError::longPollTimedOut).what(), "Long-poll timed out");
}

TEST(ExtensionCredentials, DecodingIsStrictAboutWhatItUses)
{
    // Keys that are required must be present and of the right form, even sessionID, which goes
    // unused. A UUID needs its hyphens, and 9223372036854775808 is 2^63, one more than a signed
    // 64-bit integer holds.
    struct Case
    {
        const char *name;
        std::function<void(ojson &)> edit;
        bool decodes;
    } cases[] = {
        {"no cookies", [](ojson &j) { j.erase("cookies"); }, false},
        {"cookies null", [](ojson &j) { j["cookies"] = nullptr; }, false},
        {"a cookie that is not text", [](ojson &j) { j["cookies"]["SID"] = 1; }, false},
        {"no sessionID (never used)", [](ojson &j) { j.erase("sessionID"); }, false},
        {"sessionID not a UUID",
         [](ojson &j) { j["sessionID"] = "6F9619FF8B86D011B42D00C04FC964FF"; }, false},
        {"token not base64", [](ojson &j) { j["tachyonAuthToken"] = "not base64!"; }, false},
        {"browserUserID as a string", [](ojson &j) { j["browserUserID"] = "12"; }, false},
        {"mobileUserID with a fraction", [](ojson &j) { j["mobileUserID"] = 1.5; }, false},
        {"mobileUserID past int64", [](ojson &j) { j["mobileUserID"] = 9223372036854775808ULL; },
         false},
        {"destRegID not a UUID", [](ojson &j) { j["destRegID"] = "abc"; }, false},
        {"no requestCrypto", [](ojson &j) { j.erase("requestCrypto"); }, false},
        {"request key not base64", [](ojson &j) { j["requestCrypto"]["aes_key"] = "@@@@"; }, false},
        {"optional keys null",
         [](ojson &j) {
             // For these optional keys null is accepted, just as leaving them out would be.
             j["browserUserID"] = nullptr;
             j["destRegID"] = nullptr;
             j["tachyonTTL"] = nullptr;
         },
         true},
        {"keys it ignores, of any form",
         [](ojson &j) {
             // Values of unexpected types show that these keys are not read, so a change to them
             // in the application cannot stop the extension from decoding.
             j["refreshKey"] = 5;
             j["pushKeys"] = "x";
             j["somethingNew"] = {1, 2};
         },
         true},
        {"key names are case-sensitive", [](ojson &j) { j["MobileUserID"] = "not read"; }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ojson j = sampleAuthData();
        c.edit(j);
        const QByteArray bytes = QByteArray::fromStdString(j.dump());
        if (c.decodes) {
            EXPECT_NO_THROW(NSEAuthData::decode(bytes));
        } else {
            EXPECT_THROW(NSEAuthData::decode(bytes), CredentialsFileError);
        }
    }
    // Valid JSON with the wrong root and JSON that breaks off both end in the same error type.
    EXPECT_THROW(NSEAuthData::decode("[]"), CredentialsFileError);
    EXPECT_THROW(NSEAuthData::decode("{"), CredentialsFileError);
    ojson shortKey = sampleAuthData();
    // These 31 bytes are well-formed base64, so the file's form is fine and it is the key length
    // that fails, as a CryptoError rather than a CredentialsFileError.
    shortKey["requestCrypto"]["hmac_key"] = QByteArray(31, 'h').toBase64().toStdString();
    EXPECT_THROW(NSEAuthData::decode(QByteArray::fromStdString(shortKey.dump())), CryptoError);
}

TEST(ExtensionCredentials, DerivedValues)
{
    ojson j = sampleAuthData();
    // With the user ID still there, the device exists even without these two; they come back as
    // empty strings.
    j.erase("mobileSourceID");
    j.erase("mobileNetwork");
    j["destRegID"] = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    NSEAuthData auth = NSEAuthData::decode(QByteArray::fromStdString(j.dump()));
    const auto device = auth.mobileDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->sourceid(), "");
    EXPECT_EQ(device->network(), "");
    EXPECT_TRUE(auth.hasDestRegID());
    // A Google-account session without cookies uses the API host.
    EXPECT_FALSE(auth.hasRequiredCookies());

    // The decoded object does not follow later edits to j, so it has to be decoded again. A single
    // SID cookie is enough for the check to pass.
    j["cookies"] = {{"SID", "s"}};
    auth = NSEAuthData::decode(QByteArray::fromStdString(j.dump()));
    EXPECT_TRUE(auth.hasRequiredCookies());
}

} // namespace
} // namespace palomet::extension
