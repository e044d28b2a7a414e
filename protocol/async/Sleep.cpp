/*
 * Turns a clock timer and a cancellation callback into one awaitable wait: both resolve the same
 * one-shot completer, and the first decides the result.
 */
#include "Sleep.h"

#include "Completion.h"

namespace palomet {

QCoro::Task<bool> sleepUntil(std::shared_ptr<Clock> clock, Clock::TimePoint deadline,
                             CancellationToken token)
{
    // Checked before the deadline, so a cancelled token gives false even when the time has already
    // passed.
    if (token.isCancelled())
        co_return false;
    if (deadline <= clock->now())
        co_return true;
    auto [completer, completion] = makeCompletion<bool>();
    auto shared = std::make_shared<Completer<bool>>(std::move(completer));
    const auto timer = clock->schedule(deadline, [shared]() { shared->resolve(true); });
    auto registration = token.onCancel([shared]() { shared->resolve(false); });
    const bool elapsed = co_await completion;
    // After a cancellation this removes the timer still waiting; after a normal wake-up the id has
    // fired and is ignored.
    clock->cancel(timer);
    co_return elapsed;
}

QCoro::Task<bool> sleepFor(std::shared_ptr<Clock> clock, Clock::Duration duration,
                           CancellationToken token)
{
    if (duration <= Clock::Duration::zero())
        co_return !token.isCancelled();
    const auto deadline = clock->now() + duration;
    co_return co_await sleepUntil(std::move(clock), deadline, std::move(token));
}

} // namespace palomet
