// The event pipe's model side: opening the stream, the event loop and the dispatch of each
// protocol event.
#include "PMAppModel.h"

#include "async/Spawn.h"

namespace palomet {

void PMAppModel::openEventPipe()
{
    m_eventStream = m_eventHandler->openStream();
    m_eventLoopStarted = true;
    QPointer<PMAppModel> alive(this);
    detach(runEventLoop(
               m_eventStream,
               [alive](PMEventEnvelope envelope) -> QCoro::Task<void> {
                   if (alive)
                       co_await alive->handleEvent(std::move(envelope.event),
                                                   envelope.clientGeneration);
               },
               [alive]() { return !alive.isNull(); }),
           "event loop");
}

QCoro::Task<void> PMAppModel::handleEvent(GMEvent event, std::uint64_t clientGeneration)
{
    Q_EMIT eventDispatched(int(event.kind()), clientGeneration);
    co_return;
}

} // namespace palomet
