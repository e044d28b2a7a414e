#pragma once

#include <functional>

namespace palomet {

// Runs `fn` later from the Qt event loop of the current thread, never inline. Every wake-up of a
// suspended coroutine goes through here, so that whoever signals, cancels or resolves finishes its
// own step before the woken coroutine runs (no re-entrancy into the signaller).
void postToEventLoop(std::function<void()> fn);

// How many posted calls have not run yet. Tests use it to run the loop until it is quiet.
int pendingEventLoopPosts();

// Runs posted calls (and other posted events) until none of ours is left. For tests, for the
// virtual clock, and for the application's end, after its event loop has stopped turning.
void drainEventLoopPosts();

} // namespace palomet
