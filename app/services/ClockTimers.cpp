/*
 * Builds one-shot timers on a shared clock. The set of pending ids decides whether a timer may
 * still run: start adds an id, firing or cancel removes it, and the destructor cancels whatever is
 * left.
 */
#include "ClockTimers.h"

#include <set>

namespace palomet {

namespace {

class ClockOneShotTimers final : public OneShotTimers
{
public:
    explicit ClockOneShotTimers(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) {}

    ~ClockOneShotTimers() override
    {
        // A timer must not call into an owner that is gone.
        for (const Clock::TimerId id : *m_pending)
            m_clock->cancel(id);
    }

    Id start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        // The clock's ids start at 0; ours never do.
        auto id = std::make_shared<Clock::TimerId>();
        // The scheduled lambda holds the set weakly and reads its id from a shared cell, because
        // the id is known only once schedule returns.
        const std::weak_ptr<std::set<Clock::TimerId>> pending = m_pending;
        *id = m_clock->schedule(m_clock->now() + delay,
                                [pending, id, callback = std::move(callback)] {
                                    const auto alive = pending.lock();
                                    // Erasing before the call means a callback that cancels its
                                    // own id does nothing.
                                    if (!alive || !alive->erase(*id))
                                        return;
                                    callback();
                                });
        m_pending->insert(*id);
        // Clock id 0 becomes 1, leaving 0 free to mean no timer; cancel subtracts the 1 again.
        return *id + 1;
    }

    void cancel(Id id) override
    {
        if (id == 0 || !m_pending->erase(id - 1))
            return;
        m_clock->cancel(id - 1);
    }

private:
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<std::set<Clock::TimerId>> m_pending =
        std::make_shared<std::set<Clock::TimerId>>();
};

} // namespace

std::shared_ptr<OneShotTimers> clockTimers(std::shared_ptr<Clock> clock)
{
    return std::make_shared<ClockOneShotTimers>(std::move(clock));
}

} // namespace palomet
