#pragma once

#include "Cancellation.h"
#include "Clock.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace palomet {

// Sleeps on `clock` for `duration`. Returns true when the time has passed and false when `token`
// was cancelled first (also when it already was); never throws. A duration of zero or less returns
// true at once.
QCoro::Task<bool> sleepFor(std::shared_ptr<Clock> clock, Clock::Duration duration,
                           CancellationToken token = CancellationToken());

// Sleeps until `deadline` of `clock`; otherwise as sleepFor.
QCoro::Task<bool> sleepUntil(std::shared_ptr<Clock> clock, Clock::TimePoint deadline,
                             CancellationToken token = CancellationToken());

} // namespace palomet
