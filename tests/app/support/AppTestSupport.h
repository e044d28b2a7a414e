#pragma once

// Running coroutines to their end in application tests: the real event loop turns (disk work
// of the cache store finishes on its worker thread) while virtual time stands still unless a
// test moves it.

#include "AsyncTestSupport.h"

#include "async/EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace palomet::test {

// Starts `task`; its outcome lands in the returned record, which the task shares.
template <typename T> std::shared_ptr<Outcome<T>> startShared(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    [](QCoro::Task<T> inner, std::shared_ptr<Outcome<T>> record) -> QCoro::Task<> {
        co_await capture(std::move(inner), record.get());
    }(std::move(task), out);
    return out;
}

// Turns the real event loop until nothing more happens for a moment: posted wake-ups run and
// finished disk jobs are taken up.
inline void settleEvents(int quietMs = 20)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < quietMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        drainEventLoopPosts();
    }
}

// Runs `task` to its end (at most `limitMs` of real time) and returns its value or rethrows
// its error. Virtual time does not move.
template <typename T> T await(QCoro::Task<T> task, int limitMs = eventWaitLimitMs)
{
    auto out = startShared(std::move(task));
    if (!runUntil([&] { return out->done; }, limitMs))
        throw std::runtime_error("task did not finish in time");
    if (out->error)
        std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out->value);
}

} // namespace palomet::test
