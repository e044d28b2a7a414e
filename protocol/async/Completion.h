#pragma once

#include "Cancellation.h"
#include "EventLoop.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace palomet {

// A one-shot hand-over between the producer of a result (Completer) and the one coroutine that
// awaits it (Completion). The producer resolves or fails it once; later attempts are ignored, so
// races between an answer, a failure and a cancellation have exactly one winner. The waiter is
// woken from the event loop, never inline in resolve()/fail().
//
// A Completer that is destroyed while still pending fails its Completion with CancelledError:
// whoever owns pending waiters and goes away releases them instead of leaking them.

namespace detail {

struct Unit
{
};

template <typename T> struct CompletionState
{
    using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiter;

    bool finish()
    {
        done = true;
        if (waiter) {
            auto handle = std::exchange(waiter, {});
            postToEventLoop([handle]() { handle.resume(); });
        }
        return true;
    }
};

} // namespace detail

template <typename T> class Completion;

template <typename T> class Completer
{
public:
    Completer() = default;
    explicit Completer(std::shared_ptr<detail::CompletionState<T>> state)
        : m_state(std::move(state))
    {}
    Completer(Completer &&) noexcept = default;
    Completer &operator=(Completer &&other) noexcept
    {
        if (this != &other) {
            abandon();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Completer(const Completer &) = delete;
    Completer &operator=(const Completer &) = delete;
    ~Completer() { abandon(); }

    bool isPending() const { return m_state && !m_state->done; }

    template <typename U = T>
    requires(!std::is_void_v<U>) bool resolve(U value)
    {
        if (!isPending())
            return false;
        m_state->value.emplace(std::move(value));
        return m_state->finish();
    }

    template <typename U = T>
    requires std::is_void_v<U>
    bool resolve()
    {
        if (!isPending())
            return false;
        m_state->value.emplace();
        return m_state->finish();
    }

    bool fail(std::exception_ptr error)
    {
        if (!isPending())
            return false;
        m_state->error = std::move(error);
        return m_state->finish();
    }

    template <typename E> bool fail(E error)
    {
        return fail(std::make_exception_ptr(std::move(error)));
    }

private:
    void abandon()
    {
        if (isPending())
            fail(CancelledError());
        m_state.reset();
    }

    std::shared_ptr<detail::CompletionState<T>> m_state;
};

template <typename T> class Completion
{
public:
    Completion() = default;
    explicit Completion(std::shared_ptr<detail::CompletionState<T>> state)
        : m_state(std::move(state))
    {}

    bool isDone() const { return m_state && m_state->done; }

    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { m_state->waiter = handle; }
    T await_resume()
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_state->value);
    }

private:
    std::shared_ptr<detail::CompletionState<T>> m_state;
};

// A connected pair: resolve the Completer, await the Completion.
template <typename T> std::pair<Completer<T>, Completion<T>> makeCompletion()
{
    auto state = std::make_shared<detail::CompletionState<T>>();
    return {Completer<T>(state), Completion<T>(state)};
}

} // namespace palomet
