/*
 * Checks the emoji lists used for pairing, both their contents and their order, since entries are
 * pinned by index. The filtered list is derived from the other three: base entries without repeats
 * or exclusions, followed by the additions. A verification code version then selects either the
 * base or the filtered list.
 */
#include "PairingEmojis.h"

#include <gtest/gtest.h>

#include <QSet>

#include <string>
#include <vector>

using palomet::PairingEmojis;

namespace {

// Builds the expected string from code points, so joiners and variation selectors stay visible in
// the test instead of hiding in a literal.
QString cps(std::vector<char32_t> points)
{
    return QString::fromUcs4(points.data(), qsizetype(points.size()));
}

QString cp(char32_t point)
{
    return cps({point});
}

} // namespace

TEST(PairingEmojisTest, ListSizes)
{
    EXPECT_EQ(PairingEmojis::emojis().size(), 305);
    EXPECT_EQ(PairingEmojis::additionalEmojis().size(), 14);
    EXPECT_EQ(PairingEmojis::excludedEmojis().size(), 10);
    // The sizes depend on each other: 305 base entries less 1 repeat and 10 exclusions leave 294,
    // and 14 additions make 308.
    EXPECT_EQ(PairingEmojis::filteredEmojis().size(), 308);
}

TEST(PairingEmojisTest, BaseEntriesAreExactCodePointSequences)
{
    struct Case
    {
        int index;
        QString entry;
    };
    const Case cases[] = {
        {0, cp(0x1F601)},   {26, cps({0x1F62E, 0x200D, 0x1F4A8})},
        {36, cp(0x2764)}, // no variation selector
        {46, cp(0x270D)},   {109, cp(0x2618)},
        {133, cp(0x1F35E)}, {178, cp(0x2693)},
        {254, cp(0x260E)},  {288, cp(0x1F35E)},
        {293, cp(0x1F0CF)}, {304, cp(0x1F6B8)},
    };
    const QStringList &list = PairingEmojis::emojis();
    for (const Case &c : cases)
        EXPECT_EQ(list.at(c.index), c.entry) << "index " << c.index;
    // U+2764 takes one UTF-16 unit, so size 1 proves that no variation selector follows it.
    EXPECT_EQ(list.at(36).size(), 1);
    EXPECT_EQ(list.count(cp(0x1F35E)), 2);
    // Exactly one repeat in the base list.
    EXPECT_EQ(QSet<QString>(list.begin(), list.end()).size(), 304);
}

TEST(PairingEmojisTest, AdditionalAndExcludedEntries)
{
    const QStringList &add = PairingEmojis::additionalEmojis();
    EXPECT_EQ(add.at(0), cps({0x1F34B, 0x200D, 0x1F7E9}));
    EXPECT_EQ(add.at(1), cps({0x1F426, 0x200D, 0x1F525}));
    EXPECT_EQ(add.at(8), cp(0x26FD));
    EXPECT_EQ(add.at(13), cp(0x1F4D0));

    const QStringList expectedExcluded = {cp(0x1F4BB), cp(0x1F917), cp(0x1F4AC), cp(0x1F44B),
                                          cp(0x1F601), cp(0x1F60E), cp(0x1F607), cp(0x1F970),
                                          cp(0x1F913), cp(0x1F929)};
    EXPECT_EQ(PairingEmojis::excludedEmojis(), expectedExcluded);
}

TEST(PairingEmojisTest, FilteredListDropsRepeatsAndExclusionsAndAppendsAdditions)
{
    const QStringList &base = PairingEmojis::emojis();
    const QStringList &filtered = PairingEmojis::filteredEmojis();

    const QStringList firstSix = {cp(0x1F605), cp(0x1F923), cp(0x1FAE0),
                                  cp(0x1F618), cp(0x1F61C), cp(0x1F914)};
    EXPECT_EQ(filtered.mid(0, 6), firstSix);
    EXPECT_EQ(filtered.at(100), cp(0x2618));
    EXPECT_EQ(filtered.at(200), cp(0x1F3C0));
    // The last base entry, index 304, moves down by the 10 exclusions and the dropped repeat to
    // 293. The additions therefore start at 294.
    EXPECT_EQ(filtered.at(293), cp(0x1F6B8));
    EXPECT_EQ(filtered.mid(294), PairingEmojis::additionalEmojis());

    // Nine excluded entries lie before base index 133, so it moves to 124.
    EXPECT_EQ(filtered.at(124), base.at(133));
    EXPECT_EQ(filtered.at(133), base.at(142));
    EXPECT_EQ(filtered.at(133), cp(0x1F32E));

    for (const QString &excluded : PairingEmojis::excludedEmojis())
        EXPECT_FALSE(filtered.contains(excluded));
    EXPECT_EQ(filtered.count(cp(0x1F35E)), 1);
    EXPECT_EQ(QSet<QString>(filtered.begin(), filtered.end()).size(), filtered.size());

    // The rest of the base list keeps its order.
    QStringList expectedHead;
    // Rebuilds the head independently of the filter. Checking expectedHead first keeps the first
    // occurrence of a repeat, so U+1F35E stays at its place from base index 133 and the one from
    // 288 is dropped.
    for (const QString &entry : base) {
        if (!expectedHead.contains(entry) && !PairingEmojis::excludedEmojis().contains(entry))
            expectedHead.append(entry);
    }
    EXPECT_EQ(filtered.mid(0, 294), expectedHead);
}

TEST(PairingEmojisTest, ListPerVerificationCodeVersion)
{
    // Addresses are compared, so the function must hand out the shared lists themselves and not
    // copies. Versions other than 0 and 1 give nullptr, which callers have to check before use.
    EXPECT_EQ(PairingEmojis::forVerificationCodeVersion(0), &PairingEmojis::emojis());
    EXPECT_EQ(PairingEmojis::forVerificationCodeVersion(1), &PairingEmojis::filteredEmojis());
    for (std::int64_t version : {-1, 2, 100})
        EXPECT_EQ(PairingEmojis::forVerificationCodeVersion(version), nullptr);
}

// Entry 26 becomes 4 + 3 + 4 = 11 bytes, although QString holds it as five UTF-16 units.
TEST(PairingEmojisTest, EntriesAreUtf8OfTheirCodePoints)
{
    // The joiner sequence travels as the UTF-8 of its three code points.
    EXPECT_EQ(PairingEmojis::emojis().at(26).toStdString(),
              std::string("\xF0\x9F\x98\xAE\xE2\x80\x8D\xF0\x9F\x92\xA8"));
    EXPECT_EQ(PairingEmojis::emojis().at(36).toStdString(), std::string("\xE2\x9D\xA4"));
}
