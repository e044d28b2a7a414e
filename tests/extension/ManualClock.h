// A clock for the extension's tests: time stands still until the test advances it; due timers
// fire in deadline order, with the event loop run after each so that the I/O they start gets
// going.
#pragma once

#include "ExtensionClock.h"

#include <QCoreApplication>

#include <map>
#include <memory>

namespace palomet::extension::testing {

class ManualClock final : public ExtensionClock
{
public:
    explicit ManualClock(QDateTime wallStart = QDateTime::currentDateTimeUtc())
        : m_state(std::make_shared<State>())
    {
        m_state->wallStart = wallStart;
    }

    QDateTime wallNow() const override { return m_state->wallStart.addMSecs(m_state->now.count()); }

    std::unique_ptr<Timer> start(std::chrono::milliseconds delay,
                                 std::function<void()> callback) override
    {
        const auto id = ++m_state->nextId;
        m_state->timers[{m_state->now + delay, id}] =
            std::make_shared<std::function<void()>>(std::move(callback));
        return std::make_unique<ManualTimer>(m_state, m_state->now + delay, id);
    }

    // Moves time forward, firing what falls due on the way.
    void advance(std::chrono::milliseconds duration)
    {
        const auto target = m_state->now + duration;
        while (!m_state->timers.empty() && m_state->timers.begin()->first.first <= target) {
            auto node = m_state->timers.extract(m_state->timers.begin());
            m_state->now = node.key().first;
            (*node.mapped())();
            QCoreApplication::processEvents();
        }
        m_state->now = target;
        QCoreApplication::processEvents();
    }

    std::size_t pendingTimers() const { return m_state->timers.size(); }
    std::chrono::milliseconds elapsed() const { return m_state->now; }

private:
    struct State
    {
        QDateTime wallStart;
        std::chrono::milliseconds now{0};
        std::uint64_t nextId = 0;
        std::map<std::pair<std::chrono::milliseconds, std::uint64_t>,
                 std::shared_ptr<std::function<void()>>>
            timers;
    };
    class ManualTimer final : public Timer
    {
    public:
        ManualTimer(std::shared_ptr<State> state, std::chrono::milliseconds deadline,
                    std::uint64_t id)
            : m_state(std::move(state)), m_key(deadline, id)
        {}
        ~ManualTimer() override { m_state->timers.erase(m_key); }

    private:
        std::shared_ptr<State> m_state;
        std::pair<std::chrono::milliseconds, std::uint64_t> m_key;
    };

    std::shared_ptr<State> m_state;
};

} // namespace palomet::extension::testing
