#include "PMEventStreamHandler.h"

#include "services/AppLog.h"

namespace palomet {

namespace {

// Forwards one client's events to the shared handler with the client's generation.
class TaggedSource final : public GMEventHandler
{
public:
    TaggedSource(std::shared_ptr<PMEventStreamHandler> handler, std::uint64_t generation)
        : m_handler(std::move(handler)), m_generation(generation)
    {}

    QCoro::Task<void> handleEvent(GMEvent event) override
    {
        m_handler->deliver(PMEventEnvelope{std::move(event), m_generation});
        co_return;
    }

private:
    std::shared_ptr<PMEventStreamHandler> m_handler;
    std::uint64_t m_generation;
};

} // namespace

// --- stream -------------------------------------------------------------------------------------

PMEventStream::PMEventStream(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

PMEventStream::~PMEventStream()
{
    // A waiting consumer is released (its Completer fails it) rather than left hanging.
    m_waiter.reset();
}

bool PMEventStream::yield(PMEventEnvelope envelope)
{
    if (m_finished)
        return false;
    if (m_buffer.size() >= m_capacity) {
        const char *lost = m_buffer.front().event.name();
        m_buffer.pop_front();
        ++m_dropped;
        if (m_droppedInBurst++ == 0) {
            logError(LogCategory::events,
                     QStringLiteral("Event buffer full, dropping the oldest events kind=") +
                         QLatin1String(lost));
        }
    }
    m_buffer.push_back(std::move(envelope));
    if (m_waiter) {
        auto waiter = std::move(*m_waiter);
        m_waiter.reset();
        waiter.resolve();
    }
    return true;
}

void PMEventStream::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_waiter) {
        auto waiter = std::move(*m_waiter);
        m_waiter.reset();
        waiter.resolve();
    }
}

QCoro::Task<std::optional<PMEventEnvelope>> PMEventStream::next()
{
    while (m_buffer.empty()) {
        if (m_finished)
            co_return std::nullopt;
        auto [completer, completion] = makeCompletion<void>();
        m_waiter.emplace(std::move(completer));
        // Fails with CancelledError when the stream goes away while waiting.
        co_await completion;
    }
    PMEventEnvelope envelope = std::move(m_buffer.front());
    m_buffer.pop_front();
    if (m_buffer.empty() && m_droppedInBurst > 0) {
        logError(LogCategory::events, QStringLiteral("Event buffer caught up dropped=") +
                                          QString::number(m_droppedInBurst) +
                                          QStringLiteral(" total=") + QString::number(m_dropped));
        m_droppedInBurst = 0;
    }
    co_return envelope;
}

// --- handler ------------------------------------------------------------------------------------

PMEventStreamHandler::~PMEventStreamHandler()
{
    if (m_stream)
        m_stream->finish();
}

QCoro::Task<void> PMEventStreamHandler::handleEvent(GMEvent event)
{
    deliver(PMEventEnvelope{std::move(event), 0});
    co_return;
}

void PMEventStreamHandler::deliver(PMEventEnvelope envelope)
{
    if (!m_stream || m_stream->isFinished()) {
        ++m_droppedWithoutStream;
        logError(LogCategory::events, QStringLiteral("Event dropped, no event loop kind=") +
                                          QLatin1String(envelope.event.name()));
        return;
    }
    m_stream->yield(std::move(envelope));
}

std::shared_ptr<GMEventHandler> PMEventStreamHandler::sourceFor(std::uint64_t generation)
{
    return std::make_shared<TaggedSource>(shared_from_this(), generation);
}

std::shared_ptr<PMEventStream> PMEventStreamHandler::openStream(std::size_t capacity)
{
    if (m_stream)
        m_stream->finish();
    m_stream = std::make_shared<PMEventStream>(capacity);
    return m_stream;
}

// --- loop ---------------------------------------------------------------------------------------

QCoro::Task<void> runEventLoop(std::shared_ptr<PMEventStream> stream,
                               std::function<QCoro::Task<void>(PMEventEnvelope)> dispatch,
                               std::function<bool()> keepGoing)
{
    for (;;) {
        std::optional<PMEventEnvelope> envelope;
        try {
            envelope = co_await stream->next();
        } catch (const CancelledError &) {
            co_return;
        }
        if (!envelope || !keepGoing())
            co_return;
        const char *kind = envelope->event.name();
        try {
            co_await dispatch(std::move(*envelope));
        } catch (const std::exception &error) {
            // The dispatch handles its own failures; one that slips through must not end the
            // loop, or no later event would ever reach the model.
            logError(LogCategory::events, QStringLiteral("Event dispatch failed kind=") +
                                              QLatin1String(kind) + QStringLiteral(": ") +
                                              QString::fromUtf8(error.what()));
        }
    }
}

} // namespace palomet
