#include "AppTestSupport.h"
#include "LogCapture.h"

#include "PMEventStreamHandler.h"

#include "async/Sleep.h"
#include "async/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

namespace palomet {
namespace {

using namespace std::chrono_literals;

// A recognisable event: a typing event whose conversation identifier is its number.
GMEvent numbered(int n)
{
    events::TypingData data;
    data.set_conversationid(std::to_string(n));
    return GMEvent::typing(data);
}

int numberOf(const PMEventEnvelope &envelope)
{
    return std::stoi(envelope.event.get<GMEvent::Typing>()->data.conversationid());
}

// Runs the loop over `stream`, recording each event's number; a dispatch waits `hold` of
// virtual time before it returns.
struct Loop
{
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::vector<int> seen;
    Clock::Duration hold{};
    bool ended = false;

    void run(std::shared_ptr<PMEventStream> stream)
    {
        auto body = [this](PMEventEnvelope envelope) -> QCoro::Task<void> {
            seen.push_back(numberOf(envelope));
            if (hold > Clock::Duration::zero())
                co_await sleepFor(clock, hold);
        };
        [](Loop *self, std::shared_ptr<PMEventStream> s,
           std::function<QCoro::Task<void>(PMEventEnvelope)> dispatch) -> QCoro::Task<> {
            co_await runEventLoop(std::move(s), std::move(dispatch), [] { return true; });
            self->ended = true;
        }(this, std::move(stream), body);
    }
};

TEST(PMEventPipeTest, AFullBufferKeepsTheNewestEventsInOrderAndCountsTheRest)
{
    test::LogCapture log;
    auto handler = std::make_shared<PMEventStreamHandler>();
    Loop loop;
    loop.hold = 1s;
    auto stream = handler->openStream();
    loop.run(stream);

    // Events that do not come through a client's source (which would wait for room).
    handler->handleEvent(numbered(0));
    test::settleEvents();
    for (int i = 1; i <= 1030; ++i)
        handler->handleEvent(numbered(i));
    test::settleEvents();
    ASSERT_EQ(loop.seen, std::vector<int>{0}) << "the loop is held in the first dispatch";
    EXPECT_EQ(stream->buffered(), 1024u);
    EXPECT_EQ(stream->droppedCount(), 6u);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Event buffer full")), 1)
        << "one line per overflow, not one per event";

    loop.hold = {};
    loop.clock->advance(1s);
    test::settleEvents();
    ASSERT_EQ(loop.seen.size(), 1025u);
    EXPECT_EQ(loop.seen[1], 7) << "events 1 to 6 were pushed out";
    EXPECT_EQ(loop.seen.back(), 1030);
    EXPECT_TRUE(std::is_sorted(loop.seen.begin(), loop.seen.end()));
    EXPECT_TRUE(log.contains(LogCategory::events, LogLevel::error,
                             QStringLiteral("Event buffer caught up dropped=6 total=6")))
        << log.dump().toStdString();
    stream->finish();
    test::settleEvents();
    EXPECT_TRUE(loop.ended);
}

// A client's long poll awaits each report: while the buffer is full it waits (and reads no
// further) instead of pushing events out, so a burst larger than the buffer loses nothing.
TEST(PMEventPipeTest, AClientsReportsWaitWhileTheBufferIsFullAndNoneIsLost)
{
    auto handler = std::make_shared<PMEventStreamHandler>();
    Loop loop;
    loop.hold = 1s;
    auto stream = handler->openStream(4, loop.clock);
    loop.run(stream);

    int reported = 0;
    [](std::shared_ptr<GMEventHandler> source, int *reported) -> QCoro::Task<> {
        for (int i = 0; i <= 20; ++i) {
            co_await source->handleEvent(numbered(i));
            ++*reported;
        }
    }(handler->sourceFor(7), &reported);
    test::settleEvents();
    ASSERT_EQ(loop.seen, std::vector<int>{0}) << "the loop is held in the first dispatch";
    EXPECT_EQ(stream->buffered(), 4u);
    EXPECT_EQ(reported, 5) << "the report after the four buffered ones waits";

    loop.hold = {};
    loop.clock->advance(1s);
    test::settleEvents();
    EXPECT_EQ(reported, 21);
    std::vector<int> all(21);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(loop.seen, all) << "every event once, in the order reported";
    EXPECT_EQ(stream->droppedCount(), 0u);
    stream->finish();
    test::settleEvents();
    EXPECT_TRUE(loop.ended);
}

// The dispatch of the first event waits for something that only comes after the eleventh report
// (an answer on the same long poll as the events): the waiting reports must not hold it forever.
TEST(PMEventPipeTest, AConsumerThatWaitsBehindTheReportsIsNotDeadlocked)
{
    test::LogCapture log;
    auto clock = std::make_shared<VirtualClock>();
    auto handler = std::make_shared<PMEventStreamHandler>();
    auto stream = handler->openStream(4, clock);
    auto [answerCompleter, answerCompletion] = makeCompletion<void>();
    Completion<void> answer = std::move(answerCompletion);
    std::vector<int> seen;
    runEventLoop(
        stream,
        [&](PMEventEnvelope envelope) -> QCoro::Task<void> {
            seen.push_back(numberOf(envelope));
            if (seen.size() == 1)
                co_await answer;
        },
        [] { return true; });

    int reported = 0;
    [](std::shared_ptr<GMEventHandler> source, int *reported,
       Completer<void> *answer) -> QCoro::Task<> {
        for (int i = 0; i <= 20; ++i) {
            // As a long poll reads: one report per turn of the event loop.
            auto [turn, turnDone] = makeCompletion<void>();
            auto shared = std::make_shared<Completer<void>>(std::move(turn));
            postToEventLoop([shared]() { shared->resolve(); });
            co_await turnDone;
            co_await source->handleEvent(numbered(i));
            ++*reported;
            if (i == 10)
                answer->resolve();
        }
    }(handler->sourceFor(7), &reported, &answerCompleter);
    test::settleEvents();
    EXPECT_EQ(reported, 5);
    clock->advance(PMEventStream::stallLimit - 1ms);
    test::settleEvents();
    EXPECT_EQ(reported, 5) << "a consumer that is only slow is waited for";
    EXPECT_FALSE(stream->isStalled());

    clock->advance(1ms);
    test::settleEvents();
    EXPECT_EQ(reported, 21);
    // Past the stall the oldest waiting ones were pushed out while the consumer still waited;
    // once it moved again the reports waited for room: what is left arrives whole and in order.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), 0);
    std::vector<int> rest(seen.begin() + 1, seen.end());
    std::vector<int> unbroken(rest.size());
    std::iota(unbroken.begin(), unbroken.end(), rest.front());
    EXPECT_EQ(rest, unbroken);
    EXPECT_EQ(rest.back(), 20);
    EXPECT_LE(rest.front(), 8) << "only reports made while the consumer waited are pushed out";
    EXPECT_EQ(stream->droppedCount(), std::uint64_t(rest.front() - 1));
    EXPECT_FALSE(stream->isStalled());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Event loop stalled")), 1);
    stream->finish();
    test::settleEvents();
}

// A long burst is applied in slices: the event loop gets turns (to draw, to take input) between
// them instead of only after the last event.
TEST(PMEventPipeTest, ALongBurstLeavesTheEventLoopTurnsInBetween)
{
    auto handler = std::make_shared<PMEventStreamHandler>();
    auto stream = handler->openStream();
    std::vector<QString> trace;
    runEventLoop(
        stream,
        [&](PMEventEnvelope envelope) -> QCoro::Task<void> {
            trace.push_back(QString::number(numberOf(envelope)));
            // Longer than one slice: the loop must give the event loop a turn after it.
            std::this_thread::sleep_for(10ms);
            co_return;
        },
        [] { return true; });
    for (int i = 1; i <= 3; ++i)
        handler->handleEvent(numbered(i));
    postToEventLoop([&]() { trace.push_back(QStringLiteral("turn")); });
    test::settleEvents();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace.front(), QStringLiteral("1"));
    EXPECT_NE(trace.back(), QStringLiteral("turn")) << "the turn waited for the whole burst";
    stream->finish();
    test::settleEvents();
}

TEST(PMEventPipeTest, EventsBeforeTheStreamAreCountedAndLaterOnesArriveOnceInOrder)
{
    test::LogCapture log;
    auto handler = std::make_shared<PMEventStreamHandler>();
    handler->handleEvent(numbered(1));
    EXPECT_EQ(handler->droppedWithoutStream(), 1u);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Event dropped, no event loop kind=typing")), 1);

    Loop loop;
    loop.run(handler->openStream());
    for (int i = 2; i <= 5; ++i)
        handler->handleEvent(numbered(i));
    test::settleEvents();
    EXPECT_EQ(loop.seen, (std::vector<int>{2, 3, 4, 5}));
    handler.reset();
    test::settleEvents();
    EXPECT_TRUE(loop.ended) << "the handler's end ends its stream";
}

TEST(PMEventPipeTest, ADispatchThatWaitsHoldsTheLaterEvents)
{
    auto handler = std::make_shared<PMEventStreamHandler>();
    Loop loop;
    loop.hold = 5s;
    loop.run(handler->openStream());
    handler->handleEvent(numbered(1));
    handler->handleEvent(numbered(2));
    test::settleEvents();
    EXPECT_EQ(loop.seen, std::vector<int>{1});
    loop.clock->advance(4999ms);
    test::settleEvents();
    EXPECT_EQ(loop.seen, std::vector<int>{1});
    loop.clock->advance(1ms);
    test::settleEvents();
    EXPECT_EQ(loop.seen, (std::vector<int>{1, 2}));
    loop.clock->advance(5s);
    handler.reset();
    test::settleEvents();
}

TEST(PMEventPipeTest, ASecondStreamEndsTheFirstAfterItsBufferedEvents)
{
    auto handler = std::make_shared<PMEventStreamHandler>();
    Loop first;
    first.hold = 1s;
    first.run(handler->openStream());
    handler->handleEvent(numbered(1));
    handler->handleEvent(numbered(2));
    test::settleEvents();

    Loop second;
    second.run(handler->openStream());
    handler->handleEvent(numbered(3));
    first.hold = {};
    first.clock->advance(1s);
    test::settleEvents();
    EXPECT_EQ(first.seen, (std::vector<int>{1, 2}));
    EXPECT_TRUE(first.ended);
    EXPECT_EQ(second.seen, std::vector<int>{3});
    EXPECT_FALSE(second.ended);
    handler.reset();
    test::settleEvents();
    EXPECT_TRUE(second.ended);
}

TEST(PMEventPipeTest, AFailingDispatchDoesNotEndTheLoop)
{
    test::LogCapture log;
    auto handler = std::make_shared<PMEventStreamHandler>();
    std::vector<int> seen;
    auto stream = handler->openStream();
    runEventLoop(
        stream,
        [&](PMEventEnvelope envelope) -> QCoro::Task<void> {
            seen.push_back(numberOf(envelope));
            if (seen.size() == 1)
                throw std::runtime_error("boom");
            co_return;
        },
        [] { return true; });
    handler->handleEvent(numbered(1));
    handler->handleEvent(numbered(2));
    test::settleEvents();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_TRUE(log.contains(LogCategory::events, LogLevel::error,
                             QStringLiteral("Event dispatch failed kind=typing: boom")));
    stream->finish();
    test::settleEvents();
}

} // namespace
} // namespace palomet
