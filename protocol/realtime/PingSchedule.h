#pragma once

#include "async/Clock.h"

#include <algorithm>
#include <cstdint>

namespace palomet {

// The timing rules of the pinger, kept apart from its coroutines so that they can be checked as
// plain tables.
namespace PingSchedule {

using namespace std::chrono_literals;

// No ping within this interval of the last one (exactly 30 s passes).
inline constexpr Clock::Duration kMinimumInterval = 30s;
inline constexpr Clock::Duration kNormalFirstWait = 60s;
inline constexpr Clock::Duration kShortCircuitFirstWait = 10s;
inline constexpr Clock::Duration kFirstRetryLimit = 60s;
inline constexpr Clock::Duration kMaximumRetryLimit = 3840s;
inline constexpr Clock::Duration kRepingFirstWait = 60s;
inline constexpr std::int64_t kRepingOutageAttempt = 4;
inline constexpr Clock::Duration kNoDataStep = 10500s;
inline constexpr Clock::Duration kSlowCycle = 300s;
inline constexpr Clock::Duration kLongCycle = 60s;
inline constexpr Clock::Duration kNoDataRepeat = 1800s;

// Whether a ping may be sent now, given when the last one was.
inline bool maySendPing(Clock::TimePoint now, Clock::TimePoint lastPingTime)
{
    return Clock::between(lastPingTime, now) >= kMinimumInterval;
}

// Whether a first wait that timed out counts as the phone not responding.
inline bool timeoutCountsAsOutage(bool firstPingDone, Clock::Duration timeLimit,
                                  std::int64_t attempt)
{
    return !firstPingDone || timeLimit == kShortCircuitFirstWait || attempt >= kRepingOutageAttempt;
}

// The retry limit after a retry wait with `backoff` timed out: doubled, at most 64 minutes.
inline Clock::Duration nextRetryLimit(Clock::Duration backoff)
{
    if (backoff >= kMaximumRetryLimit)
        return backoff;
    return std::min(backoff * 2, kMaximumRetryLimit);
}

enum class NoDataAction { none, deadlinePassed, slowCycle };

// What the end of a ping cycle does about the no-data reaction.
inline NoDataAction noDataCheck(Clock::TimePoint now, Clock::TimePoint nextDataReceiveCheck,
                                Clock::Duration cycleTime, Clock::TimePoint lastNoDataReport)
{
    if (now >= nextDataReceiveCheck)
        return NoDataAction::deadlinePassed;
    if (cycleTime > kSlowCycle ||
        (cycleTime > kLongCycle && Clock::between(lastNoDataReport, now) > kNoDataRepeat))
        return NoDataAction::slowCycle;
    return NoDataAction::none;
}

} // namespace PingSchedule

} // namespace palomet
