// The key rule of the contact-name cache and the phone-number test, which the application and
// the notification extension share.
#include "PhoneNumberKey.h"

#include <gtest/gtest.h>

using namespace palomet;

TEST(PhoneNumberKey, KeysOfWrittenNumbers)
{
    struct Case
    {
        const char *written;
        const char *key;
    };
    const Case cases[] = {
        {"(555) 010-2000", "+15550102000"},    // ten digits: North American
        {" 1 555 010 2000\n", "+15550102000"}, // eleven beginning with 1
        {"2 555 010 2000", "25550102000"},     // eleven, not beginning with 1
        {"+44 20 7946 0958", "+442079460958"}, // international: every digit, any count
        {"+1 (555) 010-2000", "+15550102000"},
        {"+", "+"}, // a lone "+"
        {"+ abc", "+"},
        {"12345", "12345"}, // short codes stay as they are
        {"", ""},
        {"  \n\t ", ""},
        {"Ada", ""}, // letters only: no key
        {"ext. 7", "7"},
        {"555-010-2000 ", "+15550102000"},
        // Digits of other scripts count and are kept as written.
        {"٠١٢٣٤٥٦٧٨٩", "+1٠١٢٣٤٥٦٧٨٩"},
        {"+٩٦٦ ٥٠ ١٢٣ ٤٥٦٧", "+٩٦٦٥٠١٢٣٤٥٦٧"},
        // Fullwidth digits, and one outside the Basic Multilingual Plane (counted once).
        {"０８０１２３４５６７", "+1０８０１２３４５６７"},
        {"𝟏𝟐𝟑", "𝟏𝟐𝟑"},
        // A "+" that is not first is no international mark.
        {"00+1", "001"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(normalizedPhoneNumber(QString::fromUtf8(c.written)), QString::fromUtf8(c.key))
            << c.written;
    }
}

TEST(PhoneNumberKey, WhatReadsAsAPhoneNumber)
{
    struct Case
    {
        const char *text;
        bool phoneLike;
    };
    const Case cases[] = {
        {"+1 (555) 010-2000", true},
        {"Ada Lovelace", false},
        {"a1", true},   // one digit of two characters
        {"ab1", false}, // one of three
        {"", false},
        {"   ", false},
        {"5", true},
        {"1 2 a", true},   // spaces do not count: two digits of three characters
        {"1\n\nb", false}, // line breaks do: one of four
        {"٠١٢", true},
        {"Room 101", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(looksLikePhoneNumber(QString::fromUtf8(c.text)), c.phoneLike) << c.text;
    EXPECT_EQ(digitsOnly(QStringLiteral("a1-٢ ³")), QStringLiteral("1٢"))
        << "superscripts are not Nd";
    EXPECT_EQ(removingWhitespace(QStringLiteral(" a\tb\u00a0c\nd ")), QStringLiteral("abc\nd"));
}
