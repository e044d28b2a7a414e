/*
 * Checks three primitives that let coroutines wait, which differ in what a signal does when nobody
 * is waiting. BufferedPulse keeps one signal for the next waiter, UnbufferedPulse drops it, and
 * Resetter stays open for good once reset. A task that has to wait is resumed through the event
 * loop, so the tests drain the loop before they look at its outcome.
 */
#include "realtime/Pulses.h"
#include "../async/AsyncTestSupport.h"

#include <gtest/gtest.h>

using namespace palomet;
using namespace palomet::test;

TEST(BufferedPulse, SignalsWithoutWaiterLeaveOnePendingSignal)
{
    auto pulse = BufferedPulse::create();
    pulse->signal();
    pulse->signal();
    Outcome<void> first, second;
    start(pulse->wait(CancellationToken()), first);
    // Checked without draining: a pending signal lets wait finish at once. Both signals merged
    // into one, so the second wait finds none left.
    EXPECT_TRUE(first.done);
    start(pulse->wait(CancellationToken()), second);
    drainEventLoopPosts();
    EXPECT_FALSE(second.done);
    pulse->signal();
    drainEventLoopPosts();
    EXPECT_TRUE(second.done);
    EXPECT_FALSE(pulse->isPending());
}

TEST(BufferedPulse, OneSignalWakesExactlyOneOfTwoWaiters)
{
    auto pulse = BufferedPulse::create();
    Outcome<void> a, b;
    start(pulse->wait(CancellationToken()), a);
    start(pulse->wait(CancellationToken()), b);
    pulse->signal();
    drainEventLoopPosts();
    // The sum accepts either waiter, so the order of waking is left open.
    EXPECT_EQ(int(a.done) + int(b.done), 1);
    EXPECT_FALSE(pulse->isPending());
    pulse->signal();
    drainEventLoopPosts();
    EXPECT_TRUE(a.done && b.done);
}

TEST(UnbufferedPulse, SignalWithNobodyWaitingIsLost)
{
    auto pulse = UnbufferedPulse::create();
    pulse->signal();
    Outcome<void> waiter;
    start(pulse->wait(CancellationToken()), waiter);
    drainEventLoopPosts();
    EXPECT_FALSE(waiter.done);
    pulse->signal();
    drainEventLoopPosts();
    EXPECT_TRUE(waiter.done);
}

TEST(Resetter, ResetReleasesPresentAndFutureWaitersOnce)
{
    auto latch = Resetter::create();
    Outcome<void> w[3];
    for (auto &o : w)
        start(latch->wait(CancellationToken()), o);
    latch->reset();
    // A second reset changes nothing; the latch stays open, and the late waiter below finishes
    // without a drain.
    latch->reset();
    drainEventLoopPosts();
    for (auto &o : w)
        EXPECT_TRUE(o.done);
    Outcome<void> late;
    start(latch->wait(CancellationToken()), late);
    EXPECT_TRUE(late.done);
    EXPECT_EQ(latch->waiterCount(), 0u);
}

TEST(Pulses, CancelledWaitsReturnNormallyAndLeaveTheStateAlone)
{
    auto buffered = BufferedPulse::create();
    auto unbuffered = UnbufferedPulse::create();
    auto latch = Resetter::create();
    CancellationToken token;
    Outcome<void> a, b, c;
    start(buffered->wait(token), a);
    start(unbuffered->wait(token), b);
    start(latch->wait(token), c);
    token.cancel();
    drainEventLoopPosts();
    EXPECT_TRUE(a.done && b.done && c.done);
    // Cancellation ends a wait without an exception, so the outcome alone does not tell it from a
    // signal.
    EXPECT_FALSE(a.error || b.error || c.error);
    EXPECT_EQ(buffered->waiterCount() + unbuffered->waiterCount() + latch->waiterCount(), 0u);
    EXPECT_FALSE(buffered->isPending());
    EXPECT_FALSE(latch->isDone());

    // A signal after the cancellation is not spent on the cancelled waiter.
    buffered->signal();
    // Still pending because cancelling removed the waiter; otherwise the signal would be lost on a
    // task that has already finished.
    EXPECT_TRUE(buffered->isPending());

    // An already cancelled task returns promptly too, except through the entry tests.
    Outcome<void> d;
    start(unbuffered->wait(token), d);
    drainEventLoopPosts();
    EXPECT_TRUE(d.done);
    EXPECT_EQ(unbuffered->waiterCount(), 0u);
}

TEST(Pulses, DestroyedPrimitiveWakesItsWaiters)
{
    // Declared outside the block because the waiters finish only after both primitives are gone.
    Outcome<void> a, b;
    {
        auto pulse = UnbufferedPulse::create();
        auto latch = Resetter::create();
        start(pulse->wait(CancellationToken()), a);
        start(latch->wait(CancellationToken()), b);
    }
    // Leaving the block dropped the handles while both tasks were waiting; they must end normally
    // and not hang.
    drainEventLoopPosts();
    EXPECT_TRUE(a.done && b.done);
    EXPECT_FALSE(a.error || b.error);
}
