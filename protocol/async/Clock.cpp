#include "Clock.h"

#include <QSocketNotifier>

#include <map>
#include <memory>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace palomet {

namespace {

Clock::TimePoint bootTimeNow()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return Clock::TimePoint(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

// Real clock. now() is CLOCK_BOOTTIME, which goes on while the computer sleeps (the monotonic
// clock stops then, so a deadline measured on it moves later by every suspend). Timers are kept
// in one map and the earliest arms a CLOCK_BOOTTIME timerfd with an absolute deadline, watched
// by the event loop: the kernel reports it due as soon as the computer is awake again, where a
// QTimer (monotonic) would wait out the suspended time once more.
class SystemClock final : public Clock
{
public:
    ~SystemClock() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    TimePoint now() const override { return bootTimeNow(); }

    WallTime wallTime() const override
    {
        return std::chrono::time_point_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now());
    }

    TimerId schedule(TimePoint deadline, std::function<void()> callback) override
    {
        const TimerId id = ++m_nextId;
        m_timers.emplace(Key{deadline, id}, std::move(callback));
        rearm();
        return id;
    }

    void cancel(TimerId id) override
    {
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->first.id == id) {
                m_timers.erase(it);
                rearm();
                return;
            }
        }
    }

private:
    struct Key
    {
        TimePoint deadline;
        TimerId id; // ids grow: equal deadlines fire in scheduling order
        bool operator<(const Key &other) const
        {
            return deadline != other.deadline ? deadline < other.deadline : id < other.id;
        }
    };

    // The notifier needs the thread's event dispatcher, so it is made with the first timer.
    void ensureTimerFd()
    {
        if (m_fd >= 0)
            return;
        m_fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_fd < 0)
            qFatal("timerfd_create(CLOCK_BOOTTIME) failed");
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { fireDue(); });
    }

    void rearm()
    {
        ensureTimerFd();
        itimerspec spec{};
        if (!m_timers.empty()) {
            // An absolute time of zero would disarm the timer; anything already past fires at
            // once.
            const auto ns = std::max<std::int64_t>(
                1, m_timers.begin()->first.deadline.time_since_epoch().count());
            spec.it_value.tv_sec = time_t(ns / 1'000'000'000);
            spec.it_value.tv_nsec = long(ns % 1'000'000'000);
        }
        timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    void fireDue()
    {
        std::uint64_t expirations = 0;
        while (::read(m_fd, &expirations, sizeof expirations) > 0) {
        }
        // One at a time: a callback may schedule or cancel timers.
        while (!m_timers.empty() && m_timers.begin()->first.deadline <= now()) {
            auto node = m_timers.extract(m_timers.begin());
            node.mapped()();
        }
        rearm();
    }

    TimerId m_nextId = 0;
    std::map<Key, std::function<void()>> m_timers;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

QDateTime Clock::wallNow() const
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(wallTime().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC);
}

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
