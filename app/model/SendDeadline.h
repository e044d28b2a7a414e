#pragma once

#include "async/Cancellation.h"
#include "async/Clock.h"

#include <memory>

namespace palomet {

// The time one send may take, from its start: the conversation's lookup and the phone's answer
// together. Every call of the send waits with token(), which is cancelled when the time is up;
// hasPassed() then tells that cancellation from one of the session's. Copies share the deadline;
// once the last copy is gone its timer is dropped.
class SendDeadline
{
public:
    SendDeadline(std::shared_ptr<Clock> clock, Clock::Duration limit);

    const CancellationToken &token() const;
    bool hasPassed() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace palomet
