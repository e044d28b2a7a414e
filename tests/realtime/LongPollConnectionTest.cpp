/*
 * These tests drive a long-poll connection through whole request cycles: connecting, streaming,
 * failing, backing off and refreshing the token. The fixture collects the polls that arrive, and a
 * test answers the newest one by hand, whole or chunk by chunk, then checks the recorded events,
 * the queued acknowledgements and whether another poll came. Time stands on a test clock, so a
 * wait passes when a test advances it, while pump and settle let pending work run. Switches such
 * as streamOnPoll, refreshBody and refreshStatus have to be set before the request they are to
 * affect.
 */
#include "RealtimeFixture.h"

#include "transport/GMHTTPError.h"

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;
using Kind = GMEvent::Kind;

namespace {

class LongPollConnectionTest : public RealtimeFixture
{
protected:
    // The pointer is to the newest exchange, so it changes once another poll arrives. It is null
    // before the first one.
    HttpExchange *lastPoll() { return polls.empty() ? nullptr : polls.back().data(); }
    // The number is a total since the list was last cleared, not a number of further polls. More
    // polls than n also pass, so a test that must rule out an extra poll compares the size itself.
    bool waitForPolls(std::size_t n)
    {
        return pump([&] { return polls.size() >= n; });
    }
};

// The event carries its error as an exception pointer, so the type can be learned only by
// rethrowing it. An event of another kind, an HTTP error of another kind or a different exception
// gives false.
bool isInvalidResponse(const GMEvent &event)
{
    const auto *error = event.get<GMEvent::ListenTemporaryError>();
    if (!error)
        return false;
    try {
        std::rethrow_exception(error->error);
    } catch (const GMHTTPError &e) {
        return e.kind() == GMHTTPError::Kind::invalidResponse;
    } catch (...) {
        return false;
    }
}

} // namespace

TEST_F(LongPollConnectionTest, NewConnectionAndRepeatedConnects)
{
    EXPECT_FALSE(connection->isConnected());
    // 36 characters is the length of a UUID written with its hyphens and without braces.
    EXPECT_EQ(connection->listenRequestID().size(), 36);
    EXPECT_EQ(connection->listenRequestID(), connection->listenRequestID().toLower());
    for (const auto &slot : connection->recentUpdates().items())
        EXPECT_TRUE(slot.id.empty());

    connection->connect();
    const QString first = connection->listenRequestID();
    int calls = 0;
    // This connect comes while the first is still in force, so neither its callback nor a new
    // request identifier may take effect.
    connection->connect([&calls]() -> QCoro::Task<> {
        ++calls;
        co_return;
    });
    EXPECT_EQ(connection->listenRequestID(), first) << "a second connect changes nothing";
    ASSERT_TRUE(waitForPolls(1));
    // A callback that had wrongly been kept could still be waiting to run; settling first gives it
    // the chance to be counted.
    settle();
    EXPECT_EQ(calls, 0) << "the second connect's callback was dropped";
    auto request = PBLite::decode<client::ReceiveMessagesRequest>(polls[0]->request().body);
    EXPECT_EQ(request.auth().requestid(), first.toStdString());
    EXPECT_EQ(request.auth().tachyonauthtoken(), "token-1");
    EXPECT_TRUE(request.unknown().has_unknown());

    // After a disconnect, connect starts afresh: there is a new request identifier, and the mark
    // that a stream was once open is cleared before the new poll is answered.
    connection->disconnect();
    connection->connect();
    EXPECT_NE(connection->listenRequestID(), first);
    EXPECT_FALSE(connection->didOpenStreamOnce());
    ASSERT_TRUE(waitForPolls(2));
}

// Waiters with a time limit and without one are released by the same event, the accepted response
// head. A body that turns out to be invalid afterwards is a listen error and does not reach them.
TEST_F(LongPollConnectionTest, FirstAcceptedResponseReleasesEveryWaiterBeforeTheBody)
{
    // The fixture must not open the stream by itself here, or the waiters would be released before
    // they could be counted.
    streamOnPoll = false;
    int callbacks = 0;
    connection->connect([&callbacks]() -> QCoro::Task<> {
        ++callbacks;
        co_return;
    });
    Outcome<void> a, b, unlimited;
    start(connection->waitForFirstConnect(15), a);
    start(connection->waitForFirstConnect(15), b);
    start(connection->waitForFirstConnect(0), unlimited);
    ASSERT_TRUE(waitForPolls(1));
    EXPECT_EQ(connection->firstConnectWaiterCount(), 3u);
    lastPoll()->beginStream(200); // head only, then an invalid body
    ASSERT_TRUE(pump([&] { return a.done && b.done && unlimited.done; }));
    EXPECT_FALSE(a.error || b.error || unlimited.error);
    // The text does not begin with the expected array, so the already accepted response now fails
    // as an invalid one.
    lastPoll()->sendChunk("x!");
    lastPoll()->endStream();
    ASSERT_TRUE(pump([&] { return handler->count(Kind::listenTemporaryError) == 1; }));
    EXPECT_TRUE(isInvalidResponse(handler->events.back()));
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(connection->firstConnectWaiterCount(), 0u);

    Outcome<void> late;
    // Nothing is pumped between the start and the check: the wait has to finish without
    // suspending, although the last stream has just failed.
    start(connection->waitForFirstConnect(15), late);
    EXPECT_TRUE(late.done) << "open stays open while the loop backs off";
}

// The three ways a wait can fail are told apart here: its own limit gives a timeout error, while a
// disconnect and the destruction of the connection both give a cancellation.
TEST_F(LongPollConnectionTest, FirstConnectTimesOutDisconnectCancelsDestructionFails)
{
    streamOnPoll = false;
    connection->connect();
    Outcome<void> timed, unlimited;
    start(connection->waitForFirstConnect(15), timed);
    start(connection->waitForFirstConnect(0), unlimited);
    ASSERT_TRUE(waitForPolls(1));
    // The limit is 15 seconds, so the wait is still pending at 14 and fails with the next second.
    advance(14s);
    EXPECT_FALSE(timed.done);
    advance(1s);
    ASSERT_TRUE(timed.done);
    try {
        std::rethrow_exception(timed.error);
    } catch (const LongPollConnection::LongPollConnectionError &error) {
        EXPECT_EQ(error.kind(),
                  LongPollConnection::LongPollConnectionError::Kind::firstConnectTimeout);
        EXPECT_STREQ(error.what(), "Timed out waiting for long poll to connect");
    } catch (...) {
        ADD_FAILURE() << "wrong error";
    }
    // A limit of 0 means no limit: this wait outlives the 15 seconds and ends only with the
    // disconnect.
    EXPECT_FALSE(unlimited.done);
    connection->disconnect();
    settle();
    EXPECT_TRUE(failedWith<CancelledError>(unlimited));

    connection->connect();
    Outcome<void> orphan;
    start(connection->waitForFirstConnect(0), orphan);
    connection.reset();
    settle();
    EXPECT_TRUE(failedWith<CancelledError>(orphan)) << "a destroyed connection leaks no waiter";
    // Destruction must also take the timers with it; one left behind would fire for a connection
    // that no longer exists.
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(LongPollConnectionTest, StreamedPayloadsAreHandledInOrderAndAcknowledged)
{
    connection->connect();
    ASSERT_TRUE(waitForPolls(1));
    events::UpdateEvents update;
    auto *m = update.mutable_messageevent()->add_data();
    m->set_messageid("m1");
    const auto message =
        incoming("unrelated", rpc::GET_UPDATES, update.SerializeAsString(), true, "resp-7");
    const QByteArray text = payloadText(message);
    rpc::LongPollingPayload ack;
    ack.mutable_ack()->set_count(0);
    // An element split across chunks, a heartbeat, then the update.
    lastPoll()->sendChunk("[null,null,[]],\n" + text.left(10));
    // The rest of the split element comes first, so the reader has to join it with the 10 bytes
    // kept from the previous chunk before it can decode the update.
    lastPoll()->sendChunk(text.mid(10) + "," + PBLite::encode(ack));
    ASSERT_TRUE(pump([&] { return handler->count(Kind::message) == 1; }));
    // The heartbeat, the update and the ack each count as a payload, which makes three, though
    // just one of them yields a message event.
    EXPECT_EQ(connection->totalPayloadCount(), 3);
    EXPECT_TRUE(connection->receivedDataPayload());
    EXPECT_EQ(handler->events.back().get<GMEvent::Message>()->message.messageid(), "m1");
    EXPECT_FALSE(handler->events.back().get<GMEvent::Message>()->isOld);
    // The acknowledgement carries the response identifier of the incoming message, not the
    // identifier \"unrelated\".
    EXPECT_EQ(session->queuedAcks(), (std::set<QString>{"resp-7"}));
    EXPECT_GT(connection->nextDataReceiveCheck(), clock->now() + 10000s);

    // The reply's end starts a new poll at once, without an error.
    lastPoll()->sendChunk("]]");
    // The chunk before this closed the two arrays opened at the start of the stream, so the body
    // is complete and its end is a normal one.
    lastPoll()->endStream();
    ASSERT_TRUE(waitForPolls(2));
    EXPECT_EQ(handler->count(Kind::listenTemporaryError), 0);
}

// Large data is opened (decoded, decrypted, hashed) away from the window's thread; the elements
// after it still come in their order, and a large one that cannot be opened costs only itself.
TEST_F(LongPollConnectionTest, LargeElementsAndTheSmallOnesAfterThemArriveInOrder)
{
    connection->connect();
    ASSERT_TRUE(waitForPolls(1));
    // Builds the text of one element holding a single message, with a response identifier made
    // from the same id so that events and acknowledgements can be matched. The text size decides
    // whether it counts as large.
    const auto element = [&](const char *id, std::size_t textSize, bool damage = false) {
        events::UpdateEvents update;
        auto *m = update.mutable_messageevent()->add_data();
        m->set_messageid(id);
        m->add_messageinfo()->mutable_messagecontent()->set_content(std::string(textSize, 'x'));
        rpc::IncomingRPCMessage message =
            incoming("unrelated", rpc::GET_UPDATES, update.SerializeAsString(), true,
                     std::string("resp-") + id);
        if (damage) {
            auto data = schema::decode<rpc::RPCMessageData>(
                QByteArray::fromStdString(message.messagedata()));
            std::string sealed = data.encrypteddata();
            // One flipped bit in the middle of the sealed data makes it impossible to open, while
            // the message around it still decodes and its response identifier stays readable.
            sealed[sealed.size() / 2] ^= 1;
            data.set_encrypteddata(sealed);
            message.set_messagedata(schema::encode(data));
        }
        return payloadText(message);
    };
    const std::size_t large = 400 * 1024;
    lastPoll()->sendChunk(element("big", large) + "," + element("small-1", 10) + "," +
                          element("damaged", large, true) + "," + element("small-2", 10) + "," +
                          element("big-2", large));
    // Five elements are sent and four messages expected, since the damaged one yields none.
    ASSERT_TRUE(pump([&] { return handler->count(Kind::message) == 4; }));
    std::vector<std::string> ids;
    for (const GMEvent &event : handler->events) {
        if (const auto *message = event.get<GMEvent::Message>())
            ids.push_back(message->message.messageid());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"big", "small-1", "small-2", "big-2"}));
    // The damaged element is acknowledged as well, although no message came of it. This is a set,
    // so it proves which acknowledgements are queued but not their order.
    EXPECT_EQ(session->queuedAcks(), (std::set<QString>{"resp-big", "resp-small-1", "resp-damaged",
                                                        "resp-small-2", "resp-big-2"}));
}

// The wait after the n-th failure in a row is 5 * (n + 1) seconds, at most 60: 10 after the first,
// 15 after the second, 60 after the eleventh. The twelfth would give 65 and is held at 60.
TEST_F(LongPollConnectionTest, BackOffTenFifteenUpToSixtyThenRecovery)
{
    streamOnPoll = false;
    connection->connect();
    const int expected[] = {10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 60};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitForPolls(i + 1));
        lastPoll()->respond(500);
        ASSERT_TRUE(pump([&] { return handler->count(Kind::listenTemporaryError) == int(i + 1); }));
        // Stopping one second short and then adding that second pins the wait from both sides: no
        // poll before it is over, and one as soon as it is.
        advance(std::chrono::seconds(expected[i] - 1));
        EXPECT_EQ(polls.size(), i + 1) << "retried too early";
        advance(1s);
    }
    ASSERT_TRUE(waitForPolls(std::size(expected) + 1));
    lastPoll()->beginStream(200);
    lastPoll()->sendChunk("[[");
    // The opened stream is enough to report the recovery; no element has been completed yet.
    ASSERT_TRUE(pump([&] { return handler->count(Kind::listenRecovered) == 1; }));
    // A heartbeat, then the end: the next poll follows at once.
    lastPoll()->sendChunk("[null,null,[]]]]");
    lastPoll()->endStream();
    ASSERT_TRUE(waitForPolls(std::size(expected) + 2));
    // This is the first failure after a recovery, so the wait is 10 seconds again rather than the
    // 60 reached before.
    lastPoll()->respond(503);
    ASSERT_TRUE(pump([&] {
        return handler->count(Kind::listenTemporaryError) == int(std::size(expected) + 1);
    }));
    advance(9s);
    EXPECT_EQ(polls.size(), std::size(expected) + 2);
    advance(1s);
    ASSERT_TRUE(waitForPolls(std::size(expected) + 3)) << "the count restarted at one failure";
    // The recovery is reported once for the whole run of failures, not again for the polls that
    // follow.
    EXPECT_EQ(handler->count(Kind::listenRecovered), 1);
}

TEST_F(LongPollConnectionTest, AnAnswerEndingWithoutAnyPayloadIsPolledAgainOnlyAfterABackOff)
{
    // "[[]]" at once, as a service may answer when it has nothing: re-polling at once would
    // spin as fast as it answers (dozens of polls a second with time standing still).
    streamOnPoll = false;
    connection->connect();
    // Empty answers grow the wait by the same steps as failures do, 10, 15 and 20 seconds, but
    // without an error event.
    const int expected[] = {10, 15, 20};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitForPolls(i + 1));
        lastPoll()->respond(200, "[[]]", {{"content-type", "application/json+protobuf"}});
        // The condition is never true, so pump runs to its limit. That gives a wrongly immediate
        // poll time to arrive before the count is checked.
        pump([] { return false; }, 200);
        EXPECT_EQ(polls.size(), i + 1) << "polled again without waiting";
        advance(std::chrono::seconds(expected[i] - 1));
        EXPECT_EQ(polls.size(), i + 1) << "polled again too early";
        advance(1s);
    }
    // Nothing failed: no error is reported, and the first answer with a payload resets the
    // count.
    EXPECT_EQ(handler->count(Kind::listenTemporaryError), 0);
    ASSERT_TRUE(waitForPolls(std::size(expected) + 1));
    lastPoll()->respond(200, "[[[null,null,[]]]]", {{"content-type", "application/json+protobuf"}});
    // No time is advanced here: an answer with a payload in it, even a bare heartbeat, is followed
    // by the next poll at once.
    ASSERT_TRUE(waitForPolls(std::size(expected) + 2));
    lastPoll()->respond(200, "[[]]", {{"content-type", "application/json+protobuf"}});
    pump([] { return false; }, 200);
    advance(9s);
    EXPECT_EQ(polls.size(), std::size(expected) + 2);
    // The wait is back at 10 seconds; without the reset by the heartbeat, the fourth empty answer
    // would have waited 25.
    advance(1s);
    EXPECT_TRUE(waitForPolls(std::size(expected) + 3));
    // No failure was reported, so there is nothing to report a recovery from.
    EXPECT_EQ(handler->count(Kind::listenRecovered), 0);
}

// A stream that stayed open a while and then ended without any element is the service closing
// an idle stream: what the phone sends next waits for the next poll, which follows at once. Only
// an empty answer that comes soon after its poll backs off, and one that comes late again starts
// the back-off over.
TEST_F(LongPollConnectionTest, AnEmptyAnswerAfterTheStreamWasOpenAWhileIsPolledAgainAtOnce)
{
    connection->connect();
    ASSERT_TRUE(waitForPolls(1));
    const struct
    {
        // Time on the test clock between the poll and the end of its stream. The cases place the
        // border between 9.9 seconds, which still backs off, and 10 seconds, which does not.
        Clock::Duration open;
        std::optional<int> backOffSeconds; // none: polled again at once
    } cases[] = {
        {30s, std::nullopt}, // the service ended an idle stream
        {0s, 10},            // "[[]]" at once
        {9s, 15},            // still quick: the back-off goes on growing
        {10s, std::nullopt}, // open long enough, and the back-off starts over
        {300s, std::nullopt},
        {9900ms, 10},
        {0s, 15},
        {10100ms, std::nullopt},
    };
    // The cases share one connection and depend on their order. The 9 s case waits 15 because the
    // one before it waited 10; the 9.9 s case waits 10 because longer streams before it started
    // the back-off over.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::size_t before = polls.size();
        // The poll was posted and its stream opened ("[[") now.
        advance(cases[i].open, cases[i].open > 60s ? 10s : 1s);
        // An idle stream must simply stay open, even for 300 seconds; a further poll here would
        // mean it had been given up.
        ASSERT_EQ(polls.size(), before);
        // This closes the two arrays opened by the fixture with nothing between them, so the whole
        // body reads \"[[]]\".
        lastPoll()->sendChunk("]]");
        lastPoll()->endStream();
        if (!cases[i].backOffSeconds) {
            ASSERT_TRUE(waitForPolls(before + 1)) << "not polled again at once";
            continue;
        }
        pump([] { return false; }, 200);
        EXPECT_EQ(polls.size(), before) << "polled again without waiting";
        advance(std::chrono::seconds(*cases[i].backOffSeconds - 1));
        EXPECT_EQ(polls.size(), before) << "polled again too early";
        advance(1s);
        ASSERT_TRUE(waitForPolls(before + 1));
    }
    EXPECT_EQ(handler->count(Kind::listenTemporaryError), 0);
    EXPECT_EQ(handler->count(Kind::listenRecovered), 0);
}

TEST_F(LongPollConnectionTest, BadPrefixAndAnElementThatNeverEndsAreInvalidResponses)
{
    streamOnPoll = false;
    connection->connect();
    ASSERT_TRUE(waitForPolls(1));
    lastPoll()->beginStream(200);
    // A body has to begin with two opening brackets; the second character already breaks that, so
    // the error comes without waiting for the stream to end.
    lastPoll()->sendChunk("[x");
    ASSERT_TRUE(pump([&] { return handler->count(Kind::listenTemporaryError) == 1; }));
    EXPECT_TRUE(isInvalidResponse(handler->events.back()));
    advance(10s);
    ASSERT_TRUE(waitForPolls(2));

    // An element that never closes (an unterminated string swallows what follows): the stream
    // ends once nothing after it could be told apart from it any more.
    lastPoll()->beginStream(200);
    lastPoll()->sendChunk("[[[\"");
    const QByteArray chunk(1024 * 1024, 'a');
    // At most 22 MiB is sent, and the loop stops as soon as the second error shows. The limit on
    // unfinished data must therefore lie below that amount.
    for (int i = 0; i < 22 && handler->count(Kind::listenTemporaryError) < 2; ++i) {
        // The connection may cut the stream between two chunks, so the exchange is checked again
        // before each is sent.
        if (lastPoll() && lastPoll()->isOpen())
            lastPoll()->sendChunk(chunk);
        pump([&] { return false; }, 50);
    }
    ASSERT_TRUE(pump([&] { return handler->count(Kind::listenTemporaryError) == 2; }));
    EXPECT_TRUE(isInvalidResponse(handler->events.back()));
}

TEST_F(LongPollConnectionTest, DisconnectCutsTheRunningStreamAtOnce)
{
    connection->connect();
    ASSERT_TRUE(waitForPolls(1));
    bool gone = false;
    // The signal is connected before the disconnect, so that the cut cannot be missed.
    QObject::connect(lastPoll(), &HttpExchange::clientGone, [&gone] { gone = true; });
    connection->disconnect();
    ASSERT_TRUE(pump([&] { return gone; }));
    settle();
    // A cut that was asked for is not a failure: no error is reported, and no new poll follows.
    EXPECT_TRUE(handler->events.empty());
    EXPECT_EQ(polls.size(), 1u);
}

TEST_F(LongPollConnectionTest, TokenIsRefreshedBeforeThePollWhenLessThanAnHourRemains)
{
    // These bytes are chosen to tell the two Base64 alphabets apart. In the URL-safe one without
    // padding, FB FF becomes \"-_8\" and FE becomes \"_g\"; the standard one would give \"+/8=\"
    // and \"/g==\".
    auth->setPushKeys(PushKeys{QStringLiteral("https://push.example/sub"),
                               QByteArray("\xfb\xff", 2), QByteArray("\xfe", 1)});
    authentication::RegisterRefreshResponse answer;
    answer.mutable_tokendata()->set_tachyonauthtoken("token-2");
    // The lifetime is in microseconds: 7,200,000,000 is two hours, well beyond the one-hour
    // margin.
    answer.mutable_tokendata()->set_ttl(7'200'000'000);
    refreshBody = PBLite::encode(answer);

    struct Case
    {
        // Seconds left before the token expires. 3661 lies just over an hour and needs no refresh;
        // 3599 is one second under it and does.
        std::int64_t expiresIn;
        bool refreshed;
    } cases[] = {{3661, false}, {3599, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expiresIn);
        // The records are emptied so that the counts below belong to this case alone.
        refreshes.clear();
        polls.clear();
        handler->events.clear();
        auth->setTachyonAuthToken(QByteArray("token-1"));
        auth->setTachyonExpiry(clock->wallNow().addSecs(c.expiresIn));
        connection->connect();
        ASSERT_TRUE(waitForPolls(1));
        // The poll has already arrived, so a refresh that is due must have been sent and answered
        // before it; the token checked in the poll confirms that.
        ASSERT_EQ(refreshes.size(), c.refreshed ? 1u : 0u);
        EXPECT_EQ(handler->count(Kind::authTokenRefreshed), c.refreshed ? 1 : 0);
        const auto poll = PBLite::decode<client::ReceiveMessagesRequest>(polls[0]->request().body);
        EXPECT_EQ(poll.auth().tachyonauthtoken(), c.refreshed ? "token-2" : "token-1");
        if (c.refreshed) {
            const auto request =
                PBLite::decode<authentication::RegisterRefreshRequest>(refreshes[0].body);
            EXPECT_EQ(request.messageauth().requestid().size(), 36u);
            // Whole microseconds, not milliseconds times 1000.
            EXPECT_EQ(request.unixtimestamp(), clock->wallTime().time_since_epoch().count());
            // The test clock's time has 457 microseconds past the last whole millisecond; a value
            // scaled up from milliseconds would end in 000.
            EXPECT_EQ(request.unixtimestamp() % 1000, 457);
            EXPECT_EQ(request.currbrowserdevice().sourceid(), "browser-source");
            EXPECT_FALSE(request.signature().empty());
            EXPECT_EQ(request.messagetype(), 2);
            EXPECT_TRUE(request.parameters().has_emptyarr());
            const auto &push = request.parameters().moreparameters().pushreg();
            EXPECT_EQ(request.parameters().moreparameters().three(), 3);
            EXPECT_EQ(push.type(), "messages_web");
            EXPECT_EQ(push.url(), "https://push.example/sub");
            EXPECT_EQ(push.p256dh(), "-_8");
            EXPECT_EQ(push.auth(), "_g");
            EXPECT_EQ(auth->tachyonTTL(), 7'200'000'000);
        }
        // Without this the next case's connect would change nothing, since the connection would
        // still count as connected.
        connection->disconnect();
        settle();
    }
}

TEST_F(LongPollConnectionTest, ATokenGrantedWithinTheMarginIsNotRefreshedBeforeEveryPoll)
{
    // The service grants tokens that are due at once (a lifetime of one microsecond). Streams
    // that end quickly are polled again at once; the token is refreshed at most once a minute.
    authentication::RegisterRefreshResponse answer;
    answer.mutable_tokendata()->set_tachyonauthtoken("token-2");
    answer.mutable_tokendata()->set_ttl(1);
    refreshBody = PBLite::encode(answer);
    // A token without a known expiry counts as due, so the first poll is preceded by a refresh.
    auth->setTachyonExpiry(std::nullopt);
    streamOnPoll = false;
    // The heartbeat matters: an answer without any payload would back off, and the polls below
    // would not follow at once.
    const auto endWithHeartbeat = [this] {
        lastPoll()->respond(200, "[[[null,null,[]]]]",
                            {{"content-type", "application/json+protobuf"}});
    };
    connection->connect();
    ASSERT_TRUE(waitForPolls(1));
    EXPECT_EQ(refreshes.size(), 1u);
    for (std::size_t poll = 2; poll <= 5; ++poll) {
        endWithHeartbeat();
        ASSERT_TRUE(waitForPolls(poll));
    }
    EXPECT_EQ(refreshes.size(), 1u);

    // The minute passes while the fifth poll is still open; the refresh comes when the sixth is
    // prepared.
    advance(60s);
    endWithHeartbeat();
    ASSERT_TRUE(waitForPolls(6));
    EXPECT_EQ(refreshes.size(), 2u);
}

TEST_F(LongPollConnectionTest, RefusedRefreshIsAFailedPollAndNoPollIsSent)
{
    // Without an expiry the token has to be refreshed first, so the refused refresh stands in the
    // way of the poll.
    auth->setTachyonExpiry(std::nullopt);
    refreshStatus = 401;
    connection->connect();
    ASSERT_TRUE(pump([&] { return handler->count(Kind::listenTemporaryError) == 1; }));
    EXPECT_TRUE(polls.empty());
    // A refused refresh waits like a failed poll, 10 seconds after the first. It is tried again
    // well within a minute, so the once-a-minute limit does not hold back a retry after a refusal.
    advance(10s);
    ASSERT_TRUE(pump([&] { return handler->count(Kind::listenTemporaryError) == 2; }));
    EXPECT_EQ(refreshes.size(), 2u);
    EXPECT_TRUE(polls.empty());

    // With the handler released the token is still stored, without an event.
    refreshStatus = 200;
    authentication::RegisterRefreshResponse answer;
    answer.mutable_tokendata()->set_tachyonauthtoken("token-3");
    refreshBody = PBLite::encode(answer);
    handler.reset();
    // Two failures in a row precede this, so the wait is now 15 seconds.
    advance(15s);
    ASSERT_TRUE(waitForPolls(1));
    EXPECT_EQ(auth->tachyonAuthToken(), QByteArray("token-3"));
}
