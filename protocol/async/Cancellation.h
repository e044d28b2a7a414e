#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

namespace palomet {

// Thrown (or delivered to a waiter) when the operation it ends was cancelled: the task waiting
// was cancelled, or the owner of the wait stopped or went away.
class CancelledError : public std::runtime_error
{
public:
    CancelledError() : std::runtime_error("Operation cancelled") {}
};

class CancellationRegistration;

// A small cooperative cancellation token: a shared flag plus callbacks. Copies share the state;
// cancel() on any copy cancels all. Callbacks run synchronously inside cancel(), once; they should
// only record the fact or resolve a Completion (which wakes its waiter later, from the loop).
class CancellationToken
{
public:
    CancellationToken();

    void cancel();
    bool isCancelled() const;

    // Registers `callback` for cancellation; when the token is already cancelled it runs at once.
    // The callback is dropped when the returned registration is destroyed.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

    // A new token that is cancelled when this one is (and may be cancelled on its own).
    CancellationToken child() const;

    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

private:
    struct State;
    explicit CancellationToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
    friend class CancellationRegistration;
};

// Keeps a cancellation callback registered for its lifetime.
class CancellationRegistration
{
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration &&other) noexcept;
    CancellationRegistration &operator=(CancellationRegistration &&other) noexcept;
    CancellationRegistration(const CancellationRegistration &) = delete;
    CancellationRegistration &operator=(const CancellationRegistration &) = delete;
    ~CancellationRegistration();

    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::weak_ptr<CancellationToken::State> state, std::uint64_t id)
        : m_state(std::move(state)), m_id(id)
    {}
    std::weak_ptr<CancellationToken::State> m_state;
    std::uint64_t m_id = 0;
};

// A token cancelled when either of two is (a wait that ends with its own bound or with its
// owner), for as long as this lives.
struct EitherCancelled
{
    EitherCancelled(const CancellationToken &first, const CancellationToken &second)
        : token(first.child()),
          forwarding(second.onCancel([target = token]() mutable { target.cancel(); }))
    {}

    CancellationToken token;
    CancellationRegistration forwarding;
};

// Whether `failure` is a CancelledError.
bool isCancellation(std::exception_ptr failure);

} // namespace palomet
