#pragma once

#include "async/Clock.h"

#include <algorithm>
#include <cstdint>

namespace palomet {

// Pause of the long poll after `failures` consecutive failed polls (this one included):
// min(5 x (failures + 1), 60) seconds, so 10 s after the first failure, then 15, 20 ... 60 s.
inline Clock::Duration reconnectBackoff(std::int64_t failures)
{
    const std::int64_t capped = std::clamp<std::int64_t>(failures, 0, 11);
    return std::chrono::seconds(std::min<std::int64_t>(5 * (capped + 1), 60));
}

} // namespace palomet
