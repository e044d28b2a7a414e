/*
 * Checks that protobuf messages written as positional JSON arrays, and read back from them, keep
 * their values. Field number n sits at index n-1, null marks an absent field, and bytes travel as
 * base64 text. The encoding tests compare the exact output, while the decoding tests feed literal
 * JSON and inspect the resulting message or the thrown error's code. Singular fields are strict
 * about their values, whereas most repeated fields drop elements they cannot use. The JSON
 * literals are tied to the schema's field numbers, so renumbering a field in Kinds shifts the
 * expected positions throughout.
 */
#include "ExtensionTestSupport.h"

#include "ReducedPBLite.h"

#include <codec_kinds.pb.h>
#include <rpc.pb.h>

#include <limits>

namespace palomet::extension {
namespace {

using extensiontest::Inner;
using extensiontest::Kinds;
using nlohmann::json;
using pblite::Encoder;
using pblite::PBLiteDecoder;
using pblite::PBLiteError;

std::string encoded(const google::protobuf::Message &m)
{
    return Encoder::encodeBody(m).toStdString();
}

// Lets a PBLiteError escape to the calling test, so a rejected input ends that test instead of
// yielding a half-filled message.
Kinds decoded(const char *text)
{
    Kinds k;
    PBLiteDecoder::decode(json::parse(text), &k);
    return k;
}

// Returns the code of the PBLiteError that the text provokes. If decoding succeeds, it records a
// test failure and returns 0, which matches none of the expected codes 1 to 7.
int failureCode(const char *text)
{
    Kinds k;
    // A non-default value has to be there beforehand; otherwise the zero-size check below could
    // not tell a cleared message from one that was left untouched.
    k.set_i32(99);
    try {
        PBLiteDecoder::decode(json::parse(text), &k);
    } catch (const PBLiteError &e) {
        EXPECT_EQ(k.ByteSizeLong(), 0u) << "a failed decoding leaves the message cleared";
        return e.code();
    }
    ADD_FAILURE() << text << " decoded";
    return 0;
}

TEST(ReducedPBLiteEncoding, ArraysOfSetFields)
{
    Kinds k;
    EXPECT_EQ(encoded(k), "[]");

    k.set_u32(7);
    // The array ends at the last set field. u32 is field 3, so two nulls hold the places of i32
    // and i64, and nothing follows the 7.
    EXPECT_EQ(encoded(k), "[null,null,7]");

    Kinds nested;
    nested.mutable_inner(); // present but empty
    // Presence decides here, not content: inner is field 11, so ten nulls come before its empty
    // array.
    EXPECT_EQ(encoded(nested), "[null,null,null,null,null,null,null,null,null,null,[]]");

    Kinds all;
    all.set_i32(-5);
    all.set_i64(9007199254740993LL); // 2^53 + 1: all digits, never a string
    all.set_u64(std::numeric_limits<std::uint64_t>::max());
    all.set_b(true);
    all.set_s("é");
    // The explicit length keeps the leading zero byte, at which a plain C string would end. The
    // two bytes 00 ff become "AP8=".
    all.set_by(std::string("\x00\xff", 2));
    all.mutable_inner()->set_number(3);
    all.set_color(static_cast<extensiontest::Color>(7)); // a value the enum does not name
    all.add_rb(false);
    all.add_rs("a");
    all.add_rinner()->set_text("x");
    (*all.mutable_m())["k"] = 1; // maps are not written
    all.set_first("");           // the chosen member counts even at its default
    all.set_maybe(0);            // an optional scalar counts when present
    // Empty repeated fields and the map are null rather than [], as at index 12 for ri64 and index
    // 20 for m. The oneof member first follows at index 21, its unset sibling second is null, and
    // maybe closes the array at index 23.
    EXPECT_EQ(encoded(all),
              "[-5,9007199254740993,null,18446744073709551615,null,null,null,true,\"é\",\"AP8=\","
              "[null,3],7,null,[false],[\"a\"],null,[[\"x\"]],null,null,null,null,\"\",null,0]");
}

TEST(ReducedPBLiteEncoding, RegistrationIdentifiersTravelAsBase64)
{
    rpc::OutgoingRPCMessage m;
    m.add_destregistrationids("0a1b");
    m.add_destregistrationids("c3d4");
    // The characters themselves are encoded, not the bytes they would spell as hex: "0a1b" is four
    // ASCII characters and gives "MGExYg==".
    EXPECT_EQ(encoded(m), "[null,null,null,null,null,null,null,null,[\"MGExYg==\",\"YzNkNA==\"]]");

    // The reduced reader takes the strings of that field as they are.
    rpc::OutgoingRPCMessage back;
    PBLiteDecoder::decode(Encoder::encode(m), &back);
    ASSERT_EQ(back.destregistrationids_size(), 2);
    // Encoding and decoding are therefore not symmetric for this field: the base64 form comes back
    // instead of "0a1b".
    EXPECT_EQ(back.destregistrationids(0), "MGExYg==");
}

TEST(ReducedPBLiteDecoding, RoundTripOfEveryKind)
{
    Kinds k;
    k.set_i32(std::numeric_limits<std::int32_t>::min());
    k.set_i64(std::numeric_limits<std::int64_t>::min());
    k.set_u32(std::numeric_limits<std::uint32_t>::max());
    k.set_u64(std::numeric_limits<std::uint64_t>::max());
    k.set_s32(-2);
    k.set_d(0.5);
    k.set_f(1.25f);
    k.set_b(true);
    k.set_s("text");
    k.set_by("bytes");
    k.mutable_inner()->set_text("in");
    k.set_color(extensiontest::RED);
    k.add_ri64(-1);
    k.add_rb(true);
    k.add_rs("r");
    k.add_rby("b");
    k.add_rinner()->set_number(4);
    k.add_rcolor(extensiontest::RED);
    k.add_ru32(9);
    k.add_rd(-0.25);
    k.mutable_second()->set_text("two");
    k.set_maybe(0);
    Kinds back;
    PBLiteDecoder::decode(Encoder::encode(k), &back);
    // Comparing serialized bytes covers every field at once, including presence, so maybe must
    // come back as set even though its value is 0. The map is left out of k because the encoder
    // does not write it.
    EXPECT_EQ(back.SerializeAsString(), k.SerializeAsString());
}

TEST(ReducedPBLiteDecoding, SingularValues)
{
    // The index picks the field under test: [null,"123"] reaches i64, field 2. Integers may come
    // as decimal strings with a sign and leading zeros, so "-0012" reads as -12, and even the
    // unsigned u64 takes "-0" as 0.
    struct Case
    {
        const char *json;
        std::function<bool(const Kinds &)> check;
    } cases[] = {
        {R"([123])", [](const Kinds &k) { return k.i32() == 123; }},
        {R"([null,"123"])", [](const Kinds &k) { return k.i64() == 123; }},
        {R"([null,"+7"])", [](const Kinds &k) { return k.i64() == 7; }},
        {R"([null,"-0012"])", [](const Kinds &k) { return k.i64() == -12; }},
        {R"([null,-9223372036854775808])",
         [](const Kinds &k) { return k.i64() == std::numeric_limits<std::int64_t>::min(); }},
        {R"([null,null,null,"-0"])", [](const Kinds &k) { return k.u64() == 0; }},
        {R"([null,null,null,18446744073709551615])",
         [](const Kinds &k) { return k.u64() == std::numeric_limits<std::uint64_t>::max(); }},
        {R"([null,null,null,null,null,"1e3"])", [](const Kinds &k) { return k.d() == 1000; }},
        {R"([null,null,null,null,null,null,null,2])", [](const Kinds &k) { return k.b(); }},
        {R"([null,null,null,null,null,null,null,0])", [](const Kinds &k) { return !k.b(); }},
        {R"([null,null,null,null,null,null,null,null,null,null,null,-3])",
         [](const Kinds &k) { return k.color() == -3; }},
        // A message field that holds something other than an array stays unset.
        {R"([null,null,null,null,null,null,null,null,null,null,"text"])",
         [](const Kinds &k) { return !k.has_inner(); }},
        // Nulls are absent fields; elements past the schema's fields are ignored.
        {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,
            null,null,null,null,null,null,null,null,1,2,3])",
         [](const Kinds &k) { return k.ByteSizeLong() == 0; }},
        // Two members of one oneof: the later one wins.
        {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,
            null,null,null,null,null,"one",["two"]])",
         [](const Kinds &k) { return k.has_second() && k.second().text() == "two"; }},
        // A map field is skipped, not a failure.
        {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,
            null,null,null,null,[["k",1]]])",
         [](const Kinds &k) { return k.m().empty(); }},
    };
    for (const auto &c : cases) {
        // The checks are lambdas, so a failed expectation would not show which input it belongs
        // to; the trace adds the JSON text.
        SCOPED_TRACE(c.json);
        EXPECT_TRUE(c.check(decoded(c.json)));
    }
}

TEST(ReducedPBLiteDecoding, UnreadableSingularValuesFailWithTheirKindsCode)
{
    struct Case
    {
        const char *json;
        // The code follows the kind of field, not the kind of mistake: 1 for a root that is no
        // array, 2 for floating point, 3 for signed integers and enums, 4 for unsigned integers, 5
        // for bool, 6 for string and 7 for bytes. One bad element in a repeated bytes field also
        // fails the whole decoding, as "@" does after the valid "AA==".
        int code;
    } cases[] = {
        {R"({"a":1})", 1},
        {R"("text")", 1},
        {R"([null,null,null,null,null,"1.5x"])", 2},
        {R"([null,null,null,null,null," 1"])", 2},
        {R"([null,null,null,null,null,true])", 2},
        {R"(["12a"])", 3},
        {R"([" 12"])", 3},
        {R"(["1e3"])", 3},
        {R"(["1.0"])", 3},
        {R"([""])", 3},
        {R"(["+"])", 3},
        {R"([1.5])", 3},
        {R"([2147483648])", 3}, // past int32: never stored, whole or cut
        {R"([null,9223372036854775808])", 3},
        {R"([null,null,null,null,null,null,null,null,null,null,null,"RED"])", 3},
        {R"([null,null,null,"-1"])", 4},
        {R"([null,null,-1])", 4},
        {R"([null,null,4294967296])", 4},
        {R"([null,null,null,null,null,null,null,"true"])", 5},
        {R"([null,null,null,null,null,null,null,null,7])", 6},
        {R"([null,null,null,null,null,null,null,null,null,"not base64!"])", 7},
        {R"([null,null,null,null,null,null,null,null,null,"AAA"])", 7},
        {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,
            ["AA==","@"]])",
         7},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failureCode(c.json), c.code) << c.json;
    }
    try {
        Kinds k;
        PBLiteDecoder::decode(json::object(), &k);
    } catch (const PBLiteError &e) {
        EXPECT_EQ(e.description(), "Expected JSON array");
        EXPECT_EQ(std::string(PBLiteError::kDomain), "PBLite");
    }
}

// Lists are read leniently: elements of the wrong kind are skipped, a list that is no array is
// an empty list.
TEST(ReducedPBLiteDecoding, RepeatedFieldsSkipWhatTheyCannotTake)
{
    // Twelve nulls skip the singular fields, so the lists land in ri64, rb, rs, rby, rinner,
    // rcolor, ru32 and rd, in that order. Numeric strings, which a singular i64 accepts, are
    // dropped inside a list.
    const Kinds k = decoded(R"([null,null,null,null,null,null,null,null,null,null,null,null,
        [1,"2",3.5,4,null],
        [true,0,"x",null,[]],
        ["a",1,"b"],
        null,
        [["in"],"no",3,[null,5]],
        [1,"2",-7],
        [1,-1,4294967296,2],
        "not a list"])");
    // The size is asserted first because reading an index past the end of a repeated field is not
    // allowed. Of 1, "2", 3.5, 4 and null, just 1 and 4 remain.
    ASSERT_EQ(k.ri64_size(), 2);
    EXPECT_EQ(k.ri64(0), 1);
    EXPECT_EQ(k.ri64(1), 4);
    ASSERT_EQ(k.rb_size(), 5);
    // No element is dropped for bool: 0 gives false, while "x", null and [] all count as true, so
    // the list keeps its five entries.
    EXPECT_EQ(std::vector<bool>(k.rb().begin(), k.rb().end()),
              (std::vector<bool>{true, false, true, true, true}));
    ASSERT_EQ(k.rs_size(), 2);
    EXPECT_EQ(k.rs(1), "b");
    ASSERT_EQ(k.rinner_size(), 2);
    EXPECT_EQ(k.rinner(1).number(), 5);
    ASSERT_EQ(k.rcolor_size(), 2);
    EXPECT_EQ(k.rcolor(1), -7);
    ASSERT_EQ(k.ru32_size(), 2);
    // -1 and 4294967296 lie outside the uint32 range and are skipped rather than wrapped, which
    // moves 2 up to index 1.
    EXPECT_EQ(k.ru32(1), 2u);
    EXPECT_EQ(k.rd_size(), 0);
}

TEST(ReducedPBLiteDecoding, LongPollPayloadOfTheService)
{
    rpc::LongPollingPayload payload;
    // The inner array fills the data field, and its twelfth element is the base64 message data.
    // The trailing [] is an empty message, which is enough to make the heartbeat present.
    PBLiteDecoder::decode(json::parse(R"([null,["resp-1",19,null,null,2,null,null,null,null,null,
        null,"CgR0ZXN0"],[]])"),
                          &payload);
    ASSERT_TRUE(payload.has_data());
    EXPECT_EQ(payload.data().responseid(), "resp-1");
    EXPECT_EQ(payload.data().bugleroute(), rpc::DataEvent);
    // The bytes are 0a 04 followed by "test". The escape \x04 ends there because t is not a hex
    // digit; text starting with a to f would be absorbed into it.
    EXPECT_EQ(payload.data().messagedata(), "\x0a\x04test");
    EXPECT_TRUE(payload.has_heartbeat());
}

} // namespace
} // namespace palomet::extension
