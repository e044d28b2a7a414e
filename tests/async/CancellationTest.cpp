/*
 * Pins down the rules of cancellation tokens and one-shot completions that coroutines wait on.
 * Copies of a token share one state, and cancelling passes from parent to child but not back. A
 * completion keeps its first result, and a waiter already suspended is resumed from the event
 * loop, not inside resolve(). The tests therefore start a task, resolve it, call
 * drainEventLoopPosts() and only then read its Outcome.
 */
#include "async/Cancellation.h"
#include "AsyncTestSupport.h"
#include "async/Completion.h"

#include <gtest/gtest.h>

using namespace palomet;
using namespace palomet::test;

TEST(CancellationToken, CallbacksRunOnceAndRegistrationsCanBeDropped)
{
    CancellationToken token;
    int kept = 0;
    int dropped = 0;
    // The returned registration has to be kept: when it is destroyed, as "gone" is below, its
    // callback is dropped and never runs.
    auto keep = token.onCancel([&] { ++kept; });
    {
        auto gone = token.onCancel([&] { ++dropped; });
    }
    EXPECT_FALSE(token.isCancelled());
    CancellationToken copy = token;
    copy.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);

    int late = 0;
    auto lateRegistration = token.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1) << "registering on a cancelled token runs the callback at once";
    EXPECT_THROW(token.throwIfCancelled(), CancelledError);
}

TEST(CancellationToken, ChildFollowsParentButNotTheOtherWay)
{
    CancellationToken parent;
    auto child = parent.child();
    auto grandChild = child.child();
    auto sibling = parent.child();
    // Cancelling one child leaves the parent and its other children running.
    sibling.cancel();
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(child.isCancelled());
    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(grandChild.isCancelled());

    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_TRUE(cancelled.child().isCancelled());
}

namespace {
QCoro::Task<int> awaitCompletion(Completion<int> completion)
{
    co_return co_await completion;
}
} // namespace

TEST(Completion, FirstResolutionWinsAndWakesFromTheEventLoop)
{
    auto [completer, completion] = makeCompletion<int>();
    Outcome<int> outcome;
    start(awaitCompletion(completion), outcome);
    EXPECT_TRUE(completer.resolve(7));
    EXPECT_FALSE(completer.resolve(8));
    EXPECT_FALSE(completer.fail(CancelledError()));
    EXPECT_FALSE(outcome.done);
    drainEventLoopPosts();
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.value, 7);
}

TEST(Completion, AbandonedCompleterFailsItsWaiterInsteadOfLeakingIt)
{
    Outcome<int> outcome;
    {
        // Leaving the block destroys the completer unresolved while the task still waits on it.
        auto [completer, completion] = makeCompletion<int>();
        start(awaitCompletion(completion), outcome);
    }
    drainEventLoopPosts();
    ASSERT_TRUE(outcome.done);
    EXPECT_TRUE(failedWith<CancelledError>(outcome));
}

TEST(Completion, ResolvedBeforeAwaitReturnsWithoutSuspending)
{
    auto [completer, completion] = makeCompletion<int>();
    completer.resolve(3);
    Outcome<int> outcome;
    start(awaitCompletion(completion), outcome);
    // There is no drain before this check, which shows that the task ran straight through.
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.value, 3);
}
