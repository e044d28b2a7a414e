#pragma once

#include "async/Cancellation.h"
#include "async/Completion.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <map>
#include <memory>

namespace palomet {

// Three small primitives through which one task wakes another without polling. A wait never
// fails: a cancelled waiter is woken normally and checks its own token; a primitive destroyed
// with waiters wakes them all. Waiters are woken from the event loop, never inside signal().
// Hold them through std::shared_ptr: a pending wait reaches its primitive only weakly.

namespace detail {

// Waiters by arrival number; shared by the three primitives.
class PulseWaiters
{
public:
    ~PulseWaiters() { wakeAll(); }

    std::uint64_t add(Completer<void> completer);
    // Wakes the oldest waiter; false when there is none.
    bool wakeOne();
    void wakeAll();
    // Wakes the waiter `id` if it is still there (a cancelled wait).
    void cancel(std::uint64_t id);
    std::size_t size() const { return m_waiters.size(); }

private:
    std::uint64_t m_nextId = 0;
    std::map<std::uint64_t, Completer<void>> m_waiters;
};

} // namespace detail

// A signal that is remembered until somebody waits for it. Any number of signals without a waiter
// leave one pending signal.
class BufferedPulse : public std::enable_shared_from_this<BufferedPulse>
{
public:
    static std::shared_ptr<BufferedPulse> create();

    // Wakes one waiter, or arms the pulse when nobody waits.
    void signal();
    // Returns at once when armed (disarming it), else when signalled or `token` is cancelled.
    QCoro::Task<> wait(CancellationToken token);

    bool isPending() const { return m_pending; }
    std::size_t waiterCount() const { return m_waiters.size(); }

private:
    BufferedPulse() = default;
    bool m_pending = false;
    detail::PulseWaiters m_waiters;
};

// A signal that wakes only a task waiting at that moment; with none it is lost.
class UnbufferedPulse : public std::enable_shared_from_this<UnbufferedPulse>
{
public:
    static std::shared_ptr<UnbufferedPulse> create();

    void signal();
    QCoro::Task<> wait(CancellationToken token);
    std::size_t waiterCount() const { return m_waiters.size(); }

private:
    UnbufferedPulse() = default;
    detail::PulseWaiters m_waiters;
};

// A one-shot latch: reset() releases every waiter, present and future.
class Resetter : public std::enable_shared_from_this<Resetter>
{
public:
    static std::shared_ptr<Resetter> create();

    void reset();
    QCoro::Task<> wait(CancellationToken token);
    bool isDone() const { return m_done; }
    std::size_t waiterCount() const { return m_waiters.size(); }

private:
    Resetter() = default;
    bool m_done = false;
    detail::PulseWaiters m_waiters;
};

} // namespace palomet
