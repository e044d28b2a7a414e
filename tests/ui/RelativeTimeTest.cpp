#include "conversations/RelativeTime.h"
#include "services/Timestamps.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace palomet::ui;

namespace {

const QLocale english(QLocale::English, QLocale::UnitedStates);
const QTimeZone utc(QByteArrayLiteral("UTC"));

} // namespace

TEST(RelativeTime, StrictBoundsBetweenTheBands)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, utc);
    const struct
    {
        qint64 secondsAgo;
        QString text;
    } cases[] = {
        {0, "Just now"},  {59, "Just now"},      {60, "1m"},
        {119, "1m"},      {3599, "59m"},         {3600, "1h"},
        {86399, "23h"},   {86400, "Yesterday"},  {172799, "Yesterday"},
        {-1, "Just now"}, {-100000, "Just now"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(relativeTimeText(now.addSecs(-c.secondsAgo), now, english, utc), c.text)
            << c.secondsAgo;
    }
    // Fractions of a second stay below the bound.
    EXPECT_EQ(relativeTimeText(now.addMSecs(-59'999), now, english, utc), "Just now");
    EXPECT_EQ(relativeTimeText(now.addMSecs(-3'599'999), now, english, utc), "59m");
    // From two days on, the message's own date.
    EXPECT_EQ(relativeTimeText(now.addSecs(-172800), now, english, utc), "Nov 12, 2023");
}

TEST(RelativeTime, AbbreviatedDateFollowsLocaleAndTimeZone)
{
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, utc);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, utc);
    EXPECT_EQ(relativeTimeText(epoch, now, english, utc), "Jan 1, 1970");
    EXPECT_EQ(relativeTimeText(epoch, now, english, QTimeZone("America/New_York")), "Dec 31, 1969");
    EXPECT_EQ(abbreviatedDate(epoch, QLocale(QLocale::German, QLocale::Germany), utc),
              "1. Jan. 1970");
}

TEST(RelativeTime, TimestampsOfEveryUnitGiveTheSameText)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, utc);
    const qint64 seconds = 1'700'000'000 - 7200; // two hours ago
    for (qint64 timestamp :
         {seconds, seconds * 1000, seconds * 1'000'000, seconds * 1'000'000'000}) {
        EXPECT_EQ(relativeTimeTextForTimestamp(timestamp, now, english, utc), "2h") << timestamp;
    }
    EXPECT_EQ(relativeTimeTextForTimestamp(0, now, english, utc), "Jan 1, 1970");
    EXPECT_EQ(relativeTimeTextForTimestamp(std::numeric_limits<qint64>::min(), now, english, utc),
              relativeTimeText(palomet::dateTimeFromTimestamp(std::numeric_limits<qint64>::min()),
                               now, english, utc));
}
