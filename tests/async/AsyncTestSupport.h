#pragma once

// Small helpers for tests that drive coroutines by hand.
#include "../support/WaitLimits.h"
#include "async/EventLoop.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <exception>
#include <functional>
#include <optional>

namespace palomet::test {

// Records how a started task ended.
template <typename T> struct Outcome
{
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};
template <> struct Outcome<void>
{
    bool done = false;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T> *out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Starts `task` and keeps its outcome in `out` (which must outlive the task).
template <typename T> void start(QCoro::Task<T> task, Outcome<T> &out)
{
    capture(std::move(task), &out);
}

template <typename E, typename T> bool failedWith(const Outcome<T> &outcome)
{
    if (!outcome.error)
        return false;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Runs the real event loop until `condition` holds or `limitMs` of real time passed.
inline bool runUntil(const std::function<bool()> &condition, int limitMs = eventWaitLimitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        drainEventLoopPosts();
    }
    return true;
}

} // namespace palomet::test
