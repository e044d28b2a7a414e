// PBLite encoding: array layout, presence rules, base64-carried fields and encoding failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <google/protobuf/util/message_differencer.h>
#include <nlohmann/json.hpp>

#include "authentication.pb.h"
#include "client.pb.h"
#include "config.pb.h"
#include "conversations.pb.h"
#include "rpc.pb.h"
#include "util.pb.h"

#include "PBLiteTestTypes.h"
#include "pblite/PBLite.h"

namespace palomet {
namespace {

using google::protobuf::util::MessageDifferencer;

// Tests compare the complete encoded text, so an extra null, a different order or added spacing
// fails them. Converting to std::string lets the result be compared directly with a literal.
std::string encoded(const google::protobuf::Message &message)
{
    return PBLite::encode(message).toStdString();
}

// Decoding what was encoded must give the same message back (field presence included).
template <class T> void expectRoundTrip(const T &message)
{
    // T has to be named because nothing in the encoded bytes says which message type they hold.
    const T decoded = PBLite::decode<T>(PBLite::encode(message));
    // The failure is reported at this line whichever test called the helper, so the type name is
    // added to tell the callers apart. Equals treats NaN as different from NaN, so a message
    // holding one can't be checked this way.
    EXPECT_TRUE(MessageDifferencer::Equals(decoded, message)) << T::descriptor()->full_name();
}

TEST(PBLiteEncodeTest, LaysOutFieldsByNumberWithNullGapsAndNoTrailingNulls)
{
    EXPECT_EQ(encoded(rpc::OutgoingRPCMessage()), "[]");
    EXPECT_EQ(encoded(util::EmptyArr()), "[]");

    authentication::BrowserDetails details;
    details.set_os("Linux");
    // A field's index is its number minus one: os is field 3, so it lands at index 2 and nulls
    // fill the two slots before it.
    EXPECT_EQ(encoded(details), R"([null,null,"Linux"])");

    // The schema declares deleteData (6) before action (2) and conversationID (3): the array
    // follows the numbers, not the declaration.
    client::UpdateConversationRequest update;
    update.mutable_deletedata()->set_conversationid("c1");
    update.set_conversationid("c2");
    // Field 3 goes to index 2 and field 6 to index 5, with nulls at 3 and 4. The nested message
    // gets its own array, whose slots are counted from its own field numbers.
    EXPECT_EQ(encoded(update), R"([null,null,"c2",null,null,["c1"]])");
    expectRoundTrip(update);
}

TEST(PBLiteEncodeTest, PresentEmptyNestedMessageIsAnEmptyArray)
{
    rpc::OutgoingRPCMessage envelope;
    envelope.mutable_data();
    EXPECT_EQ(encoded(envelope), "[null,[]]");
    const auto decoded = PBLite::decode<rpc::OutgoingRPCMessage>(PBLite::encode(envelope));
    EXPECT_TRUE(decoded.has_data());
    // A null slot must decode to an absent field, not to a present empty message.
    EXPECT_FALSE(decoded.has_mobile());

    rpc::LongPollingPayload payload;
    payload.mutable_heartbeat();
    EXPECT_EQ(encoded(payload), "[null,null,[]]");
}

TEST(PBLiteEncodeTest, PresenceRulesDecideWhatIsWritten)
{
    // Plain proto3 scalars at their default are not written ...
    rpc::OutgoingRPCMessage envelope;
    envelope.set_ttl(0);
    EXPECT_EQ(encoded(envelope), "[]");
    // ... `optional` scalars are, whenever present ...
    rpc::StartAckMessage ack;
    ack.set_count(0);
    EXPECT_EQ(encoded(ack), "[0]");
    rpc::OutgoingRPCResponse response;
    response.set_timestamp("");
    EXPECT_EQ(encoded(response), R"([null,""])");
    // ... and so is the chosen oneof member, even at its default.
    config::Config::WrappedFlag::Value value;
    value.set_strval("");
    EXPECT_EQ(encoded(value), R"([null,null,""])");
    // Setting another member of the oneof clears strval, so index 2 goes away altogether and the
    // array ends at index 1.
    value.set_intval(0);
    EXPECT_EQ(encoded(value), "[null,0]");
    expectRoundTrip(value);
}

TEST(PBLiteEncodeTest, SixtyFourBitIntegersKeepAllDigits)
{
    rpc::OutgoingRPCMessage envelope;
    // This is the first whole number a double can't hold; passing through one would give
    // 9007199254740992. Comparing text rather than parsed numbers makes the changed digit visible.
    envelope.set_ttl(9007199254740993); // 2^53 + 1
    EXPECT_EQ(encoded(envelope), "[null,null,null,null,9007199254740993]");
    envelope.set_ttl(std::numeric_limits<int64_t>::min());
    EXPECT_EQ(encoded(envelope), "[null,null,null,null,-9223372036854775808]");
    expectRoundTrip(envelope);

    rpc::IncomingRPCMessage incoming;
    // The largest unsigned value doesn't fit a signed 64-bit integer and would come out as -1 if
    // it were handled as one.
    incoming.set_startexecute(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(encoded(incoming), "[null,null,18446744073709551615]");
    expectRoundTrip(incoming);

    config::Config::Flag flag;
    flag.set_value(-1);
    EXPECT_EQ(encoded(flag), "[null,-1]");

    config::Config configuration;
    configuration.add_unknownints(4294967295u);
    // Elements of a repeated field have no presence of their own, so a zero in the list is
    // written. Dropping it would change the element count.
    configuration.add_unknownints(0);
    EXPECT_EQ(encoded(configuration), "[null,null,null,null,null,null,null,[4294967295,0]]");
    expectRoundTrip(configuration);
}

TEST(PBLiteEncodeTest, ScalarKindsHaveTheirJSONForms)
{
    rpc::RPCMessageData data;
    data.set_action(rpc::LIST_MESSAGES);
    // The length is given because the first byte is zero and would otherwise end the string at
    // once. Bytes 00 ff become "AP8=": two bytes fill three base64 characters and one pad.
    data.set_unencrypteddata(std::string("\x00\xff", 2));
    data.set_bool1(true);
    EXPECT_EQ(encoded(data), R"([null,null,null,2,"AP8=",true])");
    // An enum number without a case is kept and written as it is.
    data.set_action(static_cast<rpc::ActionType>(1000));
    EXPECT_EQ(encoded(data), R"([null,null,null,1000,"AP8=",true])");
    expectRoundTrip(data);
}

TEST(PBLiteEncodeTest, StringsAreEscapedAndReadBack)
{
    rpc::OutgoingRPCData data;
    static constexpr char raw[] =
        "quote\" backslash\\ slash/ line\n tab\t nul\0 \x01 \xc3\xa9 \xf0\x9f\x98\x80";
    // sizeof counts the closing terminator, hence the minus one. Building from the pointer alone
    // would stop at the embedded zero byte and leave the control character and the multi-byte
    // characters untested.
    const std::string text(raw, sizeof raw - 1);
    data.set_requestid(text);
    const std::string json = encoded(data);
    // Reading the text back with a JSON parser checks its meaning without fixing which escape form
    // the encoder picks, for example for the slash or the non-ASCII characters.
    const auto parsed = nlohmann::json::parse(json);
    ASSERT_TRUE(parsed.is_array());
    EXPECT_EQ(parsed.at(0).get<std::string>(), text);
    expectRoundTrip(data);
}

TEST(PBLiteEncodeTest, RegistrationIdentifiersTravelAsBase64Texts)
{
    rpc::OutgoingRPCMessage envelope;
    envelope.add_destregistrationids("x");
    // The base64 covers the UTF-8 bytes: this text has five characters but six bytes, which gives
    // eight base64 characters without padding.
    envelope.add_destregistrationids("r\xc3\xa9g-2");
    const auto parsed = nlohmann::json::parse(encoded(envelope));
    // Indexing a const JSON array past its end is undefined, so the size is asserted before slot 8
    // is read.
    ASSERT_EQ(parsed.size(), 9u);
    EXPECT_EQ(parsed[8], nlohmann::json::array({"eA==", "csOpZy0y"}));
    const auto decoded = PBLite::decode<rpc::OutgoingRPCMessage>(PBLite::encode(envelope));
    ASSERT_EQ(decoded.destregistrationids_size(), 2);
    EXPECT_EQ(decoded.destregistrationids(0), "x");
    EXPECT_EQ(decoded.destregistrationids(1), "r\xc3\xa9g-2");
}

TEST(PBLiteEncodeTest, BinaryCarriedFieldsUseTheHoldersName)
{
    authentication::SignInGaiaRequest::Inner inner;
    inner.mutable_deviceid()->set_deviceid("messages-web-00");
    inner.mutable_somedata()->set_somedata(std::string("\x30\x59\x00\x13", 4));
    const auto parsed = nlohmann::json::parse(encoded(inner));
    ASSERT_EQ(parsed.size(), 36u);
    EXPECT_EQ(parsed[0], nlohmann::json::array({nullptr, "messages-web-00"}));
    std::string binary;
    // The expected text comes from protobuf's own binary form of the nested message, so slot 35
    // must hold those bytes in base64 instead of a nested array. Slot 0 of the same holder stays
    // an ordinary array.
    ASSERT_TRUE(inner.somedata().SerializeToString(&binary));
    ASSERT_TRUE(parsed[35].is_string());
    EXPECT_EQ(parsed[35], QByteArray::fromStdString(binary).toBase64().toStdString());
    expectRoundTrip(inner);

    // The same element types are base64-carried inside SignInGaiaResponse.DeviceData, because
    // the look-up goes by the type that holds the field.
    authentication::SignInGaiaResponse response;
    response.set_maybebrowseruuid("uuid");
    auto *item1 = response.mutable_devicedata()->add_unknownitems2();
    item1->set_destorsourceuuid("dest");
    item1->set_unknownint4(1);
    auto *item4 = response.mutable_devicedata()->add_unknownitems3();
    item4->set_destorsourceuuid("src");
    // In binary this message is 08 07: the tag for field 1 as a varint, then the value 7. In
    // base64 that is "CAc=", found at index 7 of the second item.
    item4->mutable_item8()->set_unknownint1(7);
    EXPECT_EQ(
        encoded(response),
        R"([null,"dXVpZA==",[null,[["ZGVzdA==",null,null,1]],[["c3Jj",null,null,null,null,null,null,"CAc="]]]])");
    expectRoundTrip(response);

    // A nested message of a base64-carried field's type elsewhere is an ordinary array.
    authentication::RPCGaiaData gaia;
    // A present but empty message serializes to zero bytes, so its base64 text is "" rather than
    // null or []. That keeps it distinct from an absent field, which the round trip relies on.
    gaia.mutable_maybeserverdata()->add_item4()->mutable_item8();
    const auto gaiaJSON = nlohmann::json::parse(encoded(gaia));
    EXPECT_EQ(gaiaJSON[107], nlohmann::json::parse(
                                 R"([null,null,null,[[null,null,null,null,null,null,null,""]]])"));
    expectRoundTrip(gaia);
}

TEST(PBLiteEncodeTest, OptionalFieldBesideARealOneofIsNoOneofMember)
{
    conversations::MessageInfo info;
    info.set_actionmessageid("a1");
    info.mutable_messagecontent()->set_content("hello");
    const std::string json = encoded(info);
    // Setting the message content doesn't clear the action message ID, so both slots must be
    // filled.
    EXPECT_EQ(json, R"(["a1",["hello"]])");
    expectRoundTrip(info);
}

TEST(PBLiteEncodeTest, TextThatIsNotUTF8FailsTheEncoding)
{
    // Both routes must check the text. Base64 output is plain ASCII whatever went in, so for the
    // carried field bad bytes would go unnoticed unless they are checked before the conversion.
    for (const bool binaryCarried : {false, true}) {
        rpc::OutgoingRPCMessage envelope;
        envelope.mutable_auth()->set_requestid("ok");
        if (binaryCarried) {
            // The byte ff never occurs in UTF-8. The other case ends with c3, a lead byte whose
            // continuation byte is absent.
            envelope.add_destregistrationids("\xff");
        } else {
            envelope.mutable_data()->set_requestid("bad \xc3");
        }
        try {
            PBLite::encode(envelope);
            // Without this line a call that throws nothing would skip the handler and the test
            // would pass.
            ADD_FAILURE() << "encoding succeeded";
        } catch (const PBLiteError &error) {
            EXPECT_EQ(error.kind(), PBLiteError::Kind::invalidUTF8);
            EXPECT_STREQ(error.what(), "Invalid UTF-8");
        }
    }
}

class PBLiteDynamicEncodeTest : public ::testing::Test
{
protected:
    // Messages made in a test body are locals, so they are destroyed before this member. Messages
    // built from runtime descriptors need that order, because they depend on the types behind
    // them.
    pblitetest::DynamicTypes m_types;
};

TEST_F(PBLiteDynamicEncodeTest, SetMapFieldFailsWithExpectedJSONArray)
{
    auto message = m_types.make(m_types.kinds());
    EXPECT_EQ(PBLite::encode(*message), "[]"); // an empty map is simply not written
    const auto *mapField = m_types.kinds()->FindFieldByName("m");
    // Reflection treats a map as a repeated field of entry messages, with the key as field 1 and
    // the value as field 2.
    auto *entry = message->GetReflection()->AddMessage(message.get(), mapField);
    entry->GetReflection()->SetString(entry, entry->GetDescriptor()->FindFieldByNumber(1), "k");
    entry->GetReflection()->SetInt32(entry, entry->GetDescriptor()->FindFieldByNumber(2), 5);
    try {
        PBLite::encode(*message);
        ADD_FAILURE() << "encoding succeeded";
    } catch (const PBLiteError &error) {
        EXPECT_EQ(error.kind(), PBLiteError::Kind::expectedJSONArray);
        EXPECT_STREQ(error.what(), "Expected JSON array, got object");
        // The error carries the offending value itself, here the map in its JSON object form.
        EXPECT_EQ(error.value(), nlohmann::json::parse(R"({"k":5})"));
    }
}

TEST_F(PBLiteDynamicEncodeTest, FloatingPointAndOtherIntegerKindsRoundTrip)
{
    auto message = m_types.make(m_types.kinds());
    const auto *type = m_types.kinds();
    const auto *reflection = message->GetReflection();
    // The float is widened to double before printing, so the text shows 0.10000000149011612, the
    // nearest float to 0.1, and not 0.1.
    reflection->SetFloat(message.get(), type->FindFieldByName("f"), 0.1f);
    reflection->SetDouble(message.get(), type->FindFieldByName("d"), -1.5e300);
    reflection->SetInt32(message.get(), type->FindFieldByName("s32"), -7);
    // This is above 2147483647, so treating it as signed would turn it negative.
    reflection->SetUInt32(message.get(), type->FindFieldByName("fx32"), 4000000000u);
    reflection->SetInt64(message.get(), type->FindFieldByName("sf64"), -3);
    // JSON has no number for infinity or NaN, so both are written as strings inside the list, next
    // to an ordinary number.
    reflection->AddFloat(message.get(), type->FindFieldByName("rf"),
                         std::numeric_limits<float>::infinity());
    reflection->AddFloat(message.get(), type->FindFieldByName("rf"),
                         std::numeric_limits<float>::quiet_NaN());
    reflection->AddFloat(message.get(), type->FindFieldByName("rf"), -0.0f);
    const QByteArray json = PBLite::encode(*message);
    EXPECT_EQ(json.toStdString(),
              R"([0.10000000149011612,-1.5e+300,-7,4000000000,-3,["Infinity","NaN",-0.0]])");

    auto decoded = m_types.make(type);
    // The target message is made first because its type exists only at run time and can't be a
    // template argument.
    PBLite::decode(json, *decoded);
    EXPECT_EQ(reflection->GetFloat(*decoded, type->FindFieldByName("f")), 0.1f);
    EXPECT_EQ(reflection->GetDouble(*decoded, type->FindFieldByName("d")), -1.5e300);
    EXPECT_EQ(reflection->GetInt32(*decoded, type->FindFieldByName("s32")), -7);
    EXPECT_EQ(reflection->GetUInt32(*decoded, type->FindFieldByName("fx32")), 4000000000u);
    EXPECT_EQ(reflection->GetInt64(*decoded, type->FindFieldByName("sf64")), -3);
    const auto *rf = type->FindFieldByName("rf");
    ASSERT_EQ(reflection->FieldSize(*decoded, rf), 3);
    EXPECT_TRUE(std::isinf(reflection->GetRepeatedFloat(*decoded, rf, 0)));
    EXPECT_TRUE(std::isnan(reflection->GetRepeatedFloat(*decoded, rf, 1)));
    // Negative zero compares equal to zero, so only the sign bit shows that it survived.
    EXPECT_TRUE(std::signbit(reflection->GetRepeatedFloat(*decoded, rf, 2)));
}

TEST_F(PBLiteDynamicEncodeTest, BinaryCarriedMessageMustBeInitialized)
{
    // A stand-in type named like the real holder: the table goes by name, in any pool.
    auto inner = m_types.make(m_types.closedInner());
    const auto *someData = m_types.closedInner()->FindFieldByNumber(36);
    // Asking for the mutable message makes it present while its field 1 is still unset, and the
    // binary form can't be produced in that state.
    auto *data = inner->GetReflection()->MutableMessage(inner.get(), someData);
    try {
        PBLite::encode(*inner);
        ADD_FAILURE() << "encoding succeeded";
    } catch (const PBLiteError &error) {
        EXPECT_EQ(error.kind(), PBLiteError::Kind::binaryEncodingFailure);
    }
    data->GetReflection()->SetInt32(data, data->GetDescriptor()->FindFieldByNumber(1), 150);
    const auto parsed = nlohmann::json::parse(PBLite::encode(*inner).toStdString());
    // Byte 08 is the tag for field 1 as a varint. 150 takes two bytes: its low seven bits, 16 hex,
    // with the continuation bit give 96, and the remaining 1 stands for 128, so 22 + 128 = 150.
    EXPECT_EQ(parsed[35], "CJYB"); // 08 96 01
}

} // namespace
} // namespace palomet
