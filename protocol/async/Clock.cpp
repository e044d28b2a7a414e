#include "Clock.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace palomet {

namespace {

// Real clock: one single-shot QTimer per scheduled callback. Long delays are re-armed in steps
// because QTimer takes an int of milliseconds.
class SystemClock final : public Clock
{
public:
    TimePoint now() const override
    {
        return TimePoint(Duration(QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs()));
    }

    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }

    TimerId schedule(TimePoint deadline, std::function<void()> callback) override
    {
        const TimerId id = ++m_nextId;
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(),
                         [this, id, deadline, cb = std::move(callback)]() mutable {
                             auto it = m_timers.find(id);
                             if (it == m_timers.end())
                                 return;
                             if (now() < deadline) {
                                 arm(*it->second, deadline);
                                 return;
                             }
                             // Remove before calling: the callback may schedule or cancel.
                             auto fn = std::move(cb);
                             it->second.release()->deleteLater();
                             m_timers.erase(it);
                             fn();
                         });
        arm(*timer, deadline);
        m_timers.emplace(id, std::move(timer));
        return id;
    }

    void cancel(TimerId id) override
    {
        auto it = m_timers.find(id);
        if (it == m_timers.end())
            return;
        it->second->stop();
        it->second.release()->deleteLater();
        m_timers.erase(it);
    }

private:
    void arm(QTimer &timer, TimePoint deadline) const
    {
        using namespace std::chrono;
        const auto remaining = duration_cast<milliseconds>(deadline - now()) + milliseconds(1);
        const auto capped =
            std::clamp<long long>(remaining.count(), 0, std::numeric_limits<int>::max() / 2);
        timer.start(static_cast<int>(capped));
    }

    TimerId m_nextId = 0;
    std::unordered_map<TimerId, std::unique_ptr<QTimer>> m_timers;
};

} // namespace

std::shared_ptr<Clock> Clock::system()
{
    // Never destroyed: timers may outlive every other static object.
    static auto *clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

Clock::Duration Clock::between(TimePoint earlier, TimePoint later)
{
    if (earlier == distantPast())
        return later == distantPast() ? Duration::zero() : Duration::max();
    if (later == distantPast())
        return Duration::min();
    return later - earlier;
}

} // namespace palomet
