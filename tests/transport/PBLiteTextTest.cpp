// Strict base64, UTF-8 validation and the numeric text forms that the PBLite decoder accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "pblite/PBLiteText.h"

namespace palomet::PBLite::detail {
namespace {

TEST(PBLiteBase64Test, EncodesWithPaddingAndDecodesBack)
{
    // The lengths cover the three remainders modulo three. For "fo" the bits 01100110 01101111
    // split into 25, 38 and 1111, which is filled with two zero bits to 60, giving Z, m, 8 and one
    // padding character. The last two rows reach the characters + and /, and need explicit lengths
    // where a NUL is inside.
    const struct
    {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
        {std::string("\xfb\xff", 2), "+/8="},
    };
    for (const auto &c : cases) {
        std::string text;
        appendBase64(text, c.bytes);
        EXPECT_EQ(text, c.text);
        std::string bytes;
        ASSERT_TRUE(decodeBase64(c.text, bytes)) << c.text;
        EXPECT_EQ(bytes, c.bytes);
    }
}

// Each byte string has one accepted text. In "Zh==" the h stands for 33, or 100001, whose low four
// bits belong to no byte and must be zero; "Zg==" with 32 is the accepted form.
TEST(PBLiteBase64Test, RejectsEverythingButCanonicalPaddedText)
{
    const char *invalid[] = {
        "Zg",       // padding missing
        "Zm8",      // padding missing
        "Zh==",     // non-zero bits under the padding
        "Zm9=",     // non-zero bits under the padding
        "Zm9v\n",   // line break
        " Zm9v",    // whitespace
        "Zm 9v",    // whitespace inside
        "Zm9v====", // padding only group
        "Z===",     // three padding characters
        "=Zm9",     // padding first
        "Zm=v",     // padding in the middle
        "Zm9-",     // base64url alphabet
        "Zm9_",     // base64url alphabet
        "Zm9v%A==", // foreign character
    };
    for (const char *text : invalid) {
        std::string bytes;
        EXPECT_FALSE(decodeBase64(text, bytes)) << text;
    }
}

TEST(PBLiteBase64Test, FastPathAgreesWithScalarCodeForEveryLengthAndBadCharacter)
{
    std::mt19937 random(7);
    // Lengths up to 199 end at many offsets within a vector block, so the hand-over from blocks to
    // the scalar tail is tested along with the blocks.
    for (size_t length = 0; length < 200; ++length) {
        std::string bytes(length, '\0');
        for (char &c : bytes) {
            c = char(random());
        }
        std::string fast, scalar;
        appendBase64(fast, bytes);
        appendBase64Scalar(scalar, bytes);
        ASSERT_EQ(fast, scalar) << length;
        std::string decoded;
        ASSERT_TRUE(decodeBase64(fast, decoded));
        ASSERT_EQ(decoded, bytes);

        // One foreign byte anywhere, in vector-sized blocks or in the tail, is refused by both.
        if (fast.empty()) {
            // Length 0 has no character to replace, and the remainder below would divide by zero.
            continue;
        }
        const size_t at = random() % fast.size();
        // The two verdicts are compared with each other and not with false, because '=' may land
        // where padding already stands and leave the text valid. Output is compared only on
        // success, so what a refused text leaves behind is not fixed here.
        for (const char bad : {'=', '-', '\x80', '\0', ' ', '\xff'}) {
            std::string text = fast;
            text[at] = bad;
            std::string viaFast, viaScalar;
            const bool fastOk = appendDecodedBase64(text, viaFast);
            const bool scalarOk = appendDecodedBase64Scalar(text, viaScalar);
            ASSERT_EQ(fastOk, scalarOk) << length << " " << at;
            if (fastOk) {
                ASSERT_EQ(viaFast, viaScalar);
            }
        }
    }
}

TEST(PBLiteUTF8Test, AcceptsWellFormedAndRejectsMalformedSequences)
{
    EXPECT_TRUE(isValidUTF8(""));
    EXPECT_TRUE(isValidUTF8("plain ascii text that is longer than eight bytes"));
    EXPECT_TRUE(isValidUTF8("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"));
    EXPECT_TRUE(isValidUTF8("\xf4\x8f\xbf\xbf")); // U+10FFFF
    EXPECT_TRUE(isValidUTF8(std::string("a\0b", 3)));
    // Covers truncated sequences, stray continuation bytes, overlong forms such as C0 AF for a
    // slash, the surrogate U+D800 as ED A0 80, and F4 90 80 80, which is U+110000, one past the
    // last code point. The row with eight letters puts the bad byte just after a full eight-byte
    // word.
    const char *invalid[] = {
        "\xff",
        "\xc3",
        "\xc0\xaf",
        "\xe0\x80\xaf",
        "\xed\xa0\x80",
        "\xf0\x80\x80\xaf",
        "\xf4\x90\x80\x80",
        "\xe2\x82",
        "abcdefgh\x80",
        "\xf8\x88\x80\x80\x80",
    };
    for (const char *text : invalid) {
        EXPECT_FALSE(isValidUTF8(text)) << text;
    }
}

TEST(PBLiteNumericTextTest, SignedIntegerTextForm)
{
    // The range is tested at both ends and one step beyond, where the result must be empty and not
    // clamped or wrapped. One sign and leading zeros are accepted, but the whole text has to be a
    // decimal integer.
    const struct
    {
        const char *text;
        std::optional<int64_t> value;
    } cases[] = {
        {"123", 123},
        {"+7", 7},
        {"-42", -42},
        {"007", 7},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseSignedText(c.text), c.value) << c.text;
    }
}

TEST(PBLiteNumericTextTest, UnsignedIntegerTextForm)
{
    // A minus sign is accepted before zero alone. "-1" must give no value and not wrap round to
    // the largest one.
    const struct
    {
        const char *text;
        std::optional<uint64_t> value;
    } cases[] = {
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"+1", 1},
        {"-0", 0},
        {"-000", 0},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"1_000", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseUnsignedText(c.text), c.value) << c.text;
    }
}

TEST(PBLiteNumericTextTest, FloatingTextFormIsWhatStrtodConsumesEntirely)
{
    EXPECT_EQ(parseFloatingText("1.5"), 1.5);
    EXPECT_EQ(parseFloatingText("-2e3"), -2000.0);
    EXPECT_EQ(parseFloatingText("+.5"), 0.5);
    EXPECT_TRUE(std::isinf(*parseFloatingText("Infinity")));
    EXPECT_TRUE(std::isnan(*parseFloatingText("NaN")));
    // strtod skips leading white space by itself, so the entries that start with a space, tab or
    // line break need a refusal of their own. The others fail because something is left over or
    // nothing was read.
    for (const char *bad : {"", " 1", "\t1", "\n1", "1 ", "1,5", "abc", "1.5x"}) {
        EXPECT_FALSE(parseFloatingText(bad).has_value()) << bad;
    }
    // Read as a C string this would end at the NUL and pass as "1", so the view's full length has
    // to count.
    EXPECT_FALSE(parseFloatingText(std::string_view("1\0", 2)).has_value());
    EXPECT_FALSE(parseFloatingText(std::string_view("\0", 1)).has_value());
}

TEST(PBLiteJSONStringTest, EscapesQuotesBackslashesAndControlCharacters)
{
    std::string out;
    appendJSONString(out, std::string("a\"b\\c\n\t\x01\x1f/\xc3\xa9\x7f", 14));
    // The NUL at the end is part of the text and must be escaped too.
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f/\xc3\xa9\x7f\\u0000\"");
}

} // namespace
} // namespace palomet::PBLite::detail
