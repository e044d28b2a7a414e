#pragma once

#include "Cancellation.h"
#include "Completion.h"
#include "Spawn.h"

#include <QCoro/QCoroTask>

#include <list>
#include <memory>
#include <optional>

namespace palomet {

// The outcome of one running task that several coroutines may wait for, each able to stop
// waiting on its own token without affecting the task or the other waiters. (A QCoro task can be
// awaited, but an awaiter can never be withdrawn.) T must be copyable or void.
template <typename T> class SharedOutcome : public std::enable_shared_from_this<SharedOutcome<T>>
{
public:
    // Runs `task` detached and records how it ends.
    static std::shared_ptr<SharedOutcome> start(QCoro::Task<T> task)
    {
        auto outcome = std::shared_ptr<SharedOutcome>(new SharedOutcome());
        detach(run(outcome, std::move(task)), "shared outcome");
        return outcome;
    }

    bool isDone() const { return m_done; }

    // Waits for the task's end: returns its value or throws its error. Throws CancelledError when
    // `token` is cancelled first; the task goes on.
    QCoro::Task<T> wait(CancellationToken token)
    {
        if (token.isCancelled())
            throw CancelledError();
        auto [completer, completion] = makeCompletion<T>();
        auto shared = std::make_shared<Completer<T>>(std::move(completer));
        if (m_done) {
            deliver(*shared);
        } else {
            m_observers.push_back(shared);
        }
        std::weak_ptr<SharedOutcome> weakSelf = this->weak_from_this();
        auto registration = token.onCancel([shared, weakSelf]() {
            shared->fail(CancelledError());
            if (auto self = weakSelf.lock())
                self->m_observers.remove(shared);
        });
        if constexpr (std::is_void_v<T>)
            co_await completion;
        else
            co_return co_await completion;
    }

private:
    SharedOutcome() = default;

    static QCoro::Task<> run(std::shared_ptr<SharedOutcome> self, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                self->m_value.emplace();
            } else {
                self->m_value.emplace(co_await std::move(task));
            }
        } catch (...) {
            self->m_error = std::current_exception();
        }
        self->m_done = true;
        auto observers = std::move(self->m_observers);
        for (auto &observer : observers)
            self->deliver(*observer);
    }

    void deliver(Completer<T> &completer) const
    {
        if (m_error) {
            completer.fail(m_error);
        } else if constexpr (std::is_void_v<T>) {
            completer.resolve();
        } else {
            completer.resolve(*m_value);
        }
    }

    using Value = typename detail::CompletionState<T>::Value;
    bool m_done = false;
    std::optional<Value> m_value;
    std::exception_ptr m_error;
    std::list<std::shared_ptr<Completer<T>>> m_observers;
};

} // namespace palomet
