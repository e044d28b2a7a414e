#include "PMEventStreamHandler.h"

#include "async/EventLoop.h"
#include "services/AppLog.h"

#include <QElapsedTimer>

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
        // Made outside the co_await: GCC destroys a temporary made inside it twice.
        PMEventEnvelope envelope{std::move(event), m_generation};
        QCoro::Task<void> delivery = m_handler->deliverWhenRoom(std::move(envelope));
        co_await std::move(delivery);
    }

private:
    std::shared_ptr<PMEventStreamHandler> m_handler;
    std::uint64_t m_generation;
};

} // namespace

// --- stream -------------------------------------------------------------------------------------

PMEventStream::PMEventStream(std::size_t capacity, std::shared_ptr<Clock> clock)
    : m_capacity(capacity == 0 ? 1 : capacity), m_clock(std::move(clock)),
      m_lastTakenAt(m_clock->now())
{}

PMEventStream::~PMEventStream()
{
    if (m_stallWatch)
        m_clock->cancel(*m_stallWatch);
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

QCoro::Task<bool> PMEventStream::put(PMEventEnvelope envelope)
{
    while (!m_finished && !m_stalled && m_buffer.size() >= m_capacity) {
        auto [completer, completion] = makeCompletion<void>();
        m_roomWaiters.push_back(std::move(completer));
        watchForStall();
        co_await completion;
    }
    co_return yield(std::move(envelope));
}

void PMEventStream::watchForStall()
{
    if (m_stallWatch)
        return;
    m_stallWatch = m_clock->schedule(m_lastTakenAt + stallLimit, [this]() {
        m_stallWatch.reset();
        if (m_roomWaiters.empty())
            return;
        if (m_clock->now() < m_lastTakenAt + stallLimit) {
            watchForStall();
            return;
        }
        m_stalled = true;
        logError(LogCategory::events,
                 QStringLiteral("Event loop stalled; reports go on without waiting for room"));
        releaseRoomWaiters();
    });
}

void PMEventStream::releaseRoomWaiters()
{
    while (!m_roomWaiters.empty()) {
        m_roomWaiters.front().resolve();
        m_roomWaiters.pop_front();
    }
}

void PMEventStream::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    releaseRoomWaiters();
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
    m_lastTakenAt = m_clock->now();
    m_stalled = false;
    if (!m_roomWaiters.empty()) {
        m_roomWaiters.front().resolve();
        m_roomWaiters.pop_front();
    }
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

QCoro::Task<void> PMEventStreamHandler::deliverWhenRoom(PMEventEnvelope envelope)
{
    const std::shared_ptr<PMEventStream> stream = m_stream;
    if (!stream || stream->isFinished()) {
        deliver(std::move(envelope));
        co_return;
    }
    try {
        QCoro::Task<bool> putting = stream->put(std::move(envelope));
        co_await std::move(putting);
    } catch (const CancelledError &) {
        // The stream went away while the report waited: the session it belonged to is over.
    }
}

std::shared_ptr<GMEventHandler> PMEventStreamHandler::sourceFor(std::uint64_t generation)
{
    return std::make_shared<TaggedSource>(shared_from_this(), generation);
}

std::shared_ptr<PMEventStream> PMEventStreamHandler::openStream(std::size_t capacity,
                                                                std::shared_ptr<Clock> clock)
{
    if (m_stream)
        m_stream->finish();
    m_stream = std::make_shared<PMEventStream>(capacity, std::move(clock));
    return m_stream;
}

// --- loop ---------------------------------------------------------------------------------------

namespace {

// Events are applied for at most this long in one turn of the event loop. Then the loop lets the
// window draw and take input before it goes on, so that a burst of thousands of events lands in
// batches, one per frame, instead of freezing the window until the last one.
constexpr qint64 eventBatchMilliseconds = 8;

// Resumes the caller in a later turn of the event loop.
QCoro::Task<void> nextEventLoopTurn()
{
    auto [completer, completion] = makeCompletion<void>();
    auto shared = std::make_shared<Completer<void>>(std::move(completer));
    postToEventLoop([shared]() { shared->resolve(); });
    co_await completion;
}

} // namespace

QCoro::Task<void> runEventLoop(std::shared_ptr<PMEventStream> stream,
                               std::function<QCoro::Task<void>(PMEventEnvelope)> dispatch,
                               std::function<bool()> keepGoing)
{
    QElapsedTimer batch;
    batch.start();
    for (;;) {
        if (batch.elapsed() >= eventBatchMilliseconds) {
            try {
                co_await nextEventLoopTurn();
            } catch (const CancelledError &) {
                co_return;
            }
            batch.restart();
        }
        std::optional<PMEventEnvelope> envelope;
        // Waiting for an event ends the batch: what comes after it runs in a turn of its own.
        const bool waits = stream->buffered() == 0;
        try {
            envelope = co_await stream->next();
        } catch (const CancelledError &) {
            co_return;
        }
        if (waits)
            batch.restart();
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
