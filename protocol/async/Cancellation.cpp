/*
 * Implements cooperative cancellation on a reference-counted state, a flag plus callbacks keyed by
 * id, which copies of a token share. Registrations and parent-child links hold that state weakly,
 * so a child does not keep its parent alive, nor a parent its child. Nothing here locks, so a
 * token and its registrations belong on one thread.
 */
#include "Cancellation.h"

#include <utility>
#include <vector>

namespace palomet {

struct CancellationToken::State
{
    bool cancelled = false;
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    // A child keeps its registration on the parent; it goes when the child state goes.
    CancellationRegistration parentRegistration;
};

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}

void CancellationToken::cancel()
{
    if (m_state->cancelled)
        return;
    // Set before the callbacks run, so a nested cancel() returns at once and a nested onCancel()
    // runs its callback immediately.
    m_state->cancelled = true;
    // Keep the state alive while callbacks run: one of them may drop the last other reference.
    auto keep = m_state;
    // With the map moved out, callbacks can reset registrations without disturbing this loop; ids
    // ascend, so they run in registration order.
    auto callbacks = std::move(keep->callbacks);
    keep->callbacks.clear();
    for (auto &[id, callback] : callbacks)
        callback();
}

bool CancellationToken::isCancelled() const
{
    return m_state->cancelled;
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    if (m_state->cancelled) {
        callback();
        return {};
    }
    const auto id = ++m_state->nextId;
    m_state->callbacks.emplace(id, std::move(callback));
    return CancellationRegistration(m_state, id);
}

CancellationToken CancellationToken::child() const
{
    CancellationToken token;
    // A strong pointer here would keep each child alive until the parent is cancelled or gone. If
    // the parent is already cancelled, onCancel() runs the lambda inline and the child is returned
    // cancelled.
    std::weak_ptr<State> weakChild = token.m_state;
    token.m_state->parentRegistration = onCancel([weakChild]() {
        if (auto child = weakChild.lock())
            CancellationToken(child).cancel();
    });
    return token;
}

void CancellationToken::throwIfCancelled() const
{
    if (m_state->cancelled)
        throw CancelledError();
}

bool isCancellation(std::exception_ptr failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

CancellationRegistration::CancellationRegistration(CancellationRegistration &&other) noexcept
    : m_state(std::move(other.m_state)), m_id(std::exchange(other.m_id, 0))
{}

CancellationRegistration &
CancellationRegistration::operator=(CancellationRegistration &&other) noexcept
{
    if (this != &other) {
        // Drops the callback held so far before taking over the other one.
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

void CancellationRegistration::reset()
{
    if (auto state = m_state.lock())
        state->callbacks.erase(m_id);
    m_state.reset();
    m_id = 0;
}

} // namespace palomet
