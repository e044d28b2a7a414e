/*
 * Suspends tasks as numbered completers and resumes them when a primitive is signalled, reset or
 * destroyed, or when their token is cancelled. Each wait() returns at once from stored state or
 * goes through waitOn(), which registers a completer and suspends on it. The primitives differ in
 * what they remember when nobody waits: one pending signal, nothing, or a permanent done flag.
 */
#include "Pulses.h"

namespace palomet {

namespace detail {

std::uint64_t PulseWaiters::add(Completer<void> completer)
{
    const auto id = ++m_nextId;
    m_waiters.emplace(id, std::move(completer));
    return id;
}

bool PulseWaiters::wakeOne()
{
    if (m_waiters.empty())
        return false;
    // Ids only grow, so the first key is the oldest waiter: with 1, 2 and 3 stored and 1
    // cancelled, the next call wakes 2.
    auto node = m_waiters.extract(m_waiters.begin());
    node.mapped().resolve();
    return true;
}

void PulseWaiters::wakeAll()
{
    // The member map is emptied before the first resolve, so a waiter added during the loop is
    // left for a later wake.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto &[id, completer] : waiters)
        completer.resolve();
}

void PulseWaiters::cancel(std::uint64_t id)
{
    // A waiter already woken has left the map, so a late cancellation does nothing.
    auto node = m_waiters.extract(id);
    if (!node.empty())
        node.mapped().resolve();
}

// The common wait: store a waiter, let cancellation wake it through a weak reference, and never
// fail (a primitive that is gone has woken its waiters).
template <typename Owner>
QCoro::Task<> waitOn(std::shared_ptr<Owner> owner, PulseWaiters &waiters, CancellationToken token)
{
    auto [completer, completion] = makeCompletion<void>();
    const auto id = waiters.add(std::move(completer));
    std::weak_ptr<Owner> weakOwner = owner;
    // The reference points into the owner, so the lambda may use it only while the lock holds.
    auto registration = token.onCancel([weakOwner, &waiters, id]() {
        if (auto alive = weakOwner.lock())
            waiters.cancel(id);
    });
    owner.reset(); // a suspended wait must not keep its primitive alive
    try {
        co_await completion;
    } catch (const CancelledError &) {
        // The primitive went away; a wait still ends normally.
    }
}

} // namespace detail

std::shared_ptr<BufferedPulse> BufferedPulse::create()
{
    return std::shared_ptr<BufferedPulse>(new BufferedPulse());
}

void BufferedPulse::signal()
{
    if (!m_waiters.wakeOne())
        m_pending = true;
}

QCoro::Task<> BufferedPulse::wait(CancellationToken token)
{
    if (m_pending) {
        m_pending = false;
        return []() -> QCoro::Task<> { co_return; }();
    }
    return detail::waitOn(shared_from_this(), m_waiters, std::move(token));
}

std::shared_ptr<UnbufferedPulse> UnbufferedPulse::create()
{
    return std::shared_ptr<UnbufferedPulse>(new UnbufferedPulse());
}

void UnbufferedPulse::signal()
{
    m_waiters.wakeOne();
}

QCoro::Task<> UnbufferedPulse::wait(CancellationToken token)
{
    return detail::waitOn(shared_from_this(), m_waiters, std::move(token));
}

std::shared_ptr<Resetter> Resetter::create()
{
    return std::shared_ptr<Resetter>(new Resetter());
}

void Resetter::reset()
{
    if (m_done)
        return;
    // Set before waking, so a wait() begun from here on returns at once instead of storing a
    // waiter that no later reset() would wake.
    m_done = true;
    m_waiters.wakeAll();
}

QCoro::Task<> Resetter::wait(CancellationToken token)
{
    if (m_done)
        return []() -> QCoro::Task<> { co_return; }();
    return detail::waitOn(shared_from_this(), m_waiters, std::move(token));
}

} // namespace palomet
