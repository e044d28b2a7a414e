#pragma once

#include "async/Clock.h"
#include "async/Completion.h"
#include "transport/GMEvent.h"
#include "transport/GMEventHandler.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace palomet {

// One event as it travels to the model: the event and the generation of the client that raised
// it (0 when it came through the handler itself rather than a client's source).
struct PMEventEnvelope
{
    GMEvent event;
    std::uint64_t clientGeneration = 0;
};

// The stream between the protocol library and the model's event loop: events in arrival order,
// at most the newest `capacity` of them waiting. When it is full, a new event pushes out the
// oldest waiting one; every event dropped that way is counted and reported in the log.
class PMEventStream
{
public:
    static constexpr std::size_t defaultCapacity = 1024;

    // How long a producer waits for room while the consumer takes nothing at all. The consumer
    // may itself be waiting for an answer that comes behind the waiting producer (a request
    // answered on the same long poll); past this the stream counts as stalled, and producers go
    // on without waiting (pushing out the oldest events as yield() does) until the consumer
    // takes an event again.
    static constexpr Clock::Duration stallLimit = std::chrono::seconds(2);

    explicit PMEventStream(std::size_t capacity = defaultCapacity,
                           std::shared_ptr<Clock> clock = Clock::system());
    ~PMEventStream();
    PMEventStream(const PMEventStream &) = delete;
    PMEventStream &operator=(const PMEventStream &) = delete;

    // Adds an event; false when the stream has ended (the event is then dropped).
    bool yield(PMEventEnvelope envelope);
    // Adds an event once fewer than `capacity` wait: a producer that can pause (a client's long
    // poll, which then reads no further) is slowed down to the model's pace instead of losing
    // events (unless the stream is stalled, see stallLimit). False when the stream has ended.
    // Hold the stream while awaiting it.
    QCoro::Task<bool> put(PMEventEnvelope envelope);
    // Ends the stream: the consumer still gets what is buffered, then nullopt.
    void finish();
    bool isFinished() const { return m_finished; }

    // The next event, waiting for one; nullopt once the stream has ended and is drained. One
    // consumer at a time.
    QCoro::Task<std::optional<PMEventEnvelope>> next();

    std::size_t buffered() const { return m_buffer.size(); }
    std::uint64_t droppedCount() const { return m_dropped; }
    bool isStalled() const { return m_stalled; }

private:
    void watchForStall();
    void releaseRoomWaiters();

    std::size_t m_capacity;
    std::shared_ptr<Clock> m_clock;
    std::deque<PMEventEnvelope> m_buffer;
    bool m_finished = false;
    std::uint64_t m_dropped = 0;
    // Events dropped since the buffer was last drained, for one log line per overflow.
    std::uint64_t m_droppedInBurst = 0;
    std::optional<Completer<void>> m_waiter;
    // Producers waiting for room, oldest first.
    std::deque<Completer<void>> m_roomWaiters;
    // When the consumer last took an event: the stall watch measures from there.
    Clock::TimePoint m_lastTakenAt;
    bool m_stalled = false;
    std::optional<Clock::TimerId> m_stallWatch;
};

// The event handler of every client the application makes: it turns each event into an element
// of the current stream. The model makes exactly one and opens the stream once; the client gets
// a source of it tagged with the client's generation. Lives on the event-loop thread.
class PMEventStreamHandler final : public GMEventHandler,
                                   public std::enable_shared_from_this<PMEventStreamHandler>
{
public:
    PMEventStreamHandler() = default;
    // Ends the current stream: its loop drains what is buffered and ends.
    ~PMEventStreamHandler() override;

    // An event not tagged with a client (tests, tools).
    QCoro::Task<void> handleEvent(GMEvent event) override;
    void deliver(PMEventEnvelope envelope);
    // As deliver(), but waits while the stream is full (see PMEventStream::put).
    QCoro::Task<void> deliverWhenRoom(PMEventEnvelope envelope);

    // A handler for one client: its events carry `generation`, and its reports wait while the
    // stream is full. It keeps this handler alive.
    std::shared_ptr<GMEventHandler> sourceFor(std::uint64_t generation);

    // Makes a new stream and installs it at once (so no event can fall between the stream's
    // making and its installation); a stream installed before is finished.
    std::shared_ptr<PMEventStream> openStream(std::size_t capacity = PMEventStream::defaultCapacity,
                                              std::shared_ptr<Clock> clock = Clock::system());
    bool hasStream() const { return m_stream != nullptr; }

    // Events that arrived while no stream was installed.
    std::uint64_t droppedWithoutStream() const { return m_droppedWithoutStream; }

private:
    std::shared_ptr<PMEventStream> m_stream;
    std::uint64_t m_droppedWithoutStream = 0;
};

// The body of the model's event loop: takes each event from `stream` and awaits `dispatch` for
// it before taking the next, so events are handled strictly one after another in arrival order.
// Ends when the stream ends or `keepGoing` says no (the model is gone).
QCoro::Task<void> runEventLoop(std::shared_ptr<PMEventStream> stream,
                               std::function<QCoro::Task<void>(PMEventEnvelope)> dispatch,
                               std::function<bool()> keepGoing);

} // namespace palomet
