/*
 * Runs one task at a time and uses a generation number to tell the current task from a replaced
 * one that is still ending. The state is shared with the running coroutine, so a task can finish
 * after its slot is destroyed.
 */
#include "TaskSlot.h"

#include "Spawn.h"

namespace palomet {

TaskSlot::TaskSlot() : m_state(std::make_shared<State>()) {}

TaskSlot::~TaskSlot()
{
    cancel();
}

void TaskSlot::start(const Starter &starter, const char *purpose)
{
    cancel();
    // Example: the first start gives generation 1; a second start while it runs cancels to 2 and
    // takes 3, so the first task's ending matches nothing.
    const auto generation = ++m_state->generation;
    m_state->running = true;
    m_state->token = CancellationToken();
    detach(run(m_state, generation, starter(m_state->token)), purpose);
}

bool TaskSlot::startIfIdle(const Starter &starter, const char *purpose)
{
    if (m_state->running)
        return false;
    start(starter, purpose);
    return true;
}

void TaskSlot::cancel()
{
    if (!m_state->running)
        return;
    m_state->running = false;
    // Bump the generation so that the ending task does not clear a successor's flag.
    ++m_state->generation;
    m_state->token.cancel();
}

bool TaskSlot::isRunning() const
{
    return m_state->running;
}

QCoro::Task<> TaskSlot::run(std::shared_ptr<State> state, std::uint64_t generation,
                            QCoro::Task<> task)
{
    // The destructor runs on normal return and on exception alike, so a failed task also frees the
    // slot.
    struct Finish
    {
        std::shared_ptr<State> state;
        std::uint64_t generation;
        ~Finish()
        {
            if (state->generation == generation)
                state->running = false;
        }
    } finish{state, generation};
    co_await std::move(task);
}

} // namespace palomet
