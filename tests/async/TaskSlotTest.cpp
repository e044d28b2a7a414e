/*
 * Checks the helpers that own or combine running coroutines: a slot for one task at a time, a race
 * that keeps the first result, and an outcome that several waiters share. Every test runs on a
 * virtual clock, and its small sleeping tasks show through a log entry or the sign of a number
 * whether they slept to the end. Cancelled sleepers are woken from the event loop, so settle() or
 * advance() has to come before their effect is read.
 */
#include "async/TaskSlot.h"
#include "AsyncTestSupport.h"
#include "async/FirstOf.h"
#include "async/SharedOutcome.h"
#include "async/Sleep.h"
#include "async/VirtualClock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;

namespace {

// Sleeps and records whether it slept to the end or was cancelled.
QCoro::Task<> sleeper(std::shared_ptr<Clock> clock, Clock::Duration d, CancellationToken token,
                      std::vector<std::string> *log, std::string name)
{
    // Cancelling does not throw here: the sleep returns false and the task goes on to write its
    // entry, so the log has to outlive it.
    const bool full = co_await sleepFor(clock, d, token);
    log->push_back(name + (full ? ":done" : ":cancelled"));
}

} // namespace

TEST(TaskSlot, StartingAgainCancelsThePreviousTask)
{
    auto clock = std::make_shared<VirtualClock>();
    std::vector<std::string> log;
    TaskSlot slot;
    slot.start([&](CancellationToken t) { return sleeper(clock, 10s, t, &log, "a"); });
    EXPECT_TRUE(slot.isRunning());
    // Cancels "a" through the token it was given. "a" ends only in settle(), when "b" already
    // occupies the slot.
    slot.start([&](CancellationToken t) { return sleeper(clock, 10s, t, &log, "b"); });
    clock->settle();
    EXPECT_EQ(log, (std::vector<std::string>{"a:cancelled"}));
    EXPECT_TRUE(slot.isRunning()) << "the first task's end must not clear the second one's flag";
    clock->advance(10s);
    EXPECT_EQ(log, (std::vector<std::string>{"a:cancelled", "b:done"}));
    EXPECT_FALSE(slot.isRunning());
}

TEST(TaskSlot, StartIfIdleKeepsTheRunningTaskAndDestructionCancels)
{
    auto clock = std::make_shared<VirtualClock>();
    std::vector<std::string> log;
    {
        TaskSlot slot;
        EXPECT_TRUE(slot.startIfIdle(
            [&](CancellationToken t) { return sleeper(clock, 10s, t, &log, "loop"); }));
        // The refused task leaves no trace in the log, neither done nor cancelled.
        EXPECT_FALSE(slot.startIfIdle(
            [&](CancellationToken t) { return sleeper(clock, 10s, t, &log, "second"); }));
    }
    // The slot is gone, but the cancelled task still has to be woken to finish; the clock and the
    // log live outside the block for that.
    clock->settle();
    EXPECT_EQ(log, (std::vector<std::string>{"loop:cancelled"}));
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

namespace {
QCoro::Task<int> sleepThen(std::shared_ptr<Clock> clock, Clock::Duration d, int value,
                           CancellationToken token)
{
    const bool full = co_await sleepFor(clock, d, token);
    // The sign tells how the sleep ended: value 2 gives 2 after a full sleep and -2 after a
    // cancelled one.
    co_return full ? value : -value;
}
} // namespace

TEST(FirstOf, FirstFinisherWinsAndTheOthersAreCancelled)
{
    auto clock = std::make_shared<VirtualClock>();
    CancellationToken parent;
    std::vector<RaceChild<int>> children{
        [&](CancellationToken t) { return sleepThen(clock, 60s, 1, t); },
        [&](CancellationToken t) { return sleepThen(clock, 10s, 2, t); },
        [&](CancellationToken t) { return sleepThen(clock, 30s, 3, t); },
    };
    Outcome<int> outcome;
    start(firstOf<int>(children, parent), outcome);
    // Only the second child is due at 10 s. The timers at 60 s and 30 s would still be pending if
    // the losers had not been cancelled.
    clock->advance(10s);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.value, 2);
    EXPECT_EQ(clock->pendingTimers(), 0u) << "the losers' sleeps were cancelled";
}

TEST(FirstOf, ParentCancellationReachesEveryChild)
{
    auto clock = std::make_shared<VirtualClock>();
    CancellationToken parent;
    std::vector<RaceChild<int>> children{
        [&](CancellationToken t) { return sleepThen(clock, 60s, 1, t); },
        [&](CancellationToken t) { return sleepThen(clock, 10s, 2, t); },
    };
    Outcome<int> outcome;
    start(firstOf<int>(children, parent), outcome);
    parent.cancel();
    clock->settle();
    ASSERT_TRUE(outcome.done);
    // Both children are cancelled at the same moment; the first in the list ends first, so its -1
    // is the result and not the -2 of the shorter sleep.
    EXPECT_EQ(outcome.value, -1);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST(SharedOutcome, ManyWaitersOneMayLeaveTheTaskGoesOn)
{
    auto clock = std::make_shared<VirtualClock>();
    // The shared task has a token of its own, so no waiter's token can stop it.
    auto outcome = SharedOutcome<int>::start(sleepThen(clock, 20s, 5, CancellationToken()));
    CancellationToken leaving;
    Outcome<int> a, b, late;
    start(outcome->wait(CancellationToken()), a);
    start(outcome->wait(leaving), b);
    // Only the waiter holding this token leaves, with CancelledError; "a" goes on waiting for the
    // same task.
    leaving.cancel();
    clock->settle();
    ASSERT_TRUE(b.done);
    EXPECT_TRUE(failedWith<CancelledError>(b));
    EXPECT_FALSE(a.done);
    clock->advance(20s);
    ASSERT_TRUE(a.done);
    EXPECT_EQ(a.value, 5);
    // Joins after the task has finished and gets the stored value; nothing is run again.
    start(outcome->wait(CancellationToken()), late);
    clock->settle();
    EXPECT_EQ(late.value, 5);
}

namespace {
QCoro::Task<int> failing(std::shared_ptr<Clock> clock)
{
    // The sleep delays the error until both waiters are waiting, so it has to be delivered to each
    // of them.
    co_await sleepFor(clock, 1s);
    throw std::runtime_error("boom");
}
} // namespace

TEST(SharedOutcome, ErrorsReachEveryWaiter)
{
    auto clock = std::make_shared<VirtualClock>();
    auto outcome = SharedOutcome<int>::start(failing(clock));
    Outcome<int> a, b;
    start(outcome->wait(CancellationToken()), a);
    start(outcome->wait(CancellationToken()), b);
    clock->advance(1s);
    EXPECT_TRUE(failedWith<std::runtime_error>(a));
    EXPECT_TRUE(failedWith<std::runtime_error>(b));
}
