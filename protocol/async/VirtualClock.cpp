/*
 * Keeps virtual time that moves only when a caller moves it, with pending timers in a map sorted
 * by deadline and id. schedule() just files a callback; the settling, advancing and suspending
 * calls take due entries out, run them on the caller's stack and drain the event loop after each
 * one. Time never runs backwards here.
 */
#include "VirtualClock.h"

#include "EventLoop.h"

namespace palomet {

VirtualClock::VirtualClock(QDateTime wallStart)
    : VirtualClock(WallTime(std::chrono::milliseconds(wallStart.toMSecsSinceEpoch())))
{}

VirtualClock::VirtualClock(WallTime wallStart)
    : m_now(TimePoint(std::chrono::hours(24))), m_wallStart(wallStart)
{}

Clock::WallTime VirtualClock::wallTime() const
{
    // m_now starts at 24 h, so only the time since then counts: after advance(5 s) it is 24 h + 5
    // s and the result is m_wallStart + 5 s.
    return m_wallStart + std::chrono::duration_cast<std::chrono::microseconds>(
                             m_now - TimePoint(std::chrono::hours(24)));
}

Clock::TimerId VirtualClock::schedule(TimePoint deadline, std::function<void()> callback)
{
    const TimerId id = ++m_nextId;
    // A deadline in the past fires at the next advance or settle, never inline.
    m_timers.emplace(std::make_pair(std::max(deadline, m_now), id), std::move(callback));
    return id;
}

void VirtualClock::cancel(TimerId id)
{
    // The map is ordered by deadline, so finding an id takes a linear search; an id that already
    // fired changes nothing.
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first.second == id) {
            m_timers.erase(it);
            return;
        }
    }
}

void VirtualClock::settle()
{
    drainEventLoopPosts();
    // Timers already due (scheduled with a past deadline) fire without moving time.
    while (!m_timers.empty() && m_timers.begin()->first.first <= m_now) {
        // Taken out before it runs, so that the callback may itself schedule or cancel timers.
        auto node = m_timers.extract(m_timers.begin());
        node.mapped()();
        drainEventLoopPosts();
    }
}

void VirtualClock::advanceTo(TimePoint target)
{
    settle();
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        auto node = m_timers.extract(m_timers.begin());
        m_now = std::max(m_now, node.key().first);
        node.mapped()();
        drainEventLoopPosts();
    }
    m_now = std::max(m_now, target);
    settle();
}

void VirtualClock::advance(Duration duration)
{
    advanceTo(m_now + duration);
}

void VirtualClock::suspend(Duration duration)
{
    settle();
    // With timers due at +1 s and +3 s, suspend(10 s) fires both at +10 s; a negative duration
    // counts as zero.
    m_now += std::max(duration, Duration::zero());
    settle();
}

bool VirtualClock::advanceToNextTimer()
{
    settle();
    // Checked after settling, which may have fired the last timer or added new ones.
    if (m_timers.empty())
        return false;
    advanceTo(m_timers.begin()->first.first);
    return true;
}

std::optional<Clock::TimePoint> VirtualClock::nextDeadline() const
{
    if (m_timers.empty())
        return std::nullopt;
    return m_timers.begin()->first.first;
}

} // namespace palomet
