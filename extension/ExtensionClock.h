#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace palomet::extension {

// Time for the wake-up fetch: the wall clock of the authorization stamp and the one-shot timers
// of its pause and time limits. Tests drive it by hand; the program uses system().
class ExtensionClock
{
public:
    // A pending timer; destroying it cancels the callback.
    class Timer
    {
    public:
        virtual ~Timer() = default;
    };

    virtual ~ExtensionClock() = default;

    virtual QDateTime wallNow() const = 0;
    // Calls `callback` once, from the event loop, after `delay`. The callback may destroy the
    // Timer it belongs to.
    virtual std::unique_ptr<Timer> start(std::chrono::milliseconds delay,
                                         std::function<void()> callback) = 0;

    // Qt's timers and the system clock.
    static std::shared_ptr<ExtensionClock> system();
};

} // namespace palomet::extension
