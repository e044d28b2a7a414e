/*
 * Arms one clock timer whose callback marks the shared state as passed and cancels its token.
 */
#include "SendDeadline.h"

namespace palomet {

struct SendDeadline::State
{
    std::shared_ptr<Clock> clock;
    CancellationToken token;
    Clock::TimerId timer = 0;
    bool passed = false;

    ~State()
    {
        if (timer != 0)
            clock->cancel(timer);
    }
};

SendDeadline::SendDeadline(std::shared_ptr<Clock> clock, Clock::Duration limit)
    : m_state(std::make_shared<State>())
{
    m_state->clock = std::move(clock);
    // Weak, since a callback owning the state would keep it alive after the last copy.
    std::weak_ptr<State> weak = m_state;
    m_state->timer = m_state->clock->schedule(m_state->clock->now() + limit, [weak]() {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return;
        state->timer = 0;
        // Set first, so any code the cancel runs at once already finds hasPassed() true.
        state->passed = true;
        state->token.cancel();
    });
}

const CancellationToken &SendDeadline::token() const
{
    return m_state->token;
}

bool SendDeadline::hasPassed() const
{
    return m_state->passed;
}

} // namespace palomet
