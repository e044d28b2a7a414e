#pragma once

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace palomet {

// Source of time and timers for every delay, deadline and schedule in the protocol library.
// Components take a shared clock at construction so that tests can run hours of schedule in
// virtual time (VirtualClock) while production code uses Clock::system().
class Clock
{
public:
    using Duration = std::chrono::nanoseconds;
    // Time that never goes back and goes on while the computer sleeps, so that a deadline an
    // hour ahead has passed after an hour of suspend; comparable only with other points of the
    // same clock.
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
    // Wall-clock time in whole microseconds since 1970 (UTC).
    using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;

    // Now, for intervals and deadlines.
    virtual TimePoint now() const = 0;
    // Wall-clock now, for timestamps sent to the service.
    virtual WallTime wallTime() const = 0;
    // The same, to the millisecond, for token expiry and the credentials file.
    QDateTime wallNow() const;

    // Calls `callback` once, from the event loop, when now() reaches `deadline` (at once, but
    // still from the event loop, when it already has; after a suspend, as soon as the computer
    // is awake again). Returns an id for cancel().
    virtual TimerId schedule(TimePoint deadline, std::function<void()> callback) = 0;
    // Drops a scheduled timer; unknown or already fired ids are ignored.
    virtual void cancel(TimerId id) = 0;

    // The process-wide clock: CLOCK_BOOTTIME (timers on a CLOCK_BOOTTIME timerfd) and the
    // system's wall clock.
    static std::shared_ptr<Clock> system();

    // "The distant past": earlier than any real point of time of any clock.
    static constexpr TimePoint distantPast() { return TimePoint::min(); }

    // Time from `earlier` to `later`, saturating instead of overflowing (the distant past is
    // infinitely long ago).
    static Duration between(TimePoint earlier, TimePoint later);
};

// Seconds as floating point, the unit in which the protocol states its intervals.
inline Clock::Duration seconds(double s)
{
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s));
}

} // namespace palomet
