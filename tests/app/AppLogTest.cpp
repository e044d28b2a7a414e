/*
 * Tests the app's log helpers and its timestamp conversion. The log tests either collect records
 * in a LogCapture or install a Qt message handler to see what the default sink writes. The
 * timestamp tests run a table of magnitudes and then the two ends of the 64-bit range.
 */
#include "LogCapture.h"

#include "services/AppLog.h"
#include "services/Timestamps.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace palomet {
namespace {

TEST(AppLogTest, LinesCarryTheSubsystemCategoryAndLevel)
{
    test::LogCapture capture;
    logInfo(LogCategory::app, QStringLiteral("No auth in store; needs pairing"));
    // The bare percent sign shows that the message is kept as text and not read as a format
    // string.
    logError(LogCategory::network, QStringLiteral("Send failed 100% of the time"));

    const auto records = capture.records();
    // Fatal on a mismatch, so the indexing below never runs past the end.
    ASSERT_EQ(records.size(), 2);
    // A bare test executable has no desktop-file name.
    EXPECT_EQ(records[0].subsystem, QStringLiteral("Palomet"));
    EXPECT_EQ(records[0].category, LogCategory::app);
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(records[1].category, LogCategory::network);
    EXPECT_EQ(records[1].level, LogLevel::error);
    EXPECT_EQ(records[1].message, QStringLiteral("Send failed 100% of the time"));
}

TEST(AppLogTest, CategoryNamesAreTheCaseNames)
{
    const std::pair<LogCategory, const char *> table[] = {
        {LogCategory::app, "app"},     {LogCategory::events, "events"},
        {LogCategory::cache, "cache"}, {LogCategory::media, "media"},
        {LogCategory::dates, "dates"}, {LogCategory::network, "network"},
    };
    for (const auto &[category, name] : table)
        EXPECT_STREQ(logCategoryName(category), name);
}

// A Qt message handler is a plain function pointer and cannot capture, so the lines are gathered
// in a global that the test clears first.
QStringList seenLines;

void recordQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    seenLines.append(QString::fromLatin1(context.category) + QLatin1Char(' ') +
                     QString::number(int(type)) + QLatin1Char(' ') + msg);
}

// The default sink writes through Qt's logging, whose rules can switch a level off: then the
// line is not written at all.
TEST(AppLogTest, TheDefaultSinkHonoursDisabledLevels)
{
    seenLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&recordQtMessage);
    QLoggingCategory::setFilterRules(QStringLiteral("palomet.events.info=false"));

    logInfo(LogCategory::events, QStringLiteral("hidden"));
    logInfo(LogCategory::app, QStringLiteral("shown"));
    logError(LogCategory::events, QStringLiteral("Event requestError action=%s"));

    // Filter rules and handler are process-wide, so both are put back before the check to keep
    // them from affecting later tests.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    // The numbers are QtMsgType values: 4 is QtInfoMsg and 2 is QtCriticalMsg. The "hidden" line
    // is missing because only the info level of the events category was switched off; its error
    // still arrives.
    EXPECT_EQ(seenLines,
              QStringList({QStringLiteral("palomet.app 4 shown"),
                           QStringLiteral("palomet.events 2 Event requestError action=%s")}));
}

TEST(AppLogTest, IdentifiersAreLoggedByTheirLastSixCharacters)
{
    // An empty identifier gives a placeholder, and one shorter than six characters is kept whole.
    EXPECT_EQ(logTail(QString()), QStringLiteral("?"));
    EXPECT_EQ(logTail(QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(logTail(QStringLiteral("tmp_000000123456")), QStringLiteral("123456"));
}

TEST(TimestampsTest, TheUnitFollowsTheMagnitude)
{
    struct Case
    {
        std::int64_t timestamp;
        double seconds;
    };
    // Pairs on either side of a limit pin where the unit changes: 999'999'999'999 is still
    // seconds, while one more is milliseconds and so a thousand times smaller. The negative rows
    // show that the sign plays no part in the choice.
    const Case table[] = {
        {0, 0.0},
        {1'700'000'000, 1'700'000'000.0},                  // seconds
        {1'700'000'000'000, 1'700'000'000.0},              // milliseconds
        {1'700'000'000'000'000, 1'700'000'000.0},          // microseconds (the protocol's unit)
        {1'700'000'000'000'000'000, 1'700'000'000.0},      // nanoseconds
        {999'999'999'999, 999'999'999'999.0},              // still seconds (year 33658)
        {1'000'000'000'000, 1'000'000'000.0},              // milliseconds: 2001-09-09
        {999'999'999'999'999'999, 999'999'999'999.999999}, // microseconds
        {1'000'000'000'000'000'000, 1'000'000'000.0},      // nanoseconds
        {-1'700'000'000'000, -1'700'000'000.0},            // milliseconds before 1970
        {-999'999'999'999, -999'999'999'999.0},
    };
    for (const Case &c : table) {
        EXPECT_DOUBLE_EQ(dateFromTimestamp(c.timestamp), c.seconds) << c.timestamp;
    }
    EXPECT_EQ(dateTimeFromTimestamp(1'000'000'000'000).date(), QDate(2001, 9, 9));
    // -1.7e12 milliseconds is -1.7e9 seconds, nearly 54 years before 1970.
    EXPECT_EQ(dateTimeFromTimestamp(-1'700'000'000'000).date().year(), 1916);
}

TEST(TimestampsTest, TheExtremesAreNanoseconds)
{
    // The lowest value has no positive counterpart in 64 bits, so a magnitude test that simply
    // negates it would overflow.
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    EXPECT_DOUBLE_EQ(dateFromTimestamp(lowest), double(lowest) / 1e9);
    EXPECT_DOUBLE_EQ(dateFromTimestamp(highest), double(highest) / 1e9);
    // About -9.22e9 seconds, some 292 years before 1970.
    EXPECT_EQ(dateTimeFromTimestamp(lowest).date().year(), 1677);
}

} // namespace
} // namespace palomet
