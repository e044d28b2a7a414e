#pragma once

// How long a test waits, in real time, for something that must happen.

namespace palomet::test {

// A wait for an event that must come is bounded only so that a hang ends with a message naming
// the wait. A sanitizer build on a loaded machine runs many times slower than on an idle one, so
// every such wait gets this one generous bound instead of its own guess of the machine's speed;
// a working test meets its condition long before it and never waits it out. CTest's per-test
// timeout stays the outer guard. Showing that something does NOT happen is bounded by virtual
// time or by a later event, never by a wait like this.
inline constexpr int eventWaitLimitMs = 60'000;

} // namespace palomet::test
