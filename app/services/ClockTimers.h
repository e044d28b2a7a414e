#pragma once

#include "OneShotTimers.h"

#include "async/Clock.h"

#include <memory>

namespace palomet {

// The desktop services' one-shot timers on the application's clock (virtual time in tests).
std::shared_ptr<OneShotTimers> clockTimers(std::shared_ptr<Clock> clock);

} // namespace palomet
