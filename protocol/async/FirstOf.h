#pragma once

#include "Cancellation.h"
#include "Completion.h"
#include "Spawn.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace palomet {

template <typename R> using RaceChild = std::function<QCoro::Task<R>(CancellationToken)>;

namespace detail {

template <typename R>
QCoro::Task<> runRaceChild(QCoro::Task<R> task, std::shared_ptr<Completer<R>> out)
{
    std::exception_ptr error;
    try {
        out->resolve(co_await std::move(task));
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    out->fail(error);
}

} // namespace detail

// Runs the children concurrently, each with a token of its own derived from `token`, and returns
// the result of the first to finish (its error, when it failed). The others are then cancelled
// and left to end on their own; children are started in order and no further child is started
// once a result is in. `children` must not be empty.
template <typename R>
QCoro::Task<R> firstOf(std::vector<RaceChild<R>> children, CancellationToken token)
{
    auto group = token.child();
    auto [completer, completion] = makeCompletion<R>();
    auto shared = std::make_shared<Completer<R>>(std::move(completer));
    for (auto &child : children) {
        if (!shared->isPending())
            break;
        detach(detail::runRaceChild<R>(child(group), shared), "race child");
    }
    struct CancelGroup
    {
        CancellationToken group;
        ~CancelGroup() { group.cancel(); }
    } cancelGroup{group};
    co_return co_await completion;
}

} // namespace palomet
