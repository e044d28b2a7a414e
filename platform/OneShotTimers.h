#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace palomet {

// One-shot timers for the desktop services that wait (minutes, in places): the application hands
// in the timers of its clock, so that tests run those waits in virtual time; without, Qt's timers
// serve.
class OneShotTimers
{
public:
    using Id = quint64;

    virtual ~OneShotTimers() = default;

    // Calls `callback` once, from the event loop, after `delay`. Never returns 0.
    virtual Id start(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    // Drops a timer that has not fired; 0, unknown and fired ids are ignored.
    virtual void cancel(Id id) = 0;

    // Qt's timers, on the event loop of the thread that starts them.
    static std::shared_ptr<OneShotTimers> qt();
};

} // namespace palomet
