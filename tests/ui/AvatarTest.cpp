#include "common/Avatar.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace palomet::ui;

TEST(AvatarInitials, FollowTheWordAndLetterRules)
{
    const struct
    {
        QString title;
        QString initials;
    } cases[] = {
        {"", "?"},
        {" \n\t ", "?"},
        {"alpha", "AL"},
        {"+15551234", "15"}, // signs are skipped in a single word
        {"0123456", "01"},
        {"north-east", "NE"},
        {"snake_case", "SC"},
        {"  blue   sky  ", "BS"},
        {"a--b", "AB"},
        {"+1 555 0100", "+5"}, // with two words the first characters are taken as they are
        {"!!!", ""},
        {"Anna Maria Lopez", "AM"},
        {"straße", "ST"},
        {"ßa b", "SSB"}, // full upper-case mapping
        {QString::fromUtf8("e\xCC\x81mile zola"), QString::fromUtf8("E\xCC\x81Z")}, // decomposed é
        {QString::fromUtf8("\xF0\x9F\x91\x8D great"), QString::fromUtf8("\xF0\x9F\x91\x8DG")},
        {QString::fromUtf8(
             "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB dev"), // woman technologist
         QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"
                           "D")},
        {QString::fromUtf8("\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD"),
         QString::fromUtf8("\xD0\x98\xD0\x92")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(avatarInitials(c.title), c.initials) << c.title.toStdString();
    }
}

TEST(AvatarColor, ParsesSixHexDigitsWithOptionalHashAndSign)
{
    const QColor expected(0x34, 0xA8, 0x53);
    for (const QString text : {"#34A853", "34a853", " #34A853 ", "\n34A853\t"}) {
        const auto color = colorFromHex(text);
        ASSERT_TRUE(color.has_value()) << text.toStdString();
        EXPECT_EQ(color->rgb(), expected.rgb()) << text.toStdString();
    }
    for (const QString text :
         {"#FFF", "##34A853", "#34A8533", "#34A85G", "", "#", "+-1234", "0x1234", "34 A85"}) {
        EXPECT_FALSE(colorFromHex(text).has_value()) << text.toStdString();
    }
    // A sign is part of a signed number: -1 is all bits set, +FFFFF is 0x0FFFFF.
    EXPECT_EQ(colorFromHex("-00001")->rgb(), QColor(255, 255, 255).rgb());
    EXPECT_EQ(colorFromHex("+FFFFF")->rgb(), QColor(0x0F, 0xFF, 0xFF).rgb());
    EXPECT_EQ(colorFromHex("-FFFFF")->rgb(), QColor(0xF0, 0x00, 0x01).rgb());
}

TEST(AvatarColor, FallsBackToTheTitlesHue)
{
    // FNV-1a of nothing is the offset basis 2166136261, and 2166136261 mod 360 = 61.
    EXPECT_EQ(fnv1a32(""), 2166136261u);
    EXPECT_DOUBLE_EQ(titleHue(""), 61.0 / 360.0);
    // Published FNV-1a 32 test vectors.
    EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
    EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
    EXPECT_DOUBLE_EQ(titleHue("foobar"), double(0xbf9cf968u % 360u) / 360.0);
    // The hash is over UTF-8 bytes, not UTF-16 units.
    EXPECT_EQ(fnv1a32(QString::fromUtf8("\xC3\xA9").toUtf8()), fnv1a32("\xC3\xA9"));

    const QColor fallback = avatarColor("Book Club", "#FFF");
    EXPECT_NEAR(fallback.hsvHueF(), titleHue("Book Club"), 0.001);
    EXPECT_NEAR(fallback.hsvSaturationF(), 0.45, 0.001);
    EXPECT_NEAR(fallback.valueF(), 0.85, 0.001);
    EXPECT_EQ(avatarColor("Book Club", "#FFF"), avatarColor("Book Club", ""));
    // Surrounding spaces change the hash, not the initials.
    EXPECT_NE(titleHue(" Book Club"), titleHue("Book Club"));
    EXPECT_EQ(avatarInitials(" Book Club"), avatarInitials("Book Club"));
    EXPECT_EQ(avatarColor("anything", "#34A853").rgb(), QColor(0x34, 0xA8, 0x53).rgb());
}

TEST(AvatarColor, AccentAndTextSize)
{
    EXPECT_NEAR(appAccentColor().redF(), 0.26, 0.002);
    EXPECT_NEAR(appAccentColor().greenF(), 0.70, 0.002);
    EXPECT_NEAR(appAccentColor().blueF(), 0.28, 0.002);
    EXPECT_DOUBLE_EQ(avatarFontSize(20), 10);
    EXPECT_DOUBLE_EQ(avatarFontSize(50), 18);
    EXPECT_DOUBLE_EQ(avatarFontSize(44), 0.36 * 44);
}
