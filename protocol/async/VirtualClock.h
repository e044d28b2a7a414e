#pragma once

#include "Clock.h"

#include <map>
#include <optional>
#include <utility>

namespace palomet {

// A clock for tests: time stands still until the test advances it. advance() fires every timer
// that falls due, in deadline order (ties in scheduling order), and after each lets the event loop
// run the wake-ups it posted, so that timers scheduled by the woken code within the advanced span
// fire too, at their own deadlines. Deterministic: no real time is involved.
class VirtualClock final : public Clock
{
public:
    explicit VirtualClock(QDateTime wallStart = QDateTime::fromSecsSinceEpoch(1760000000, Qt::UTC));
    // Starting at a wall time given to the microsecond.
    explicit VirtualClock(WallTime wallStart);

    TimePoint now() const override { return m_now; }
    WallTime wallTime() const override;
    TimerId schedule(TimePoint deadline, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Moves time forward by `duration`, firing due timers on the way.
    void advance(Duration duration);
    // Moves time forward by `duration` as a system suspend does: nothing runs meanwhile, and
    // every timer that fell due fires afterwards, late, seeing the time of the wake-up.
    void suspend(Duration duration);
    void advanceTo(TimePoint target);
    // Jumps to the next timer's deadline and fires it (and whatever falls due with it); returns
    // false when no timer is scheduled.
    bool advanceToNextTimer();
    // Runs posted wake-ups without moving time.
    void settle();

    std::size_t pendingTimers() const { return m_timers.size(); }
    std::optional<TimePoint> nextDeadline() const;

private:
    TimePoint m_now;
    WallTime m_wallStart;
    TimerId m_nextId = 0;
    // Keyed by (deadline, id): ids grow, so equal deadlines fire in scheduling order.
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> m_timers;
};

} // namespace palomet
