/*
 * Drives the ping cycle of a connection by hand on a test clock and checks when pings go out, when
 * the phone counts as not responding and what an answer or a failed send changes. The poll stays
 * pending, so a test signals a ping, finds it among the recorded requests, moves the clock and
 * either feeds an answer back or lets the wait run out. The helpers link these steps through a
 * request's index in sent, which also selects its send time.
 */
#include "RealtimeFixture.h"

#include "realtime/PingSchedule.h"

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;
using Kind = GMEvent::Kind;

namespace {

class LongPollPingerTest : public RealtimeFixture
{
protected:
    void SetUp() override
    {
        RealtimeFixture::SetUp();
        streamOnPoll = false; // the poll stays pending: pings are triggered by hand
        // Puts the no-data check far ahead. A cycle that ends past this deadline reports
        // noDataReceived and sends GET_UPDATES, which would upset the event and request counts of
        // the other tests.
        connection->setNextDataReceiveCheck(1e7);
        connection->connect();
        t0 = clock->now();
    }

    // Pings are picked out by the action inside each envelope, since sent also holds other
    // requests such as GET_UPDATES. The values are positions in sent, in send order, so the last
    // one is the newest ping.
    std::vector<std::size_t> pingIndexes() const
    {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const auto data = schema::decode<rpc::OutgoingRPCData>(
                QByteArray::fromStdString(envelopeOf(sent[i]).data().messagedata()));
            if (data.action() == rpc::NOTIFY_DITTO_ACTIVITY)
                out.push_back(i);
        }
        return out;
    }
    std::vector<long> pingSecondsSinceStart() const
    {
        std::vector<long> out;
        for (auto i : pingIndexes())
            out.push_back(std::chrono::duration_cast<std::chrono::seconds>(sentAt[i] - t0).count());
        return out;
    }
    void trigger() { connection->pingPulse()->signal(); }
    void answerPing(std::size_t sentIndex, const std::string &payload = "")
    {
        Outcome<void> outcome;
        start(connection->handleDataEvent(
                  incoming(requestIDOf(sent[sentIndex]), rpc::NOTIFY_DITTO_ACTIVITY, payload)),
              outcome);
        ASSERT_TRUE(pump([&] { return outcome.done; }));
        settle();
    }
    // A ping at once, answered: the phone is known to answer.
    void answeredPing()
    {
        // The count is taken first because earlier pings stay in sent. Call this at least 30 s
        // after the last ping, or the trigger sends nothing and the pump fails.
        const auto before = pingIndexes().size();
        trigger();
        ASSERT_TRUE(pump([&] { return pingIndexes().size() == before + 1; }));
        answerPing(pingIndexes().back());
    }

    Clock::TimePoint t0;
};

} // namespace

TEST_F(LongPollPingerTest, FirstPingUnansweredForSixtySecondsMeansNotResponding)
{
    trigger();
    ASSERT_TRUE(pump([&] { return pingIndexes().size() == 1; }));
    EXPECT_EQ(pingSecondsSinceStart(), (std::vector<long>{0}));
    const auto data = schema::decode<rpc::OutgoingRPCData>(
        QByteArray::fromStdString(envelopeOf(sent[0]).data().messagedata()));
    const auto request = client::NotifyDittoActivityRequest::default_instance().New();
    request->ParseFromString(auth->requestCrypto()
                                 .decrypt(QByteArray::fromStdString(data.encryptedprotodata()))
                                 .toStdString());
    EXPECT_TRUE(static_cast<client::NotifyDittoActivityRequest *>(request)->success());
    delete request;

    // No answer has come on this connection yet, so the very first timeout counts as an outage:
    // silent at 59 s, reported at 60 s.
    advance(59s);
    EXPECT_EQ(handler->count(Kind::phoneNotResponding), 0);
    advance(1s);
    EXPECT_EQ(handler->count(Kind::phoneNotResponding), 1);
    EXPECT_TRUE(connection->notRespondingSent());
    answerPing(pingIndexes()[0]);
    EXPECT_EQ(handler->kinds(),
              (std::vector<Kind>{Kind::phoneNotResponding, Kind::phoneRespondingAgain}));
}

TEST_F(LongPollPingerTest, NoPingWithinThirtySecondsOfTheLast)
{
    answeredPing();
    advance(20s);
    trigger();
    settle();
    EXPECT_EQ(pingIndexes().size(), 1u);
    advance(10s);
    trigger();
    ASSERT_TRUE(pump([&] { return pingIndexes().size() == 2; })) << "exactly 30 s passes";
    EXPECT_TRUE(handler->events.empty()) << "an answer without an outage reports nothing";
}

TEST_F(LongPollPingerTest, SilentPhoneRetriesWithDoublingLimitsAndBoundedLeftovers)
{
    answeredPing();
    advance(31s);
    // Times are measured from this cycle's first ping. The ping answered before it keeps the first
    // timeouts from counting as an outage.
    t0 = clock->now();
    trigger();
    ASSERT_TRUE(pump([&] { return pingIndexes().size() == 2; }));
    // Send times as the pinger records them, read after every timer.
    std::vector<long> times{0};
    // Steps from deadline to deadline instead of jumping over the span: lastPingTime holds just
    // the newest send, so a jump across two retries would show the second alone.
    const auto followTimers = [&](Clock::Duration span) {
        const auto target = clock->now() + span;
        auto last = connection->lastPingTime();
        while (auto next = clock->nextDeadline()) {
            if (*next > target)
                break;
            clock->advanceTo(*next);
            settle();
            if (connection->lastPingTime() != last) {
                last = connection->lastPingTime();
                times.push_back(
                    std::chrono::duration_cast<std::chrono::seconds>(last - t0).count());
            }
        }
        clock->advanceTo(target);
        settle();
    };
    followTimers(60s);
    EXPECT_EQ(handler->count(Kind::phoneNotResponding), 0) << "earlier answers: not yet an outage";
    // 60 + 959 = 1019 s, one second before the ping of 960 s times out; the next 61 s cross that
    // point.
    followTimers(959s);
    EXPECT_EQ(handler->count(Kind::phoneNotResponding), 0);
    followTimers(61s);
    EXPECT_EQ(handler->count(Kind::phoneNotResponding), 1)
        << "the ping re-sent at the 4th retry wait times out at 960 + 60 s";
    followTimers(20000s);
    // The times double from 120 to 7680, after which the gap stays at 3840 s: 7680 + 3840 = 11520.
    // The calls span 60 + 959 + 61 + 20000 = 21080 s, so a send at 23040 is not reached.
    EXPECT_EQ(times,
              (std::vector<long>{0, 120, 240, 480, 960, 1920, 3840, 7680, 11520, 15360, 19200}));

    // Days of silence cost a bounded number of waiters and timers.
    advanceByTimers(10 * 86400s);
    EXPECT_LE(session->waiterCount(), 1 + LongPollConnection::kMaxOutstandingRepings);
    EXPECT_LE(clock->pendingTimers(), 4 + LongPollConnection::kMaxOutstandingRepings);

    // Any answer ends the cycle and every wait of it.
    answerPing(pingIndexes().back());
    EXPECT_EQ(handler->count(Kind::phoneRespondingAgain), 1);
    settle();
    EXPECT_LE(clock->pendingTimers(), 1u) << "only the no-data check is left";
}

TEST_F(LongPollPingerTest, ShortCircuitTriggerGivesTheFirstPingTenSeconds)
{
    answeredPing();
    advance(31s);
    connection->pingShortCircuit()->signal();
    ASSERT_TRUE(pump([&] { return pingIndexes().size() == 2; }));
    // The phone has answered before, yet the outage is reported at the first timeout, 9 + 1 = 10
    // s, where a plain trigger would still be silent at 60 s.
    advance(9s);
    EXPECT_EQ(handler->count(Kind::phoneNotResponding), 0);
    advance(1s);
    EXPECT_EQ(handler->count(Kind::phoneNotResponding), 1);
}

TEST_F(LongPollPingerTest, SlowRequestSignalDuringARetryWaitReportsNotResponding)
{
    answeredPing();
    advance(31s);
    trigger();
    ASSERT_TRUE(pump([&] { return pingIndexes().size() == 2; }));
    connection->pingShortCircuit()->signal(); // lost: a first wait does not listen to it
    advance(60s);
    EXPECT_EQ(handler->count(Kind::phoneNotResponding), 0);
    // At 60 s the first wait ended without an event and the retry wait began. 5 s into it the
    // signal is heard and reports the outage at once, well before the retry at 120 s.
    advance(5s);
    connection->pingShortCircuit()->signal();
    settle();
    EXPECT_EQ(handler->count(Kind::phoneNotResponding), 1);
}

TEST_F(LongPollPingerTest, FailedPingsCountUpAndAnAnswerClearsThem)
{
    sendStatus = 500;
    for (int n = 1; n <= 2; ++n) {
        trigger();
        ASSERT_TRUE(pump([&] { return handler->count(Kind::pingFailed) == n; }));
        EXPECT_EQ(handler->events.back().get<GMEvent::PingFailed>()->count, n);
        advance(30s);
    }
    sendStatus = 200;
    answeredPing();
    EXPECT_EQ(handler->events.back().kind(), Kind::phoneRespondingAgain);
    EXPECT_EQ(connection->pingFails(), 0);
    advance(30s);
    sendStatus = 500;
    trigger();
    // The handler counts events over the whole test, so this is the third pingFailed, while the
    // number inside the event restarts at 1 after the answer.
    ASSERT_TRUE(pump([&] { return handler->count(Kind::pingFailed) == 3; }));
    EXPECT_EQ(handler->events.back().get<GMEvent::PingFailed>()->count, 1);
}

TEST_F(LongPollPingerTest, AnswerPayloadMustDecode)
{
    // An empty payload is a valid protobuf message with default fields. Three 0xff bytes are a
    // field tag that never ends, because the top bit of each announces another byte, so parsing
    // fails.
    struct Case
    {
        const char *name;
        std::string payload;
        bool failed;
    } cases[] = {{"empty payload", "", false}, {"not a message", "\xff\xff\xff", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        handler->events.clear();
        const auto before = pingIndexes().size();
        trigger();
        ASSERT_TRUE(pump([&] { return pingIndexes().size() == before + 1; }));
        answerPing(pingIndexes().back(), c.payload);
        settle();
        EXPECT_EQ(handler->count(Kind::pingFailed), c.failed ? 1 : 0);
        advance(30s);
    }
}

TEST_F(LongPollPingerTest, CycleEndChecksForMissingData)
{
    connection->disconnect();
    settle();
    connection->connect();
    // The deadline set in SetUp lies ahead: a quick cycle starts nothing.
    answeredPing();
    EXPECT_EQ(handler->count(Kind::noDataReceived), 0);

    // Past the deadline: one reaction, the deadline moves 10500 s ahead, GET_UPDATES is sent.
    clock->advance(seconds(1e7));
    settle();
    trigger();
    ASSERT_TRUE(pump([&] { return pingIndexes().size() == 2; }));
    answerPing(pingIndexes().back());
    ASSERT_TRUE(pump([&] { return handler->count(Kind::noDataReceived) == 1; }));
    EXPECT_EQ(connection->nextDataReceiveCheck(), clock->now() + 10500s);
    ASSERT_TRUE(pump([&] { return sent.size() == 3; }));
    const auto envelope = envelopeOf(sent.back());
    const auto data = schema::decode<rpc::OutgoingRPCData>(
        QByteArray::fromStdString(envelope.data().messagedata()));
    EXPECT_EQ(data.action(), rpc::GET_UPDATES);
    EXPECT_EQ(QString::fromStdString(data.requestid()), session->sessionID());
    EXPECT_EQ(envelope.ttl(), 0);

    // A cycle that lasts 301 s starts it even with the deadline ahead.
    advance(31s);
    trigger();
    ASSERT_TRUE(pump([&] { return pingIndexes().size() == 3; }));
    advanceByTimers(301s);
    answerPing(pingIndexes().back());
    ASSERT_TRUE(pump([&] { return handler->count(Kind::noDataReceived) == 2; }));
}

TEST_F(LongPollPingerTest, DisconnectDuringAWaitReportsNothing)
{
    trigger();
    ASSERT_TRUE(pump([&] { return pingIndexes().size() == 1; }));
    connection->disconnect();
    // With no answer before, an unbroken wait would report the outage at 60 s, so the empty event
    // list after 4000 s shows that disconnect ended it.
    advanceByTimers(4000s);
    EXPECT_TRUE(handler->events.empty());
    EXPECT_EQ(session->waiterCount(), 0u) << "the withdrawn ping leaves no waiter";
    EXPECT_EQ(clock->pendingTimers(), 0u);
}
