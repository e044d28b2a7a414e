#include "ClosureEventHandler.h"

#include "TransportLog.h"

namespace palomet {

ClosureEventHandler::ClosureEventHandler(Handler handler)
    : m_handler(std::make_shared<const Handler>(std::move(handler)))
{}

QCoro::Task<void> ClosureEventHandler::handleEvent(GMEvent event)
{
    const std::shared_ptr<const Handler> handler = m_handler;
    if (!handler || !*handler) {
        co_return;
    }
    const char *const name = event.name();
    try {
        co_await (*handler)(std::move(event));
    } catch (...) {
        // handleEvent does not fail; the raiser goes on with its next event.
        qCWarning(lcTransport) << "event handler failed on" << name;
    }
}

} // namespace palomet
