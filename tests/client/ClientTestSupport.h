#pragma once

// Helpers for the client tests: run a coroutine to its end on the real event loop, record the
// events a client reports, and turn an error into its kind.

#include "async/EventLoop.h"
#include "transport/GMEvent.h"
#include "transport/GMEventHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace palomet::test {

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

// `Out` is an Outcome<T> pointer, raw or shared.
template <typename T, typename Out> QCoro::Task<> captureOutcome(QCoro::Task<T> task, Out out)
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

// Starts `task`; `out` must outlive it.
template <typename T> void startTask(QCoro::Task<T> task, Outcome<T> &out)
{
    captureOutcome(std::move(task), &out);
}

// Starts `task`; its outcome lands in the returned record, which the task shares, so that a
// test giving up on a task leaves nothing dangling.
template <typename T> std::shared_ptr<Outcome<T>> startTask(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    captureOutcome(std::move(task), out);
    return out;
}

// Spins the real event loop until the condition holds or `limitMs` passed.
inline bool spinUntil(const std::function<bool()> &condition, int limitMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        drainEventLoopPosts();
    }
    return true;
}

// Runs `task` to its end (or `limitMs`), returning its value or rethrowing its error.
template <typename T> T runTask(QCoro::Task<T> task, int limitMs = 5000)
{
    const auto outcome = startTask(std::move(task));
    if (!spinUntil([&] { return outcome->done; }, limitMs))
        throw std::runtime_error("task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// The error a task ended with, as E; nullopt for any other outcome.
template <typename E> std::optional<E> errorAs(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

template <typename E, typename T>
std::optional<E> runExpectingError(QCoro::Task<T> task, int limitMs = 5000)
{
    const auto outcome = startTask(std::move(task));
    if (!spinUntil([&] { return outcome->done; }, limitMs))
        return std::nullopt;
    return errorAs<E>(outcome->error);
}

// Keeps every event it is handed, in order.
class RecordingHandler : public GMEventHandler
{
public:
    QCoro::Task<void> handleEvent(GMEvent event) override
    {
        events.push_back(std::move(event));
        co_return;
    }

    template <typename Case> std::vector<Case> all() const
    {
        std::vector<Case> found;
        for (const auto &event : events) {
            if (const Case *value = event.get<Case>())
                found.push_back(*value);
        }
        return found;
    }
    template <typename Case> int count() const { return int(all<Case>().size()); }

    std::vector<GMEvent> events;
};

} // namespace palomet::test
