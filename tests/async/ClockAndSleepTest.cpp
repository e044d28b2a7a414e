/*
 * Fixes how time behaves for code that schedules and sleeps, mostly on a virtual clock that the
 * test moves by hand. advance() moves the time on and fires each timer at its deadline, suspend()
 * jumps ahead and fires overdue ones late, and settle() lets woken tasks run. A sleep gives true
 * when it lasted its full time and false when it was cancelled, and the count of pending timers
 * shows that none is left behind. Two tests use the system clock and therefore take real time.
 */
#include "AsyncTestSupport.h"
#include "async/Sleep.h"
#include "async/VirtualClock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <vector>

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;

TEST(VirtualClock, FiresDueTimersInDeadlineThenSchedulingOrder)
{
    VirtualClock clock;
    const auto t0 = clock.now();
    std::vector<int> fired;
    // Scheduled out of order: the latest deadline comes first, and two timers share the 10 s
    // deadline, so 1 and 2 can only be told apart by the order of scheduling.
    clock.schedule(t0 + 20s, [&] { fired.push_back(3); });
    clock.schedule(t0 + 10s, [&] { fired.push_back(1); });
    clock.schedule(t0 + 10s, [&] { fired.push_back(2); });
    const auto dropped = clock.schedule(t0 + 15s, [&] { fired.push_back(99); });
    clock.cancel(dropped);

    clock.advance(9s);
    EXPECT_TRUE(fired.empty());
    // The clock now stands exactly at t0 + 10s, and a timer whose deadline is reached to the tick
    // is due.
    clock.advance(1s);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    // One long step from 10 s to 110 s fires the timer at 20 s on its way and still ends at the
    // full distance.
    clock.advance(100s);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock.now(), t0 + 110s);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(VirtualClock, TimersScheduledWhileAdvancingFireAtTheirOwnTime)
{
    VirtualClock clock;
    const auto t0 = clock.now();
    std::vector<Clock::TimePoint> firedAt;
    // Each run schedules the next one 5 s after the time it reads. A single advance(60s) gives 5,
    // 10 and 15 s only because the clock stands at a timer's deadline while its callback runs.
    std::function<void()> chain = [&] {
        firedAt.push_back(clock.now());
        if (firedAt.size() < 3)
            clock.schedule(clock.now() + 5s, chain);
    };
    clock.schedule(t0 + 5s, chain);
    clock.advance(60s);
    EXPECT_EQ(firedAt, (std::vector<Clock::TimePoint>{t0 + 5s, t0 + 10s, t0 + 15s}));
}

TEST(VirtualClock, WallTimeMovesWithMonotonicTime)
{
    VirtualClock clock;
    const auto wall0 = clock.wallNow();
    clock.advance(3600s);
    EXPECT_EQ(wall0.secsTo(clock.wallNow()), 3600);
}

TEST(Clock, BetweenSaturatesForTheDistantPast)
{
    VirtualClock clock;
    // The distance is capped at the largest duration, so "never happened yet" compares as longer
    // ago than any limit, here a billion seconds.
    EXPECT_EQ(Clock::between(Clock::distantPast(), clock.now()), Clock::Duration::max());
    EXPECT_EQ(Clock::between(clock.now(), clock.now() + 30s), Clock::Duration(30s));
    EXPECT_GT(Clock::between(Clock::distantPast(), clock.now()), Clock::Duration(seconds(1e9)));
}

TEST(Sleep, EndsAfterItsDurationInVirtualTime)
{
    auto clock = std::make_shared<VirtualClock>();
    Outcome<bool> slept;
    start(sleepFor(clock, 3840s), slept);
    clock->advance(3839s);
    EXPECT_FALSE(slept.done);
    clock->advance(1s);
    // advance() also lets the woken task run, so no settle() is needed before reading the outcome.
    ASSERT_TRUE(slept.done);
    EXPECT_EQ(slept.value, true);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST(Sleep, CancellationEndsItEarlyAndDropsTheTimer)
{
    auto clock = std::make_shared<VirtualClock>();
    CancellationToken token;
    Outcome<bool> slept;
    start(sleepFor(clock, 60s, token), slept);
    clock->advance(10s);
    token.cancel();
    EXPECT_FALSE(slept.done) << "the waiter is woken from the event loop, not inside cancel()";
    // Runs the woken waiter; the sleep then ends 50 s before its deadline, and its timer is gone.
    clock->settle();
    ASSERT_TRUE(slept.done);
    EXPECT_EQ(slept.value, false);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST(Sleep, AlreadyCancelledOrEmptySleepsReturnAtOnce)
{
    auto clock = std::make_shared<VirtualClock>();
    CancellationToken cancelled;
    cancelled.cancel();
    // A cancelled token wins over the duration: with it even a sleep of -5 s gives false, while an
    // empty sleep on a live token counts as slept in full.
    struct Case
    {
        Clock::Duration duration;
        CancellationToken token;
        bool expected;
    } cases[] = {{60s, cancelled, false}, {0s, CancellationToken(), true}, {-5s, cancelled, false}};
    for (auto &c : cases) {
        Outcome<bool> slept;
        start(sleepFor(clock, c.duration, c.token), slept);
        // Neither advance() nor settle() was called, so the sleep must have returned without
        // suspending.
        ASSERT_TRUE(slept.done);
        EXPECT_EQ(slept.value, c.expected);
    }
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST(VirtualClock, ASuspendFiresOverdueTimersLateAtTheWakeUp)
{
    VirtualClock clock;
    const auto t0 = clock.now();
    const auto wall0 = clock.wallTime();
    std::vector<std::pair<int, Clock::TimePoint>> fired;
    clock.schedule(t0 + 2h, [&] { fired.emplace_back(2, clock.now()); });
    clock.schedule(t0 + 1h, [&] { fired.emplace_back(1, clock.now()); });
    clock.schedule(t0 + 5h, [&] { fired.emplace_back(5, clock.now()); });

    // Unlike advance(), the clock is already at 3 h when the first callback runs, so the timers
    // due at 1 h and 2 h both read t0 + 3h. The one due at 5 h stays pending.
    clock.suspend(3h);
    // In deadline order, each seeing the time it woke up at.
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(1, t0 + 3h));
    EXPECT_EQ(fired[1], std::make_pair(2, t0 + 3h));
    EXPECT_EQ(clock.wallTime() - wall0, std::chrono::microseconds(3h));
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

// The real clock counts the time the computer sleeps (the monotonic clock stops then): it reads
// CLOCK_BOOTTIME, and its timers fire by that clock.
TEST(SystemClock, ReadsBootTimeAndFiresItsTimersInOrderFromTheEventLoop)
{
    const auto bootTime = [] {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return Clock::TimePoint(std::chrono::seconds(ts.tv_sec) +
                                std::chrono::nanoseconds(ts.tv_nsec));
    };
    const auto clock = Clock::system();
    // Reading the boot time before and after brackets the clock's own reading, which a clock that
    // leaves out sleep would miss once the computer had slept.
    const auto before = bootTime();
    const auto now = clock->now();
    const auto after = bootTime();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);

    std::vector<int> fired;
    const auto t0 = clock->now();
    clock->schedule(t0 + 40ms, [&] { fired.push_back(3); });
    clock->schedule(t0 + 20ms, [&] { fired.push_back(2); });
    const auto dropped = clock->schedule(t0 + 30ms, [&] { fired.push_back(99); });
    // Its deadline passed an hour ago, so it comes first although it was scheduled last.
    clock->schedule(t0 - 1h, [&] { fired.push_back(1); });
    clock->cancel(dropped);
    EXPECT_TRUE(fired.empty()) << "a deadline already passed still fires from the event loop";
    ASSERT_TRUE(runUntil([&] { return fired.size() == 3; }));
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
    // Measured with the independent reading, the last timer did not fire before its 40 ms were
    // over.
    EXPECT_GE(bootTime() - t0, Clock::Duration(40ms));

    // The wall clock to the microsecond, and the millisecond view of it.
    const auto wall = clock->wallTime();
    // The two wall clocks are read one after the other, so they may differ a little; a second is
    // allowed.
    EXPECT_LE(std::chrono::abs(wall - std::chrono::time_point_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now())),
              std::chrono::microseconds(1s));
    EXPECT_LE(
        std::llabs(clock->wallNow().toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()),
        1000);
}

TEST(Sleep, SystemClockSleepsForReal)
{
    Outcome<bool> slept;
    const auto before = Clock::system()->now();
    start(sleepFor(Clock::system(), 30ms), slept);
    // Nothing moves this clock by hand, so the real event loop has to run until the timer fires.
    ASSERT_TRUE(runUntil([&] { return slept.done; }));
    EXPECT_EQ(slept.value, true);
    EXPECT_GE(Clock::system()->now() - before, Clock::Duration(30ms));
}
