#pragma once

#include "GMEventHandler.h"

#include <functional>

namespace palomet {

// A GMEventHandler over an asynchronous closure. While one call awaits the closure another may
// begin, so the closure must cope with overlapping calls.
class ClosureEventHandler final : public GMEventHandler
{
public:
    using Handler = std::function<QCoro::Task<void>(GMEvent)>;

    explicit ClosureEventHandler(Handler handler);

    // Calls the closure and waits for it; a closure that throws is contained here.
    QCoro::Task<void> handleEvent(GMEvent event) override;

private:
    // Shared so that a call in flight keeps the closure alive when the handler goes away.
    std::shared_ptr<const Handler> m_handler;
};

} // namespace palomet
