/*
 * Pins the texts that say when a message was sent: the short relative form, the abbreviated date
 * it turns into, and the time shown under a bubble. The current time, the locale and the time zone
 * are all passed in, so the results do not depend on the machine's clock or settings. Raw
 * timestamps go through the same rules once their unit is worked out.
 */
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
    // This is 22:13:20 UTC on Nov 14, 2023. "Yesterday" counts elapsed seconds, not calendar days:
    // 172799 seconds back is still Nov 12, two dates earlier.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, utc);
    const struct
    {
        // Negative for a message dated after `now`, as when two clocks disagree; it reads "Just
        // now".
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
    // One millisecond short of an hour: rounding to whole seconds would make it 3600 and give
    // "1h".
    EXPECT_EQ(relativeTimeText(now.addMSecs(-3'599'999), now, english, utc), "59m");
    // From two days on, the message's own date.
    EXPECT_EQ(relativeTimeText(now.addSecs(-172800), now, english, utc), "Nov 12, 2023");
}

TEST(RelativeTime, AbbreviatedDateFollowsLocaleAndTimeZone)
{
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, utc);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, utc);
    EXPECT_EQ(relativeTimeText(epoch, now, english, utc), "Jan 1, 1970");
    // Midnight UTC is 19:00 of the day before in New York, so both the day and the year change.
    EXPECT_EQ(relativeTimeText(epoch, now, english, QTimeZone("America/New_York")), "Dec 31, 1969");
    EXPECT_EQ(abbreviatedDate(epoch, QLocale(QLocale::German, QLocale::Germany), utc),
              "1. Jan. 1970");
}

TEST(RelativeTime, TimestampsOfEveryUnitGiveTheSameText)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, utc);
    const qint64 seconds = 1'700'000'000 - 7200; // two hours ago
    // One moment in seconds, milliseconds, microseconds and nanoseconds. The largest, about
    // 1.7e18, still fits in 64 bits.
    for (qint64 timestamp :
         {seconds, seconds * 1000, seconds * 1'000'000, seconds * 1'000'000'000}) {
        EXPECT_EQ(relativeTimeTextForTimestamp(timestamp, now, english, utc), "2h") << timestamp;
    }
    EXPECT_EQ(relativeTimeTextForTimestamp(0, now, english, utc), "Jan 1, 1970");
    // The lowest possible value must not break the conversion; the expected text comes from the
    // shared conversion rather than from a fixed date.
    EXPECT_EQ(relativeTimeTextForTimestamp(std::numeric_limits<qint64>::min(), now, english, utc),
              relativeTimeText(palomet::dateTimeFromTimestamp(std::numeric_limits<qint64>::min()),
                               now, english, utc));
}

// Under its bubble a message of today shows its time alone; an older one (by the local date, not
// by 24 hours) its date too.
TEST(RelativeTime, AMessageOfTodayShowsItsTimeWithoutTheDate)
{
    const QTimeZone berlin("Europe/Berlin");
    // Berlin is two hours ahead of UTC on this day, so `now` is 07:30 UTC.
    const QDateTime now(QDate(2025, 10, 9), QTime(9, 30), berlin);
    // 23:59 of the evening before is only 9 hours 31 minutes old and still gets its date. The same
    // day and month a year earlier gets one too, and seconds are dropped.
    const struct
    {
        QDateTime sent;
        QLocale locale;
        QString text;
    } cases[] = {
        {QDateTime(QDate(2025, 10, 9), QTime(8, 53), berlin), english, "8:53 AM"},
        {QDateTime(QDate(2025, 10, 9), QTime(0, 1), berlin), english, "12:01 AM"},
        {QDateTime(QDate(2025, 10, 8), QTime(23, 59), berlin), english, "10/8/25 11:59 PM"},
        {QDateTime(QDate(2025, 10, 9), QTime(8, 53, 12), berlin), QLocale::c(), "08:53"},
        {QDateTime(QDate(2024, 10, 9), QTime(8, 53), berlin), QLocale::c(), "2024-10-09 08:53"},
    };
    for (const auto &c : cases) {
        // Both times are passed in UTC, which leaves the day to the zone argument: 00:01 in Berlin
        // is 22:01 UTC of the 8th, yet it counts as today.
        EXPECT_EQ(messageTimeText(c.sent.toUTC(), now.toUTC(), c.locale, berlin), c.text)
            << c.sent.toString(Qt::ISODate).toStdString();
    }
    // The day is the reader's: 23:30 UTC on the 8th is already the 9th in Berlin.
    EXPECT_EQ(messageTimeText(QDateTime(QDate(2025, 10, 8), QTime(23, 30), utc), now.toUTC(),
                              QLocale::c(), berlin),
              "01:30");
}
