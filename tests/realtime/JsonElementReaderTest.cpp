#include "realtime/JsonElementReader.h"
#include "realtime/LongPollElementDecoder.h"

#include <gtest/gtest.h>

using namespace palomet;

// The element reader must accept exactly what the generic reader accepts and build the same
// value; every case is checked against nlohmann's own parse.
TEST(JsonElementReader, AgreesWithTheGenericReader)
{
    const std::string cases[] = {
        "[1,-1,0,-0,18446744073709551615,18446744073709551616,-9223372036854775808,"
        "-9223372036854775809,1.5,-2.5e3,1E2,1e-400,-1e-400]",
        "[1e400]",
        "[-1e999]",
        "[01]",
        "[1.]",
        "[.5]",
        "[-]",
        "[1e]",
        "[+1]",
        R"(["a\"b\\c\/d\b\f\n\r\t","\u00e9\u20AC\ud83d\ude00","\u0000"])",
        R"(["\ud83d"])",
        R"(["\ude00"])",
        R"(["\ud83d\u0041"])",
        R"(["\x"])",
        R"(["\u12g4"])",
        "[\"caf\xc3\xa9\",\"\xe2\x82\xac\",\"\xf0\x9f\x98\x80\"]",
        "[\"\xc0\xaf\"]",
        "[\"\xed\xa0\x80\"]",
        "[\"\xf4\x90\x80\x80\"]",
        "[\"\xe2\x82\"]",
        "[\"\x01\"]",
        "[\"\x7f\"]",
        R"({"a":1,"a":2,"b":[true,false,null]})",
        R"({"a" 1})",
        R"({a:1})",
        R"({"a":1,})",
        "[1,]",
        "[,1]",
        "[1 2]",
        "  [1] \n",
        "[1]x",
        "[tru]",
        "[nul]",
        "[]",
        "{}",
        "[[],[[]]]",
        "\"text\"",
        "7",
        "",
    };
    for (const auto &text : cases) {
        SCOPED_TRACE(text);
        const auto ours = readJsonElement(text);
        const auto reference = nlohmann::json::parse(text, nullptr, false);
        ASSERT_EQ(ours.has_value(), !reference.is_discarded());
        if (ours) {
            EXPECT_EQ(*ours, reference);
            EXPECT_EQ(ours->dump(), reference.dump()) << "same kinds of numbers";
        }
    }
}

// Every value counts against the cap, nested ones and an object's members included (not its
// keys); a text over the cap is refused whatever else it is.
TEST(JsonElementReader, MoreValuesThanTheCapAreRefused)
{
    const struct
    {
        const char *text;
        std::size_t values;
    } cases[] = {
        {"7", 1}, {"[]", 1}, {"[1,2]", 3}, {"[[],[[]]]", 4}, {R"({"a":1,"b":[null]})", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(readJsonElement(c.text, c.values));
        EXPECT_FALSE(readJsonElement(c.text, c.values - 1));
    }
}

// An element of millions of numbers would grow a tree many times its text: it is refused as
// soon as it passes the cap, and its response identifier is still read, so that it is
// acknowledged.
TEST(LongPollElementDecoder, AnElementOfTooManyValuesIsRefusedWithItsIdentifier)
{
    std::string text = R"([null,["many-values",19,[)";
    for (int i = 0; i < 200000; ++i)
        text += i ? ",7" : "7";
    text += "]]]";
    const DecodedLongPollElement decoded = decodeLongPollElement(text);
    EXPECT_FALSE(decoded.payload);
    EXPECT_EQ(decoded.failure, DecodedLongPollElement::Failure::notJson);
    EXPECT_EQ(decoded.responseID, "many-values");
}
