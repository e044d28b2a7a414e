/*
 * Checks the functions that build and read the messages of Google-account pairing, without a
 * server or a client. The tests follow the order of a pairing: the sign-in request, the device
 * records taken from its answer, the requests of the init and finish steps, and the verdict on the
 * finish answer. The last two cover how a phone ID is put together and how a registration ID is
 * parsed. Each test makes its own input, sharing only a fixed session ID and a helper that builds
 * a PairingSession.
 */
#include "GaiaPairingMessages.h"

#include "GMConstants.h"
#include "P256PrivateKey.h"
#include "PairingSession.h"

#include "support/MessageCodec.h"

#include <gtest/gtest.h>

using namespace palomet;
namespace M = palomet::GaiaPairingMessages;

namespace {

// Differs from the request ID in the SignInRequest test, so a mix-up of the two IDs would show.
const QUuid kSession = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));

// The attempt ID is fixed and the start defaults to the clock's epoch, but the key is generated
// anew on each call, so expected values must not depend on it.
PairingSession session(std::chrono::system_clock::time_point start = {})
{
    return PairingSession(QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")),
                          start, P256PrivateKey::generate(), QStringLiteral("dest"), 42);
}

} // namespace

TEST(GaiaPairingMessagesTest, DeviceIDIsLowerCaseHexWithoutDashes)
{
    EXPECT_EQ(M::deviceID(kSession),
              QStringLiteral("messages-web-0f8fad5bd9cb469fa16570867728950e"));
    // The upper-case spelling is lost when the text is parsed, as QUuid holds a value and not
    // text. The result is lower case either way.
    EXPECT_EQ(
        M::deviceID(QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"))),
        QStringLiteral("messages-web-6f9619ff8b86d011b42d00c04fc964ff"));
}

TEST(GaiaPairingMessagesTest, SignInRequest)
{
    const QUuid requestID =
        QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    // 26 bytes from the hex text and 65 filler bytes, 91 in all. The request builder only has to
    // carry them through unchanged.
    const QByteArray der =
        QByteArray::fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200") +
        QByteArray(65, '\x04');
    const auto request = M::signInRequest(requestID, kSession, der);

    // The request ID keeps its dashes, unlike the device ID made from the session ID.
    EXPECT_EQ(request.authmessage().requestid(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(request.authmessage().network(), "GDitto");
    // There is no token to present yet; the sign-in answer is what brings one.
    EXPECT_TRUE(request.authmessage().tachyonauthtoken().empty());
    // Protobuf messages have no equality operator, so the two are compared in encoded form.
    EXPECT_EQ(schema::encode(request.authmessage().configversion()),
              schema::encode(GMConstants::makeConfigVersion()));
    EXPECT_EQ(request.inner().deviceid().unknownint1(), 3);
    EXPECT_EQ(request.inner().deviceid().deviceid(),
              "messages-web-0f8fad5bd9cb469fa16570867728950e");
    // The length is passed explicitly because the bytes include a zero, where a C-string
    // constructor would stop.
    EXPECT_EQ(request.inner().somedata().somedata(), std::string(der.constData(), der.size()));
    EXPECT_EQ(request.unknownint3(), 0);
    EXPECT_EQ(request.network(), "GDitto");
}

TEST(GaiaPairingMessagesTest, DeviceRecordsOfTheSignInAnswer)
{
    authentication::SignInGaiaResponse response;
    EXPECT_FALSE(M::deviceRecords(response));

    // Calling the mutable accessor is enough to make the submessage present. An absent deviceData
    // gives no records, while an empty one gives two records with default values.
    response.mutable_devicedata();
    const auto empty = M::deviceRecords(response);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->mobile.userid(), 0);
    EXPECT_TRUE(empty->mobile.sourceid().empty());
    EXPECT_TRUE(empty->browser.network().empty());

    auto *device = response.mutable_devicedata()->mutable_devicewrapper()->mutable_device();
    // Too large for 32 bits, so a narrowing copy of the user ID would show.
    device->set_userid(1234567890123LL);
    // The capital Ü must become ü in the mobile record, which lower-casing of ASCII letters alone
    // would not do.
    device->set_sourceid("AbC-Ünï-XYZ");
    device->set_network("GDitto");
    // Adds a field the schema does not know. Both records must still hold it, so they have to be
    // copied whole and not rebuilt from the known fields.
    device->GetReflection()->MutableUnknownFields(device)->AddVarint(9, 5);
    const auto records = M::deviceRecords(response);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->mobile.sourceid(), "abc-ünï-xyz");
    EXPECT_EQ(records->browser.sourceid(), "AbC-Ünï-XYZ");
    for (const auto *record : {&records->mobile, &records->browser}) {
        EXPECT_EQ(record->userid(), 1234567890123LL);
        EXPECT_EQ(record->network(), "GDitto");
        EXPECT_EQ(record->GetReflection()->GetUnknownFields(*record).field_count(), 1);
    }
}

TEST(GaiaPairingMessagesTest, PairingRequestsOfBothSteps)
{
    using namespace std::chrono;
    // The start is 1700000000.9876 seconds, or 1700000000987.6 milliseconds. The request must
    // carry 1700000000987: the fraction is cut off, where rounding would give 988.
    const auto start = system_clock::time_point(seconds(1700000000)) + microseconds(987600);
    const PairingSession s = session(start);
    const QByteArray payload("handshake");

    // The action passed last selects the step. Only the init step proposes the two versions.
    const auto init = M::pairingRequest(s, QStringLiteral("My Desk"), payload,
                                        rpc::CREATE_GAIA_PAIRING_CLIENT_INIT);
    EXPECT_EQ(init.pairingattemptid(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(init.starttimestamp(), 1700000000987LL);
    EXPECT_EQ(init.data(), "handshake");
    EXPECT_EQ(init.browserdetails().useragent(), std::string(GMConstants::userAgent));
    EXPECT_EQ(init.browserdetails().browsertype(), authentication::OTHER);
    EXPECT_EQ(init.browserdetails().os(), "My Desk");
    EXPECT_EQ(init.browserdetails().devicetype(), authentication::TABLET);
    EXPECT_EQ(init.proposedverificationcodeversion(), 1);
    EXPECT_EQ(init.proposedkeyderivationversion(), 1);

    // Made from the same session and payload, so attempt ID, start time and browser details match
    // those of the init request.
    const auto finish = M::pairingRequest(s, QStringLiteral("My Desk"), payload,
                                          rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED);
    // Zero is what protobuf returns for a number that was not set.
    EXPECT_EQ(finish.proposedverificationcodeversion(), 0);
    EXPECT_EQ(finish.proposedkeyderivationversion(), 0);
    // The two steps differ only in fields 5 and 6, which the finish step does not write.
    EXPECT_EQ(schema::encode(init), schema::encode(finish) + std::string("\x28\x01\x30\x01"));

    // The finish action travels under a different message type from init and cancel.
    EXPECT_EQ(M::pairingMessageType(rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED), rpc::BUGLE_MESSAGE);
    EXPECT_EQ(M::pairingMessageType(rpc::CREATE_GAIA_PAIRING_CLIENT_INIT), rpc::GAIA_2);
    EXPECT_EQ(M::pairingMessageType(rpc::CANCEL_GAIA_PAIRING), rpc::GAIA_2);
}

TEST(GaiaPairingMessagesTest, FinishVerdict)
{
    using K = PairingError::Kind;
    // The cast lets the loop below pass codes whether or not the enum names them.
    const auto verdict = [](int type, int code) {
        authentication::GaiaPairingResponseContainer answer;
        answer.set_finisherrortype(type);
        answer.set_finisherrorcode(static_cast<authentication::GaiaPairingErrorCode>(code));
        return M::finishFailure(answer);
    };
    // A zero type is success whatever the code says.
    EXPECT_FALSE(verdict(0, 0));
    EXPECT_FALSE(verdict(0, authentication::WRONG_VERIFICATION_CODE_SELECTED));

    // Runs through the codes from -1 to 33, so a code moved to another kind is noticed.
    for (int code = -1; code <= 33; ++code) {
        // The fallback for codes without a kind of their own. Code 0 is among them: type 1 with
        // code 0 still counts as cancelled.
        K expected = K::pairingCancelled;
        if (code == 5)
            expected = K::incorrectEmoji;
        else if (code == 2 || code == 3 || code == 6)
            expected = K::pairingTimeout;
        // Any non-zero type is a failure, negative ones included, and its value does not affect
        // the kind: code 5 gives incorrectEmoji for 1, -1 and 7 alike.
        for (int type : {1, -1, 7}) {
            const auto failure = verdict(type, code);
            // Fatal, because the next check dereferences the result.
            ASSERT_TRUE(failure) << code;
            EXPECT_EQ(failure->kind(), expected) << "code " << code << " type " << type;
        }
    }
}

TEST(GaiaPairingMessagesTest, PhoneID)
{
    authentication::Device mobile;
    mobile.set_sourceid("abc123");
    EXPECT_EQ(M::phoneID(mobile, 42), QStringLiteral("abc123/42"));
    // Without a mobile record the part before the slash is empty, but the slash stays.
    EXPECT_EQ(M::phoneID(std::nullopt, 42), QStringLiteral("/42"));
    // The largest unsigned 64-bit value. Formatted as a signed number it would come out as -1.
    EXPECT_EQ(M::phoneID(mobile, 18446744073709551615ULL),
              QStringLiteral("abc123/18446744073709551615"));
}

TEST(GaiaPairingMessagesTest, RegistrationIDAsUUID)
{
    const QUuid expected =
        QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(M::registrationUUID(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")),
              expected);
    EXPECT_EQ(M::registrationUUID(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")),
              expected);
    // Only the 36-character form with dashes is accepted, in either case. QUuid::fromString also
    // takes text in braces, so it would not be a strict enough check by itself. The last entry has
    // the right length but ends in g, which is no hex digit. Rejected text gives an empty result.
    for (const char *text :
         {"", "phone-1", "0f8fad5bd9cb469fa16570867728950e",
          "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5b-d9cb-469f-a165-70867728950e ",
          "0f8fad5b-d9cb-469f-a165-70867728950g"})
        EXPECT_FALSE(M::registrationUUID(QString::fromLatin1(text))) << text;
}
