#pragma once

#include "Cancellation.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>

namespace palomet {

// "One task per purpose": holds at most one running task of a purpose. Starting a new one cancels
// the previous task's token; the previous task is expected to notice and end. Destroying the slot
// cancels the current task. The task gets its token as its only argument and must not hold the
// slot itself.
class TaskSlot
{
public:
    using Starter = std::function<QCoro::Task<>(CancellationToken)>;

    TaskSlot();
    ~TaskSlot();
    TaskSlot(const TaskSlot &) = delete;
    TaskSlot &operator=(const TaskSlot &) = delete;

    // Cancels the running task, if any, and starts a new one.
    void start(const Starter &starter, const char *purpose = "task");
    // Starts a task only when none runs; returns whether it started one.
    bool startIfIdle(const Starter &starter, const char *purpose = "task");
    // Cancels the running task, if any.
    void cancel();
    // True from start until the task's coroutine has returned.
    bool isRunning() const;

private:
    struct State
    {
        std::uint64_t generation = 0;
        bool running = false;
        CancellationToken token;
    };
    static QCoro::Task<> run(std::shared_ptr<State> state, std::uint64_t generation,
                             QCoro::Task<> task);
    std::shared_ptr<State> m_state;
};

} // namespace palomet
