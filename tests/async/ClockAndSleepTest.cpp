#include "AsyncTestSupport.h"
#include "async/Sleep.h"
#include "async/VirtualClock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;

TEST(VirtualClock, FiresDueTimersInDeadlineThenSchedulingOrder)
{
    VirtualClock clock;
    const auto t0 = clock.now();
    std::vector<int> fired;
    clock.schedule(t0 + 20s, [&] { fired.push_back(3); });
    clock.schedule(t0 + 10s, [&] { fired.push_back(1); });
    clock.schedule(t0 + 10s, [&] { fired.push_back(2); });
    const auto dropped = clock.schedule(t0 + 15s, [&] { fired.push_back(99); });
    clock.cancel(dropped);

    clock.advance(9s);
    EXPECT_TRUE(fired.empty());
    clock.advance(1s);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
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
    struct Case
    {
        Clock::Duration duration;
        CancellationToken token;
        bool expected;
    } cases[] = {{60s, cancelled, false}, {0s, CancellationToken(), true}, {-5s, cancelled, false}};
    for (auto &c : cases) {
        Outcome<bool> slept;
        start(sleepFor(clock, c.duration, c.token), slept);
        ASSERT_TRUE(slept.done);
        EXPECT_EQ(slept.value, c.expected);
    }
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST(Sleep, SystemClockSleepsForReal)
{
    Outcome<bool> slept;
    const auto before = Clock::system()->now();
    start(sleepFor(Clock::system(), 30ms), slept);
    ASSERT_TRUE(runUntil([&] { return slept.done; }));
    EXPECT_EQ(slept.value, true);
    EXPECT_GE(Clock::system()->now() - before, Clock::Duration(30ms));
}
