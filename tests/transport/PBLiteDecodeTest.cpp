// PBLite decoding: accepted value forms per field kind, and every failure with its kind and text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <google/protobuf/util/message_differencer.h>
#include <nlohmann/json.hpp>

#include "authentication.pb.h"
#include "client.pb.h"
#include "config.pb.h"
#include "conversations.pb.h"
#include "rpc.pb.h"

#include "PBLiteTestTypes.h"
#include "pblite/PBLite.h"

namespace palomet {
namespace {

namespace gp = google::protobuf;
using Kind = PBLiteError::Kind;

// A case expects success when canonical holds a value and failure when it is empty; kind and
// description are compared only in the second event.
struct DecodeCase
{
    const gp::Descriptor *type;
    std::string input;
    // On success: the message encoded again (its canonical PBLite form).
    std::optional<std::string> canonical;
    // On failure: the kind and the exact description.
    Kind kind = Kind::decodingFailure;
    std::string description;
};

DecodeCase ok(const gp::Descriptor *type, std::string input, std::string canonical)
{
    return {type, std::move(input), std::move(canonical), Kind::decodingFailure, ""};
}

DecodeCase fails(const gp::Descriptor *type, std::string input, Kind kind, std::string description)
{
    return {type, std::move(input), std::nullopt, kind, std::move(description)};
}

DecodeCase generic(const gp::Descriptor *type, std::string input)
{
    return fails(type, std::move(input), Kind::decodingFailure, "JSON decoding failed");
}

// The descriptor picks the type at run time. The generated factory knows only compiled-in types,
// which is why the dynamic tests below create messages through m_types instead. The caller owns
// the result.
std::unique_ptr<gp::Message> fresh(const gp::Descriptor *type)
{
    return std::unique_ptr<gp::Message>(
        gp::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

// Decoding text and decoding a parsed value both take a quick road through the binary form and
// fall back to the field-by-field decoder for anything unusual; all three must agree.
std::optional<Kind> outcome(const std::function<void(gp::Message &)> &decode, gp::Message &target)
{
    try {
        decode(target);
    } catch (const PBLiteError &error) {
        return error.kind();
    }
    return std::nullopt;
}

// Runs one input through decode(), decodeArray() and the reference decoder, each into its own new
// message, and compares failure kinds first and contents after. Descriptions are left to
// runCases().
void expectSameAsReference(const DecodeCase &c)
{
    // Parsing without exceptions yields a discarded value for bad JSON. Scalars are skipped as
    // well, since decode() refuses a top-level scalar as invalid JSON while decodeArray() takes
    // values already parsed.
    const auto parsed = nlohmann::json::parse(c.input, nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_array() || parsed.is_object())) {
        return; // a reader failure; nothing to compare
    }
    auto viaText = fresh(c.type);
    auto viaValue = fresh(c.type);
    auto viaReference = fresh(c.type);
    const auto textFailure = outcome(
        [&](gp::Message &m) { PBLite::decode(QByteArray::fromStdString(c.input), m); }, *viaText);
    const auto valueFailure =
        outcome([&](gp::Message &m) { PBLite::decodeArray(parsed, m); }, *viaValue);
    const auto referenceFailure =
        outcome([&](gp::Message &m) { pblitetest::referenceDecode(parsed, m); }, *viaReference);
    EXPECT_EQ(valueFailure, referenceFailure);
    if (textFailure != Kind::invalidJSON) { // the reader's nesting limit is decode()'s own
        EXPECT_EQ(textFailure, referenceFailure);
    }
    if (!referenceFailure) {
        EXPECT_TRUE(gp::util::MessageDifferencer::Equals(*viaValue, *viaReference));
        if (!textFailure) {
            EXPECT_TRUE(gp::util::MessageDifferencer::Equals(*viaText, *viaReference));
        }
    }
}

// Decodes each case and checks either the text encoded from the result or the error's kind and
// exact wording. Mismatches are recorded without stopping, so one bad case does not hide the ones
// after it.
void runCases(const std::vector<DecodeCase> &cases)
{
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.type->full_name() + " <- " + c.input);
        expectSameAsReference(c);
        auto message = fresh(c.type);
        try {
            PBLite::decode(QByteArray::fromStdString(c.input), *message);
            if (!c.canonical) {
                ADD_FAILURE() << "decoding succeeded: " << PBLite::encode(*message).toStdString();
                continue;
            }
            EXPECT_EQ(PBLite::encode(*message).toStdString(), *c.canonical);
        } catch (const PBLiteError &error) {
            if (c.canonical) {
                ADD_FAILURE() << "decoding failed: " << error.what();
                continue;
            }
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(std::string(error.what()), c.description);
        }
    }
}

// Four nulls bring the value to index 4, so ttl("7") is [null,null,null,null,7].
std::string ttl(const std::string &value)
{
    return "[null,null,null,null," + value + "]";
}

TEST(PBLiteDecodeTest, SignedIntegersFromNumbersAndIntegerText)
{
    const auto *envelope = rpc::OutgoingRPCMessage::descriptor(); // int64 TTL at index 4
    const auto *ack = rpc::StartAckMessage::descriptor();         // optional int32 at index 0
    // A JSON number may be written in exponent form as long as its value is whole, so 1e3 gives
    // 1000 and 1.5 fails; text must be plain digits with an optional sign, so "+7" passes and
    // "1e3" fails. 9223372036854775808 is 2^63, one more than int64 holds. [0] survives the round
    // trip because the int32 field is optional and keeps its presence, while null leaves it unset.
    // "4294967296" is 2^32, which would become 0 if its upper bits were cut off.
    runCases({
        ok(envelope, ttl("123"), ttl("123")),
        ok(envelope, ttl(R"("123")"), ttl("123")),
        ok(envelope, ttl(R"("+7")"), ttl("7")),
        ok(envelope, ttl(R"("-0042")"), ttl("-42")),
        ok(envelope, ttl(R"("-9223372036854775808")"), ttl("-9223372036854775808")),
        ok(envelope, ttl("9223372036854775807"), ttl("9223372036854775807")),
        ok(envelope, ttl("1e3"), ttl("1000")),
        generic(envelope, ttl("9223372036854775808")),
        generic(envelope, ttl(R"("9223372036854775808")")),
        generic(envelope, ttl("1.5")),
        generic(envelope, ttl("-1e19")),
        generic(envelope, ttl(R"("12a")")),
        generic(envelope, ttl(R"(" 12")")),
        generic(envelope, ttl(R"("1e3")")),
        generic(envelope, ttl(R"("1.0")")),
        generic(envelope, ttl(R"("")")),
        generic(envelope, ttl(R"("-")")),
        generic(envelope, ttl("true")),
        generic(envelope, ttl("[]")),
        generic(envelope, ttl("{}")),
        ok(ack, "[0]", "[0]"),
        ok(ack, "[2147483647]", "[2147483647]"),
        ok(ack, "[-2147483648]", "[-2147483648]"),
        ok(ack, "[null]", "[]"),
        // Out of the 32-bit range: never stored, neither whole nor cut.
        generic(ack, "[2147483648]"),
        generic(ack, "[-2147483649]"),
        generic(ack, R"(["4294967296"])"),
    });
}

TEST(PBLiteDecodeTest, UnsignedIntegers)
{
    const auto *incoming = rpc::IncomingRPCMessage::descriptor(); // uint64 at index 2
    const auto *configuration = config::Config::descriptor();     // repeated uint32 at index 7
    const std::string gap = "[null,null,";
    // 18446744073709551615 is 2^64 - 1, the largest uint64. "-0" is accepted because its value is
    // 0, and a zero without presence is not written, hence []. Within the repeated field a zero is
    // kept, as in [4294967295,0], and one bad element, such as -1 after 1, fails the whole
    // message.
    runCases({
        ok(incoming, gap + "18446744073709551615]", gap + "18446744073709551615]"),
        ok(incoming, gap + R"("18446744073709551615"])", gap + "18446744073709551615]"),
        ok(incoming, gap + R"("-0"])", "[]"),
        ok(incoming, gap + R"("+5"])", gap + "5]"),
        generic(incoming, gap + R"("-1"])"),
        generic(incoming, gap + "-1]"),
        generic(incoming, gap + R"("18446744073709551616"])"),
        generic(incoming, gap + "18446744073709551616]"), // read as a double: 2^64
        ok(configuration, "[null,null,null,null,null,null,null,[4294967295,0]]",
           "[null,null,null,null,null,null,null,[4294967295,0]]"),
        generic(configuration, "[null,null,null,null,null,null,null,[4294967296]]"),
        generic(configuration, "[null,null,null,null,null,null,null,[1,-1]]"),
    });
}

TEST(PBLiteDecodeTest, BoolsAndEnums)
{
    const auto *data = rpc::RPCMessageData::descriptor(); // enum at index 3, bool at index 5
    // A bool takes numbers too: it is true when the whole part is not zero, so 2 and -1 give true
    // and 0.5 gives false. Text is refused for it, even "1". An enum takes integer text such as
    // "3" but no case name, and its range is that of a signed 32-bit integer, so 2147483648 fails.
    runCases({
        ok(data, "[null,null,null,null,null,true]", "[null,null,null,null,null,true]"),
        ok(data, "[null,null,null,null,null,2]", "[null,null,null,null,null,true]"),
        ok(data, "[null,null,null,null,null,-1]", "[null,null,null,null,null,true]"),
        ok(data, "[null,null,null,null,null,0]", "[]"),
        ok(data, "[null,null,null,null,null,0.5]", "[]"),
        generic(data, R"([null,null,null,null,null,"true"])"),
        generic(data, R"([null,null,null,null,null,"1"])"),
        generic(data, "[null,null,null,null,null,[]]"),
        ok(data, "[null,null,null,2]", "[null,null,null,2]"),
        ok(data, R"([null,null,null,"3"])", "[null,null,null,3]"),
        // A number without a case is kept as it is.
        ok(data, "[null,null,null,5]", "[null,null,null,5]"),
        ok(data, "[null,null,null,-7]", "[null,null,null,-7]"),
        generic(data, "[null,null,null,2147483648]"),
        generic(data, R"([null,null,null,"LIST_MESSAGES"])"),
    });
}

TEST(PBLiteDecodeTest, StringsAndBytes)
{
    const auto *data = rpc::OutgoingRPCData::descriptor(); // string at 0, bytes at 2
    runCases({
        ok(data, R"(["r\u00e9q\n"])", "[\"r\xc3\xa9q\\n\"]"),
        ok(data, R"(["\ud83d\ude00 \"q\" \/ \\"])", "[\"\xf0\x9f\x98\x80 \\\"q\\\" / \\\\\"]"),
        // Escapes may stand anywhere in a JSON string, base64 text included.
        ok(data, R"([null,null,"AP8\u003d"])", R"([null,null,"AP8="])"),
        ok(data, R"([null,null,"\/w=="])", R"([null,null,"/w=="])"),
        fails(data, "[5]", Kind::expectedString, "Expected string, got number"),
        fails(data, "[[]]", Kind::expectedString, "Expected string, got array"),
        fails(data, "[{}]", Kind::expectedString, "Expected string, got object"),
        fails(data, "[false]", Kind::expectedString, "Expected string, got boolean"),
        ok(data, R"([null,null,"AP8="])", R"([null,null,"AP8="])"),
        ok(data, R"([null,null,""])", "[]"),
        fails(data, R"([null,null,"AP8"])", Kind::invalidBase64, "Invalid base64"),
        fails(data, R"([null,null,"AP 8="])", Kind::invalidBase64, "Invalid base64"),
        fails(data, R"([null,null,"AP8=\n"])", Kind::invalidBase64, "Invalid base64"),
        fails(data, R"([null,null,"AP9="])", Kind::invalidBase64, "Invalid base64"),
        fails(data, R"([null,null,"_-8="])", Kind::invalidBase64, "Invalid base64"),
        fails(data, "[null,null,255]", Kind::expectedString, "Expected string, got number"),
    });
}

TEST(PBLiteDecodeTest, MessagesAndRepeatedFields)
{
    const auto *payload = rpc::LongPollingPayload::descriptor();
    const auto *list = client::ListMessagesResponse::descriptor();
    const auto *thumbnails = client::GetThumbnailRequest::descriptor();
    // An empty array for a message field makes it present with no fields set, so [null,null,[]]
    // survives, while an empty repeated field is the same as an unset one and disappears. Null
    // means unset at a field's position but is no message inside a repeated field, so
    // [null,[null]] fails. A lone element is not taken for a list: ["a"] fails where [["a"]] is
    // needed.
    runCases({
        ok(payload, "[null,null,[]]", "[null,null,[]]"),
        ok(payload, "[null,null,null,[5]]", "[null,null,null,[5]]"),
        fails(payload, R"([null,null,"x"])", Kind::expectedArray, "Expected array, got string"),
        fails(payload, R"([null,null,{}])", Kind::expectedArray, "Expected array, got object"),
        // A failure inside a nested message passes on.
        generic(payload, R"([null,null,null,["x"]])"),
        ok(list, "[null,[[],[\"m2\"]]]", "[null,[[],[\"m2\"]]]"),
        fails(list, R"([null,"x"])", Kind::expectedArray, "Expected array, got string"),
        fails(list, R"([null,[[],"x"]])", Kind::expectedArray, "Expected array, got string"),
        fails(list, "[null,[null]]", Kind::expectedArray, "Expected array, got null"),
        ok(thumbnails, R"([["a","b"]])", R"([["a","b"]])"),
        ok(thumbnails, "[[]]", "[]"),
        fails(thumbnails, R"([["a",1]])", Kind::expectedString, "Expected string, got number"),
        fails(thumbnails, R"(["a"])", Kind::expectedArray, "Expected array, got string"),
    });
}

TEST(PBLiteDecodeTest, NullsAndExtraElementsAreIgnored)
{
    const auto *envelope = rpc::OutgoingRPCMessage::descriptor();
    // Nine nulls cover the positions up to index 8 and set nothing. In the last case only the 7 at
    // index 4 lands in a field; what stands at 3, 5, 6 and from 9 on is skipped whatever its type.
    runCases({
        ok(envelope, "[]", "[]"),
        ok(envelope, "[null,null,null,null,null,null,null,null,null]", "[]"),
        // Positions the type does not know, beyond its highest field or in a gap, hold anything.
        ok(envelope, R"([null,null,null,{"a":1},7,"six",[],null,null,{},"x",[[1]]])", ttl("7")),
    });
}

TEST(PBLiteDecodeTest, TopLevelValueAndJSONReaderFailures)
{
    const auto *envelope = rpc::OutgoingRPCMessage::descriptor();
    // An object at the top parses but is the wrong container, so it has its own kind; a scalar
    // counts as a reader failure like malformed text. The nesting limit lies between the 500
    // arrays that pass below and the 600 that do not. A run of 400 nines exceeds the largest
    // double, about 1.8e308, while 300 nines still fit. Lone or mismatched surrogate escapes are
    // refused because they stand for no character.
    runCases({
        fails(envelope, "{}", Kind::expectedJSONArray, "Expected JSON array, got object"),
        fails(envelope, R"({"1":2})", Kind::expectedJSONArray, "Expected JSON array, got object"),
        fails(envelope, "5", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, R"("x")", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "null", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "[1,", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "[] []", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, R"(["\ud800"])", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "[\"\xff\"]", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, std::string(600, '[') + std::string(600, ']'), Kind::invalidJSON,
              "Invalid JSON"),
        ok(envelope, " [ null , null , null , null , 1 ] ", ttl("1")),
        ok(envelope, "\t[\r\nnull,null,null,null,1]\n", ttl("1")),
        ok(envelope, "\xef\xbb\xbf[null,null,null,null,2]", ttl("2")), // byte order mark
        fails(envelope, "[null,null,null,null,1,]", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "[null,null,null,null,01]", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "[nul]", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "[null,null,null,null,1] x", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "[null,null,null,{\"a\"}]", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "[null,null,null,\"\t\"]", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, R"([null,null,null,"\x"])", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, R"([null,null,null,"\udc00"])", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, R"([null,null,null,"\ud800\u0041"])", Kind::invalidJSON, "Invalid JSON"),
        // Deep nesting at a position the type does not know is only the reader's business.
        ok(envelope, "[null,null,null," + std::string(499, '[') + std::string(500, ']'), "[]"),
        // So is a number that overflows to infinity there, however it is written; one that
        // underflows is a number like any other.
        fails(envelope, "[null,null,null,1e400]", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "[null,null,null,[-1.5E+309]]", Kind::invalidJSON, "Invalid JSON"),
        fails(envelope, "[null,null,null," + std::string(400, '9') + "]", Kind::invalidJSON,
              "Invalid JSON"),
        ok(envelope, "[null,null,null,[1e-400,1.5e300]]", "[]"),
        ok(envelope, "[null,null,null," + std::string(300, '9') + "]", "[]"),
    });

    // decodeArray takes values that the caller parsed: an object is the wrong kind, and text
    // that is not UTF-8 (which the reader would never produce) is caught.
    rpc::OutgoingRPCData data;
    try {
        PBLite::decodeArray(nlohmann::json::object(), data);
        ADD_FAILURE() << "object accepted";
    } catch (const PBLiteError &error) {
        EXPECT_EQ(error.kind(), Kind::expectedJSONArray);
        EXPECT_STREQ(error.what(), "Expected JSON array, got object");
        EXPECT_EQ(error.value(), nlohmann::json::object());
    }
    try {
        // The lone byte 0xc3 opens a two-byte UTF-8 sequence that never continues. A json string
        // holds it unchecked, so the decoder has to validate strings itself.
        PBLite::decodeArray(nlohmann::json::array({"\xc3"}), data);
        ADD_FAILURE() << "bad UTF-8 accepted";
    } catch (const PBLiteError &error) {
        EXPECT_EQ(error.kind(), Kind::invalidUTF8);
    }
}

TEST(PBLiteDecodeTest, BinaryCarriedFields)
{
    const auto *response = authentication::SignInGaiaResponse::descriptor();
    const auto *inner = authentication::SignInGaiaRequest::Inner::descriptor();
    const auto *envelope = rpc::OutgoingRPCMessage::descriptor();
    // Thirty-five nulls, so the value that follows is at index 35, field number 36; at9 does the
    // same with eight nulls for field 9.
    const std::string at36 = "[null,null,null,null,null,null,null,null,null,null,null,null,null,"
                             "null,null,null,null,null,null,null,null,null,null,null,null,null,"
                             "null,null,null,null,null,null,null,null,null,";
    const std::string at9 = "[null,null,null,null,null,null,null,null,";
    // Here base64 stands for a value that would otherwise be a plain string or a nested array.
    // That gives a chain of checks: the element must be a string, then base64, then UTF-8 for a
    // text field or a parsable message for a message field, and each stage fails with its own
    // kind. An empty string at field 36 is a present, empty message and is written back as such.
    // In the repeated field of the envelope each element is checked by itself.
    runCases({
        ok(response, R"([null,"dXVpZA=="])", R"([null,"dXVpZA=="])"),
        fails(response, R"([null,"not base64!"])", Kind::invalidBase64, "Invalid base64"),
        fails(response, R"([null,"uu=d"])", Kind::invalidBase64, "Invalid base64"),
        fails(response, R"([null,"/w=="])", Kind::invalidUTF8, "Invalid UTF-8"),
        fails(response, "[null,5]", Kind::expectedString, "Expected string, got number"),
        // Item4 inside DeviceData.unknownItems3: its field 8 is base64, not an array.
        fails(response, "[null,null,[null,null,[[null,null,null,null,null,null,null,[1]]]]]",
              Kind::expectedString, "Expected string, got array"),
        ok(response, R"([null,null,[null,[["ZGVzdA==",null,null,1]]]])",
           R"([null,null,[null,[["ZGVzdA==",null,null,1]]]])"),
        ok(inner, at36 + R"("GgFB"])", at36 + R"("GgFB"])"),
        ok(inner, at36 + R"(""])", at36 + R"(""])"),
        fails(inner, at36 + "[null,null,\"QQ==\"]]", Kind::expectedString,
              "Expected string, got array"),
        fails(inner, at36 + R"("/w=="])", Kind::binaryDecodingFailure, "Binary decoding failed"),
        fails(inner, at36 + R"("GgFB!"])", Kind::invalidBase64, "Invalid base64"),
        ok(envelope, at9 + R"(["eA==","eQ=="]])", at9 + R"(["eA==","eQ=="]])"),
        fails(envelope, at9 + R"(["eA==","x"]])", Kind::invalidBase64, "Invalid base64"),
        fails(envelope, at9 + R"("eA=="])", Kind::expectedArray, "Expected array, got string"),
        fails(envelope, at9 + "[5]]", Kind::expectedString, "Expected string, got number"),
    });

    // Unknown fields inside the binary form are kept and written back.
    authentication::SignInGaiaRequest::Inner decoded;
    PBLite::decode(QByteArray::fromStdString(at36 + R"("GgFB+AYB"])"), decoded);
    EXPECT_EQ(decoded.somedata().somedata(), "A");
    // One unknown field in the parsed message shows that the extra bytes were kept rather than
    // skipped, which the identical text below depends on.
    EXPECT_EQ(
        decoded.somedata().GetReflection()->GetUnknownFields(decoded.somedata()).field_count(), 1);
    EXPECT_EQ(PBLite::encode(decoded).toStdString(), at36 + R"("GgFB+AYB"])");
}

TEST(PBLiteDecodeTest, OneofConflictsAndProto3OptionalFields)
{
    const auto *container = authentication::AuthenticationContainer::descriptor();
    const auto *value = config::Config::WrappedFlag::Value::descriptor();
    const auto *info = conversations::MessageInfo::descriptor();
    const auto *update = client::UpdateConversationRequest::descriptor();
    const std::string conflict = "More than one member of a oneof is set";
    // What counts is that a member is present, not its value: in [null,0,""] both hold defaults
    // and still conflict. A member's value is decoded before the conflict check, so [null,0,7]
    // reports the wrong type instead. In MessageInfo the optional field at index 0 may accompany
    // either member at index 1 or 2, and its empty string is kept because it has presence.
    runCases({
        ok(container, "[null,null,null,[]]", "[null,null,null,[]]"),
        ok(container, "[null,null,null,null,[]]", "[null,null,null,null,[]]"),
        fails(container, "[null,null,null,[],[]]", Kind::conflictingOneof, conflict),
        // The second member's own value is read before the conflict is told.
        fails(container, R"([null,null,null,[],"x"])", Kind::expectedArray,
              "Expected array, got string"),
        fails(value, R"([null,0,""])", Kind::conflictingOneof, conflict),
        fails(value, R"([null,0,7])", Kind::expectedString, "Expected string, got number"),
        ok(value, R"([null,null,""])", R"([null,null,""])"),
        // Members declared out of number order conflict all the same.
        fails(update, R"([["c"],null,null,null,null,["d"]])", Kind::conflictingOneof, conflict),
        // `optional` fields sit in no real oneof: one beside a oneof member is no conflict.
        ok(info, R"(["a1",["hello"]])", R"(["a1",["hello"]])"),
        ok(info, R"(["",null,[]])", R"(["",null,[]])"),
        fails(info, R"(["a1",["hello"],[]])", Kind::conflictingOneof, conflict),
    });
}

TEST(PBLiteDecodeTest, FailureLeavesTheTargetUntouchedAndSuccessReplacesIt)
{
    // The target starts with values that neither input contains, so a partial write, a merge or a
    // reset on failure would all show.
    rpc::OutgoingRPCMessage target;
    target.set_ttl(99);
    target.add_destregistrationids("keep");
    const rpc::OutgoingRPCMessage before = target;
    // Indexes 0 and 4 are valid and come before the bad one at 8, so writing straight into the
    // target would already have changed ttl to 5.
    EXPECT_THROW(PBLite::decode(QByteArray(R"([[],null,null,null,5,null,null,null,"x"])"), target),
                 PBLiteError);
    EXPECT_TRUE(gp::util::MessageDifferencer::Equals(target, before));

    // Decoding replaces instead of merging: only index 1 is given, so ttl returns to 0 and the
    // earlier registration ID is gone.
    PBLite::decode(QByteArray("[null,[]]"), target);
    EXPECT_EQ(target.ttl(), 0);
    EXPECT_EQ(target.destregistrationids_size(), 0);
    EXPECT_TRUE(target.has_data());
}

TEST(PBLiteDecodeTest, ErrorsKeepTheOffendingValueOutOfTheirDescription)
{
    try {
        // The value stays reachable through value() for a caller who wants it, while what(), which
        // may end up in a log, names only the expected and the actual type.
        PBLite::decode<rpc::OutgoingRPCData>(QByteArray(R"([{"token":"s3cret"}])"));
        ADD_FAILURE() << "decoding succeeded";
    } catch (const PBLiteError &error) {
        EXPECT_EQ(error.value(), nlohmann::json::parse(R"({"token":"s3cret"})"));
        EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos);
    }
    try {
        PBLite::decode<rpc::OutgoingRPCData>(QByteArray(R"([null,null,"s3cret"])"));
        ADD_FAILURE() << "decoding succeeded";
    } catch (const PBLiteError &error) {
        EXPECT_EQ(error.kind(), Kind::invalidBase64);
        EXPECT_EQ(error.value(), "s3cret");
        EXPECT_STREQ(error.what(), "Invalid base64");
    }
    try {
        PBLite::decode<rpc::OutgoingRPCData>(QByteArray(R"(["s3cret)"));
        ADD_FAILURE() << "decoding succeeded";
    } catch (const PBLiteError &error) {
        EXPECT_STREQ(error.what(), "Invalid JSON");
    }
}

// Tests field kinds through message types supplied by DynamicTypes instead of compiled-in ones.
// The types live in the fixture, so they outlast the messages, which are local to each helper.
class PBLiteDynamicDecodeTest : public ::testing::Test
{
protected:
    std::string decodeToPBLite(const gp::Descriptor *type, const std::string &input)
    {
        auto message = m_types.make(type);
        PBLite::decode(QByteArray::fromStdString(input), *message);
        return PBLite::encode(*message).toStdString();
    }
    // The value returned after an unexpected success only satisfies the signature: the failure is
    // already recorded by then, and no test here expects invalidJSON.
    Kind failureOf(const gp::Descriptor *type, const std::string &input)
    {
        auto message = m_types.make(type);
        try {
            PBLite::decode(QByteArray::fromStdString(input), *message);
        } catch (const PBLiteError &error) {
            return error.kind();
        }
        ADD_FAILURE() << input << " decoded";
        return Kind::invalidJSON;
    }

    pblitetest::DynamicTypes m_types;
};

TEST_F(PBLiteDynamicDecodeTest, FloatingKindsTakeNumbersAndFloatingText)
{
    // Index 0 is single and index 1 double precision.
    const auto *kinds = m_types.kinds();
    EXPECT_EQ(decodeToPBLite(kinds, R"([null,"1.5"])"), "[null,1.5]");
    EXPECT_EQ(decodeToPBLite(kinds, R"([null,"-2E3"])"), "[null,-2000]");
    EXPECT_EQ(decodeToPBLite(kinds, R"([null,"+.25"])"), "[null,0.25]");
    EXPECT_EQ(decodeToPBLite(kinds, R"([null,"inf"])"), R"([null,"Infinity"])");
    EXPECT_EQ(decodeToPBLite(kinds, "[null,3]"), "[null,3]");
    // 2^64 - 1 needs 64 significant bits but a double has 53, so it rounds up to 2^64.
    EXPECT_EQ(decodeToPBLite(kinds, "[null,18446744073709551615]"), "[null,18446744073709551616]");
    // Narrowed to single precision: beyond its range a float becomes infinite.
    EXPECT_EQ(decodeToPBLite(kinds, "[1e39]"), R"(["Infinity"])");
    EXPECT_EQ(decodeToPBLite(kinds, "[-1e39]"), R"(["-Infinity"])");
    EXPECT_EQ(decodeToPBLite(kinds, "[0.1]"), "[0.10000000149011612]");
    // Number text has to match from the first to the last character, so a blank at either end, an
    // empty string or a leading NUL fails.
    for (const char *bad : {R"([null," 1"])", R"([null,""])", R"([null,"1.5 "])",
                            R"([null,"\u00001"])", "[null,true]", "[null,[]]"}) {
        EXPECT_EQ(failureOf(kinds, bad), Kind::decodingFailure) << bad;
    }
}

TEST_F(PBLiteDynamicDecodeTest, ZigzagAndFixedWidthKindsUseTheirRanges)
{
    const auto *kinds = m_types.kinds();
    // Index 2 is signed 32-bit, index 3 unsigned 32-bit and index 4 signed. Integer text works for
    // these kinds too, and the failures below lie one step outside the ranges: 2147483648,
    // 4294967296 and -1.
    EXPECT_EQ(decodeToPBLite(kinds, R"([null,null,"-2147483648",4294967295,"-9"])"),
              "[null,null,-2147483648,4294967295,-9]");
    EXPECT_EQ(failureOf(kinds, "[null,null,2147483648]"), Kind::decodingFailure);
    EXPECT_EQ(failureOf(kinds, "[null,null,null,4294967296]"), Kind::decodingFailure);
    EXPECT_EQ(failureOf(kinds, "[null,null,null,-1]"), Kind::decodingFailure);
}

TEST_F(PBLiteDynamicDecodeTest, MapFieldsAlwaysFail)
{
    const auto *kinds = m_types.kinds();
    // The field at index 6 fails as soon as it has a value: even an empty array is refused rather
    // than read as a map without entries.
    EXPECT_EQ(failureOf(kinds, "[null,null,null,null,null,null,[]]"), Kind::decodingFailure);
    EXPECT_EQ(failureOf(kinds, R"([null,null,null,null,null,null,[["k",1]]])"),
              Kind::decodingFailure);
}

TEST_F(PBLiteDynamicDecodeTest, FieldNumbersBeyondTheDenseTableAreFound)
{
    std::string input = "[";
    // 4999 nulls put 42 at index 4999, field number 5000. Getting the input back also shows that
    // the encoder fills the whole gap.
    for (int i = 1; i < 5000; ++i) {
        input += "null,";
    }
    input += "42]";
    EXPECT_EQ(decodeToPBLite(m_types.kinds(), input), input);
}

TEST_F(PBLiteDynamicDecodeTest, NestingOfRecursiveTypesIsBounded)
{
    // Each level holds the next at index 7, the recursive field, and the innermost array is [7].
    // So nested(depth) has depth + 1 arrays: nested(99) has 100 and passes, nested(100) has 101
    // and fails.
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += "[null,null,null,null,null,null,null,";
        }
        text += "[7]";
        text += std::string(depth, ']');
        return text;
    };
    // One hundred arrays deep in all, the top-level one included.
    EXPECT_NO_THROW(decodeToPBLite(m_types.kinds(), nested(99)));
    EXPECT_EQ(failureOf(m_types.kinds(), nested(100)), Kind::decodingFailure);
}

TEST_F(PBLiteDynamicDecodeTest, ClosedEnumsFallBackToTheirDefault)
{
    const auto *inner = m_types.closedInner();
    EXPECT_EQ(decodeToPBLite(inner, "[null,2]"), "[null,2]");
    // A closed enum cannot hold the unknown 7, so its default 1 is stored and written; the open
    // enum tested earlier keeps such a number.
    EXPECT_EQ(decodeToPBLite(inner, "[null,7]"), "[null,1]");
    // The base64-carried message is parsed strictly: its required field must be there.
    std::string at36 = "[";
    for (int i = 1; i < 36; ++i) {
        at36 += "null,";
    }
    // An empty string is an empty message, which lacks the required field. The same text was
    // accepted for the compiled-in Inner above, so the failure comes from the missing field and
    // not from the empty text.
    EXPECT_EQ(failureOf(inner, at36 + R"(""])"), Kind::binaryDecodingFailure);
    EXPECT_EQ(decodeToPBLite(inner, at36 + R"("CJYB"])"), at36 + R"("CJYB"])");
}

} // namespace
} // namespace palomet
