// Table tests of the realtime channel's pure rules: de-duplication, back-off and ping timing.
#include "realtime/PingSchedule.h"
#include "realtime/ReconnectBackoff.h"
#include "realtime/UpdateDedupRing.h"

#include <gtest/gtest.h>

using namespace palomet;
using namespace std::chrono_literals;

namespace {
// Gives 32 equal bytes, so two digests match exactly when their letters match.
QByteArray digest(char c)
{
    return QByteArray(32, c);
}
} // namespace

// A lookup goes by the newest entry for the identifier, not by any matching entry. After a and b
// are stored for m1, a counts as new again although it is still in the ring. A hit stores nothing,
// which is why the pointer stays at 1 after the repeat.
TEST(UpdateDedupRing, NewestEntryWithTheIdentifierDecides)
{
    UpdateDedupRing ring;
    for (const auto &item : ring.items()) {
        EXPECT_TRUE(item.id.empty());
        EXPECT_TRUE(item.hash.isEmpty());
    }
    EXPECT_FALSE(ring.deduplicate("m1", digest('a')));
    EXPECT_TRUE(ring.deduplicate("m1", digest('a'))) << "same payload again";
    EXPECT_EQ(ring.pointer(), 1);
    EXPECT_FALSE(ring.deduplicate("m1", digest('b'))) << "same id, other payload: new";
    EXPECT_EQ(ring.pointer(), 2);
    EXPECT_FALSE(ring.deduplicate("m1", digest('a')))
        << "only the newest entry for m1 counts, and it has digest b";
    EXPECT_TRUE(ring.deduplicate("m1", digest('a')));
}

// The ring has eight slots and the pointer wraps. x takes slot 0 and id0 to id6 take slots 1 to 7,
// which brings the pointer back to 0. id7 then replaces x, and x comes back in slot 1. That is ten
// insertions, and 10 mod 8 gives the final pointer of 2; the hit on x in between adds none.
TEST(UpdateDedupRing, EntriesFallOutAfterEightOthers)
{
    UpdateDedupRing ring;
    EXPECT_FALSE(ring.deduplicate("x", digest('x')));
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(ring.deduplicate("id" + std::to_string(i), digest(char('0' + i))));
    EXPECT_TRUE(ring.deduplicate("x", digest('x'))) << "still in the ring after seven others";
    EXPECT_FALSE(ring.deduplicate("id7", digest('7')));
    EXPECT_FALSE(ring.deduplicate("x", digest('x'))) << "overwritten by the eighth other";
    EXPECT_EQ(ring.pointer(), 2);
}

TEST(ReconnectBackoff, TenFifteenTwentyUpToSixty)
{
    // The delay is 5 s plus 5 s per failure, capped at 60 s: 10 failures give 55 and 11 reach the
    // cap. The INT64_MAX row requires the cap to hold without the arithmetic overflowing first.
    const std::pair<std::int64_t, int> table[] = {{1, 10},   {2, 15},        {3, 20},  {4, 25},
                                                  {9, 50},   {10, 55},       {11, 60}, {12, 60},
                                                  {100, 60}, {INT64_MAX, 60}};
    for (const auto &[failures, secs] : table)
        EXPECT_EQ(reconnectBackoff(failures), Clock::Duration(std::chrono::seconds(secs)))
            << failures;
}

TEST(PingSchedule, TimingRules)
{
    using namespace PingSchedule;
    const Clock::TimePoint now(100000s);
    EXPECT_TRUE(maySendPing(now, Clock::distantPast()));
    EXPECT_TRUE(maySendPing(now, now - 30s)) << "exactly 30 s passes";
    EXPECT_FALSE(maySendPing(now, now - 29s));

    struct OutageCase
    {
        bool firstPingDone;
        Clock::Duration limit;
        std::int64_t attempt;
        bool outage;
    } outages[] = {{false, 60s, 0, true}, {true, 60s, 0, false}, {true, 10s, 0, true},
                   {true, 60s, 3, false}, {true, 60s, 4, true},  {false, 60s, 1, true}};
    // With the first ping done, a 60 s limit and attempt 0, a timeout is no outage. A missing
    // first ping, a 10 s limit or a fourth attempt each turns it into one; attempt 3 does not yet.
    for (const auto &c : outages)
        EXPECT_EQ(timeoutCountsAsOutage(c.firstPingDone, c.limit, c.attempt), c.outage)
            << c.firstPingDone << " " << c.limit.count() << " " << c.attempt;

    std::vector<long> limits;
    Clock::Duration backoff = kFirstRetryLimit;
    for (int i = 0; i < 9; ++i) {
        limits.push_back(std::chrono::duration_cast<std::chrono::seconds>(backoff).count());
        backoff = nextRetryLimit(backoff);
    }
    // Each limit doubles the one before, from 60 s up to 3840 s (60 times 64), and then stays
    // there.
    EXPECT_EQ(limits, (std::vector<long>{60, 120, 240, 480, 960, 1920, 3840, 3840, 3840}));
}

TEST(PingSchedule, NoDataCheckAtTheEndOfACycle)
{
    using namespace PingSchedule;
    const Clock::TimePoint now(100000s);
    struct Case
    {
        const char *name;
        Clock::TimePoint nextCheck;
        Clock::Duration cycle;
        Clock::TimePoint lastReport;
        NoDataAction expected;
    } cases[] = {
        {"deadline passed", now, 1s, now, NoDataAction::deadlinePassed},
        {"deadline ahead, quick cycle", now + 1s, 1s, Clock::distantPast(), NoDataAction::none},
        {"cycle of 301 s", now + 1000s, 301s, now, NoDataAction::slowCycle},
        {"cycle of 300 s", now + 1000s, 300s, Clock::distantPast(), NoDataAction::slowCycle},
        {"cycle of 61 s, never reported", now + 1000s, 61s, Clock::distantPast(),
         NoDataAction::slowCycle},
        {"cycle of 61 s, reported 1800 s ago", now + 1000s, 61s, now - 1800s, NoDataAction::none},
        {"cycle of 61 s, reported 1801 s ago", now + 1000s, 61s, now - 1801s,
         NoDataAction::slowCycle},
        {"cycle of 60 s", now + 1000s, 60s, Clock::distantPast(), NoDataAction::none},
    };
    // A deadline equal to now already counts as passed. A 301 s cycle is reported even straight
    // after another report, while a 61 s cycle needs more than 1800 s since the last one. A 60 s
    // cycle is not reported even if there was no report before.
    for (const auto &c : cases)
        EXPECT_EQ(noDataCheck(now, c.nextCheck, c.cycle, c.lastReport), c.expected) << c.name;
}
