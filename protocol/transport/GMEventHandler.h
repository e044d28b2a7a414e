#pragma once

#include "GMEvent.h"

#include <qcoro/qcorotask.h>

namespace palomet {

// Receives every event of the protocol library. Raisers await each call before raising the
// next event, so events arrive one at a time in the order raised. Owners hold a handler through
// std::shared_ptr; the realtime channel keeps only a std::weak_ptr and raises nothing once the
// handler is gone.
class GMEventHandler
{
public:
    virtual ~GMEventHandler() = default;
    // Must not throw.
    virtual QCoro::Task<void> handleEvent(GMEvent event) = 0;
};

} // namespace palomet
