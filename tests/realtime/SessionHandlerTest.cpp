/*
 * Exercises how a session frames requests, matches the phone's answers to waiting callers, and
 * batches acknowledgements. A typical test starts a request coroutine, pumps until the post shows
 * up in the server's records, then builds the phone's answer and passes it straight to
 * resolveWaiter, without going through the long poll. The fixture's reply settings decide how the
 * loopback server treats each post, and the virtual clock drives the slow-request watchdog and the
 * acknowledgement ticker. Real I/O needs pump or settle before an outcome is checked, since
 * advancing virtual time alone does not move bytes.
 */
#include "RealtimeFixture.h"

#include "transport/GMHTTPError.h"
#include "transport/GMTransportError.h"

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;

namespace {

class SessionHandlerTest : public RealtimeFixture
{
};

// Gives the same content on every call, so a test can serialize it again and compare that with
// what the envelope carried.
client::SendMessageRequest sampleRequest()
{
    client::SendMessageRequest request;
    request.set_conversationid("conversation-7");
    request.set_tmpid("tmp_0123456789ab");
    return request;
}

} // namespace

// Frames requests without posting them and unpacks the result layer by layer. The cases cover
// identifier, payload form, lifetime, message type and destination, and share one auth object, so
// the loop sets its lifetime and destination anew for each case.
TEST_F(SessionHandlerTest, EnvelopeDecodesBackFieldByField)
{
    auth->setTachyonTTL(111);
    // Upper-case on purpose: the envelope must carry the identifier in lower case and without
    // braces.
    const QUuid dest = QUuid::fromString(QStringLiteral("{A1B2C3D4-0000-4000-8000-00000000ABCD}"));
    struct Case
    {
        const char *name;
        // When this is empty the session makes up an identifier of 36 characters, the length of a
        // UUID written without braces.
        std::optional<QString> requestID;
        bool withData;
        bool dontEncrypt;
        bool omitTTL;
        // A nonzero value wins over everything else. With 0, omitTTL gives a lifetime of 0;
        // otherwise the lifetime held in auth is used, or 0 if auth has none. So 300000000
        // survives omitTTL in the fourth case, while the third ends at 0 although auth holds 111.
        std::int64_t customTTL;
        rpc::MessageType type;
        bool tachyonTTL;
        bool destRegID;
        std::int64_t expectedTTL;
        // UNKNOWN_MESSAGE_TYPE, as in the first case, is sent as BUGLE_MESSAGE; the other types go
        // out unchanged.
        rpc::MessageType expectedType;
    } cases[] = {
        {"given upper-case id, encrypted", QStringLiteral("ABCDEF-12"), true, false, false, 0,
         rpc::UNKNOWN_MESSAGE_TYPE, true, false, 111, rpc::BUGLE_MESSAGE},
        {"plain payload", std::nullopt, true, true, false, 0, rpc::GAIA_2, true, true, 111,
         rpc::GAIA_2},
        {"no payload, no ttl omitted", std::nullopt, false, false, true, 0, rpc::BUGLE_ANNOTATION,
         true, false, 0, rpc::BUGLE_ANNOTATION},
        {"custom ttl beats omit", std::nullopt, true, false, true, 300000000, rpc::GAIA_1, true,
         true, 300000000, rpc::GAIA_1},
        {"no tachyon ttl", std::nullopt, false, false, false, 0, rpc::BUGLE_MESSAGE, false, false,
         0, rpc::BUGLE_MESSAGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auth->setTachyonTTL(c.tachyonTTL ? std::optional<std::int64_t>(111) : std::nullopt);
        auth->setDestRegID(c.destRegID ? std::optional<QUuid>(dest) : std::nullopt);
        GMSendMessageParams params;
        params.action = rpc::SEND_MESSAGE;
        if (c.withData)
            params.data = GMSendMessageParams::payload(sampleRequest());
        params.requestID = c.requestID;
        params.dontEncrypt = c.dontEncrypt;
        params.omitTTL = c.omitTTL;
        params.customTTL = c.customTTL;
        params.messageType = c.type;

        const auto [id, envelope] = session->buildOutgoingMessage(params);
        const std::string idText = id.toStdString();
        // A given identifier is lower-cased too, so ABCDEF-12 becomes abcdef-12. Answers are
        // matched by this text, so a caller must not expect its own spelling back.
        if (c.requestID)
            EXPECT_EQ(id, c.requestID->toLower());
        else
            EXPECT_EQ(id.size(), 36);
        EXPECT_EQ(id, id.toLower());

        EXPECT_EQ(envelope.mobile().sourceid(), "phone-source");
        // The same identifier stands in the data part, in the auth part and, further down, in the
        // inner message; all three must agree.
        EXPECT_EQ(envelope.data().requestid(), idText);
        EXPECT_EQ(envelope.auth().requestid(), idText);
        EXPECT_EQ(envelope.data().bugleroute(), rpc::DataEvent);
        EXPECT_TRUE(envelope.data().messagetypedata().has_emptyarr());
        EXPECT_EQ(envelope.data().messagetypedata().messagetype(), c.expectedType);
        EXPECT_EQ(envelope.auth().tachyonauthtoken(), "token-1");
        EXPECT_EQ(envelope.auth().configversion().year(), 2025);
        EXPECT_EQ(envelope.auth().configversion().month(), 11);
        EXPECT_EQ(envelope.auth().configversion().day(), 6);
        EXPECT_EQ(envelope.auth().configversion().v1(), 4);
        EXPECT_EQ(envelope.auth().configversion().v2(), 6);
        EXPECT_EQ(envelope.ttl(), c.expectedTTL);
        if (c.destRegID) {
            ASSERT_EQ(envelope.destregistrationids_size(), 1);
            EXPECT_EQ(envelope.destregistrationids(0), "a1b2c3d4-0000-4000-8000-00000000abcd");
        } else {
            EXPECT_EQ(envelope.destregistrationids_size(), 0);
        }

        // The message data is itself a serialized message, so it needs a second decode before the
        // action, session and payload can be seen.
        const auto data = schema::decode<rpc::OutgoingRPCData>(
            QByteArray::fromStdString(envelope.data().messagedata()));
        EXPECT_EQ(data.requestid(), idText);
        EXPECT_EQ(data.action(), rpc::SEND_MESSAGE);
        EXPECT_EQ(data.sessionid(), session->sessionID().toStdString());
        const std::string plain = sampleRequest().SerializeAsString();
        // At most one of the two payload fields is filled: neither without data, the plain one
        // with dontEncrypt, the encrypted one otherwise.
        if (!c.withData) {
            EXPECT_TRUE(data.unencryptedprotodata().empty());
            EXPECT_TRUE(data.encryptedprotodata().empty());
        } else if (c.dontEncrypt) {
            EXPECT_EQ(data.unencryptedprotodata(), plain);
            EXPECT_TRUE(data.encryptedprotodata().empty());
        } else {
            EXPECT_TRUE(data.unencryptedprotodata().empty());
            // The cipher adds a 48-byte trailer, which starts with the 16-byte IV, so the field
            // must be at least that much longer than the plain text.
            EXPECT_GE(data.encryptedprotodata().size(), plain.size() + 48);
            EXPECT_EQ(auth->requestCrypto()
                          .decrypt(QByteArray::fromStdString(data.encryptedprotodata()))
                          .toStdString(),
                      plain);
        }
    }
}

// Framing draws a fresh identifier and a fresh IV on each call, even for one unchanged params
// object.
TEST_F(SessionHandlerTest, SameParametersFramedTwiceDifferInIdentifierAndIV)
{
    GMSendMessageParams params;
    params.action = rpc::SEND_MESSAGE;
    params.data = GMSendMessageParams::payload(sampleRequest());
    const auto [id1, first] = session->buildOutgoingMessage(params);
    const auto [id2, second] = session->buildOutgoingMessage(params);
    EXPECT_NE(id1, id2);
    const auto a =
        schema::decode<rpc::OutgoingRPCData>(QByteArray::fromStdString(first.data().messagedata()));
    const auto b = schema::decode<rpc::OutgoingRPCData>(
        QByteArray::fromStdString(second.data().messagedata()));
    // Takes the first 16 of the last 48 bytes, which is the IV. Comparing just this slice shows
    // that the IV itself changes, not merely some other part of the field.
    EXPECT_NE(a.encryptedprotodata().substr(a.encryptedprotodata().size() - 48, 16),
              b.encryptedprotodata().substr(b.encryptedprotodata().size() - 48, 16));
}

// The phone's answer can overtake the HTTP reply to the post, so the waiter has to be registered
// before that reply comes in.
TEST_F(SessionHandlerTest, AnswerBeforeTheHttpReplyStillResolvesTheWaiter)
{
    sendStatus = 0; // hold the HTTP reply back
    GMSendMessageParams params;
    params.action = rpc::LIST_CONVERSATIONS;
    // Mixed case shows that the waiter is filed under the lower-cased identifier, since the answer
    // below uses request-abc.
    params.requestID = QStringLiteral("Request-ABC");
    Outcome<SessionHandler::IncomingDataEvent> outcome;
    start(session->sendMessageWithResponse(params), outcome);
    ASSERT_TRUE(pump([&] { return sent.size() == 1; }));
    EXPECT_EQ(requestIDOf(sent[0]), "request-abc");
    EXPECT_EQ(sent[0].header("content-type"), "application/json+protobuf");

    client::ListConversationsResponse answer;
    const auto message =
        incoming("request-abc", rpc::LIST_CONVERSATIONS, answer.SerializeAsString());
    // The third field is the payload handed to the caller. It is set to a text unlike the
    // message's real content, so finding it in the outcome proves that the session passes it on
    // and does not decrypt again.
    SessionHandler::IncomingDataEvent event{
        message,
        schema::decode<rpc::RPCMessageData>(QByteArray::fromStdString(message.messagedata())),
        QByteArray("decrypted")};
    EXPECT_TRUE(session->resolveWaiter(event));
    // The first call removed the waiter, so a duplicate answer reports that nobody was waiting.
    EXPECT_FALSE(session->resolveWaiter(event)) << "resolved once only";
    settle();
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.value->payload(), QByteArray("decrypted"));

    // Now the held reply arrives, after the request has already completed; it must not leave or
    // bring back a waiter.
    server.pendingExchanges().front()->respond(200, "[]",
                                               {{"content-type", "application/json+protobuf"}});
    settle();
    EXPECT_EQ(session->waiterCount(), 0u);
}

TEST_F(SessionHandlerTest, FailedPostReachesTheCallerWithStatusAndBody)
{
    sendStatus = 500;
    GMSendMessageParams params;
    params.action = rpc::LIST_CONVERSATIONS;
    Outcome<SessionHandler::IncomingDataEvent> outcome;
    start(session->sendMessageWithResponse(params), outcome);
    ASSERT_TRUE(pump([&] { return outcome.done; }));
    // Rethrowing is how the stored exception's type and its status and body can be examined.
    try {
        std::rethrow_exception(outcome.error);
    } catch (const GMHTTPError &error) {
        EXPECT_EQ(error.kind(), GMHTTPError::Kind::httpError);
        EXPECT_EQ(error.statusCode(), 500);
        EXPECT_EQ(error.body(), QByteArray("failure"));
    } catch (...) {
        ADD_FAILURE() << "unexpected error type";
    }
    // No answer will come for a refused post, so its waiter has to be gone as well.
    EXPECT_EQ(session->waiterCount(), 0u);

    // The variant that does not wait for the phone reports the failed post in the same way.
    Outcome<void> plain;
    start(session->sendMessage(params), plain);
    ASSERT_TRUE(pump([&] { return plain.done; }));
    EXPECT_TRUE(failedWith<GMHTTPError>(plain));
}

// The service read the post of a request that acts on the phone and the connection broke before
// its answer: only the phone can tell whether it acted, so the request waits on for the phone's
// answer on the long poll, which completes it; the caller's token ends a wait that no answer
// ends. Any other request fails with the lost connection.
TEST_F(SessionHandlerTest, ALostAnswerLeavesAnActionWaitingForThePhonesAnswer)
{
    // The server records the post and then drops the connection, so the client cannot tell a lost
    // request from a lost answer.
    dropSends = true;
    struct Case
    {
        rpc::ActionType action;
        // True where the lost connection must leave the caller waiting, false where it must
        // surface as a transport error.
        bool waits;
    };
    const Case cases[] = {{rpc::SEND_MESSAGE, true},
                          {rpc::SEND_REACTION, true},
                          {rpc::DELETE_MESSAGE, true},
                          {rpc::LIST_CONVERSATIONS, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(rpc::ActionType_Name(c.action));
        CancellationToken token;
        GMSendMessageParams params;
        params.action = c.action;
        Outcome<SessionHandler::IncomingDataEvent> outcome;
        // The record of posts grows across the cases, so each case counts from where it began.
        const std::size_t before = sent.size();
        start(session->sendMessageWithResponse(params, token), outcome);
        if (!c.waits) {
            ASSERT_TRUE(pump([&] { return outcome.done; }));
            EXPECT_TRUE(failedWith<GMTransportError>(outcome));
            EXPECT_EQ(session->waiterCount(), 0u);
            continue;
        }
        ASSERT_TRUE(pump([&] { return sent.size() == before + 1; }));
        // Time for the loss to reach the session (a busy machine may take a while).
        pump([] { return false; }, 300);
        // Still waiting, and posted just once: sending again could make the phone act twice.
        EXPECT_FALSE(outcome.done);
        EXPECT_EQ(sent.size(), before + 1) << "posted once";
        EXPECT_EQ(session->waiterCount(), 1u);
        // The send is ended by the phone's answer and the two other actions by their token, so
        // both ways out of the wait are covered.
        if (c.action == rpc::SEND_MESSAGE) {
            const auto message = incoming(requestIDOf(sent.back()), c.action, "");
            SessionHandler::IncomingDataEvent event{
                message,
                schema::decode<rpc::RPCMessageData>(
                    QByteArray::fromStdString(message.messagedata())),
                QByteArray("answer")};
            EXPECT_TRUE(session->resolveWaiter(event));
            settle();
            ASSERT_TRUE(outcome.done);
            EXPECT_FALSE(outcome.error);
            EXPECT_EQ(outcome.value->payload(), QByteArray("answer"));
        } else {
            token.cancel();
            settle();
            EXPECT_TRUE(failedWith<CancelledError>(outcome));
        }
        EXPECT_EQ(session->waiterCount(), 0u);
    }

    // Refused with a status, the same request fails at once: the service answered.
    dropSends = false;
    sendStatus = 500;
    GMSendMessageParams params;
    params.action = rpc::SEND_MESSAGE;
    Outcome<SessionHandler::IncomingDataEvent> refused;
    start(session->sendMessageWithResponse(params), refused);
    ASSERT_TRUE(pump([&] { return refused.done; }));
    EXPECT_TRUE(failedWith<GMHTTPError>(refused));
}

// A caller that stops waiting for a request that acts on the phone cuts its post off too, so that
// nothing of it can reach the service after the caller has moved on; any other post goes on.
TEST_F(SessionHandlerTest, APostThatActsOnThePhoneEndsWithItsCallersWait)
{
    sendStatus = 0; // the service holds every answer
    // The flag tells whether cancelling the wait must also close the post's connection.
    for (const auto &[action, cut] :
         {std::pair{rpc::SEND_MESSAGE, true}, std::pair{rpc::LIST_CONVERSATIONS, false}}) {
        SCOPED_TRACE(rpc::ActionType_Name(action));
        CancellationToken token;
        GMSendMessageParams params;
        params.action = action;
        Outcome<SessionHandler::IncomingDataEvent> outcome;
        const std::size_t before = sent.size();
        start(session->sendMessageWithResponse(params, token), outcome);
        ASSERT_TRUE(pump([&] { return sent.size() == before + 1; }));
        // The newest pending exchange belongs to this case. The pointer is a QPointer because the
        // exchange may be destroyed once its connection closes, and the check below accepts either
        // a null or a closed one.
        const QPointer<HttpExchange> exchange = server.pendingExchanges().back();
        token.cancel();
        settle();
        EXPECT_TRUE(failedWith<CancelledError>(outcome));
        // pump returns whether the condition came true within 500 ms. For LIST_CONVERSATIONS the
        // expected result is false, so that case waits out the whole limit to show the connection
        // stays open.
        EXPECT_EQ(pump([&] { return !exchange || !exchange->isOpen(); }, 500), cut);
    }
}

// The HTTP reply comes at once here, so the five seconds measure the wait for the phone's answer,
// not for the post.
TEST_F(SessionHandlerTest, SlowRequestIsReportedOnceAfterFiveSecondsAndStillCompletes)
{
    int slow = 0;
    session->setOnRequestSlow([&slow]() -> QCoro::Task<> {
        ++slow;
        co_return;
    });
    GMSendMessageParams params;
    params.action = rpc::LIST_CONVERSATIONS;
    Outcome<SessionHandler::IncomingDataEvent> outcome;
    start(session->sendMessageWithResponse(params), outcome);
    ASSERT_TRUE(pump([&] { return sent.size() == 1; }));
    advance(4s);
    EXPECT_EQ(slow, 0);
    // Brings the total to exactly 5 s, at which the watchdog must already have fired; at 4 s it
    // had not.
    advance(1s);
    EXPECT_EQ(slow, 1);
    advance(1s);
    const auto message = incoming(requestIDOf(sent[0]), rpc::LIST_CONVERSATIONS, "");
    SessionHandler::IncomingDataEvent event{
        message,
        schema::decode<rpc::RPCMessageData>(QByteArray::fromStdString(message.messagedata())),
        QByteArray()};
    EXPECT_TRUE(session->resolveWaiter(event));
    settle();
    EXPECT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.error);
    // Another 30 s without a second report, and no timer left over, show that the watchdog fires
    // once per request and does not outlive it.
    advance(30s);
    EXPECT_EQ(slow, 1);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

// Cancelling removes the waiter, so an answer that comes later is reported as unclaimed and does
// not touch a finished call.
TEST_F(SessionHandlerTest, CancelledCallerGetsCancelledErrorAndALateAnswerFindsNoWaiter)
{
    CancellationToken token;
    GMSendMessageParams params;
    params.action = rpc::LIST_CONVERSATIONS;
    Outcome<SessionHandler::IncomingDataEvent> outcome;
    start(session->sendMessageWithResponse(params, token), outcome);
    ASSERT_TRUE(pump([&] { return sent.size() == 1; }));
    token.cancel();
    settle();
    EXPECT_TRUE(failedWith<CancelledError>(outcome));
    const auto message = incoming(requestIDOf(sent[0]), rpc::LIST_CONVERSATIONS, "");
    SessionHandler::IncomingDataEvent event{
        message,
        schema::decode<rpc::RPCMessageData>(QByteArray::fromStdString(message.messagedata())),
        QByteArray()};
    EXPECT_FALSE(session->resolveWaiter(event));
}

TEST_F(SessionHandlerTest, DestroyedSessionFailsItsWaitersInsteadOfLeakingThem)
{
    sendStatus = 0;
    GMSendMessageParams params;
    params.action = rpc::LIST_CONVERSATIONS;
    Outcome<SessionHandler::IncomingDataEvent> outcome;
    start(session->sendMessageWithResponse(params), outcome);
    ASSERT_TRUE(pump([&] { return sent.size() == 1; }));
    // The connection was created with the session, so it is let go first, in the same order as in
    // TearDown. With the HTTP reply held and no token given, only the session's destruction can
    // end this wait.
    connection.reset();
    session.reset();
    settle();
    EXPECT_TRUE(failedWith<CancelledError>(outcome));
    EXPECT_EQ(clock->pendingTimers(), 0u) << "the watchdog ended with its waiter";
}

// Encrypted data resolves a waiter in a QR session whatever the auth state shown here. Plain data
// does so only for the two Gaia pairing actions or in a Google session without cookies; otherwise
// the waiter stays.
TEST_F(SessionHandlerTest, PlainDataFilterOfResolveWaiter)
{
    const QUuid dest = QUuid::createUuid();
    struct Case
    {
        const char *name;
        bool gaia;
        bool cookies;
        rpc::ActionType action;
        bool encrypted;
        bool resolved;
    } cases[] = {
        {"QR session, plain data only", false, false, rpc::LIST_CONVERSATIONS, false, false},
        {"QR session, gaia init action", false, false, rpc::CREATE_GAIA_PAIRING_CLIENT_INIT, false,
         true},
        {"QR session, gaia finished action", false, false, rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED,
         false, true},
        {"QR session, encrypted data", false, false, rpc::LIST_CONVERSATIONS, true, true},
        {"Google session without cookies", true, false, rpc::LIST_CONVERSATIONS, false, true},
        {"Google session with cookies", true, true, rpc::LIST_CONVERSATIONS, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A destination registration identifier is what makes the session count as a Google one.
        // It and the cookies are set anew in each round, because auth is shared by the cases.
        auth->setDestRegID(c.gaia ? std::optional<QUuid>(dest) : std::nullopt);
        auth->setCookies({});
        if (c.cookies)
            auth->setCookie(QStringLiteral("SID"), QStringLiteral("v"));
        sendStatus = 0;
        GMSendMessageParams params;
        params.action = c.action;
        Outcome<SessionHandler::IncomingDataEvent> outcome;
        const std::size_t before = sent.size();
        start(session->sendMessageWithResponse(params), outcome);
        ASSERT_TRUE(pump([&] { return sent.size() == before + 1; }));
        const auto message = incoming(requestIDOf(sent.back()), c.action, "answer", c.encrypted);
        // The payload is the same in every case, so the verdict has to come from the message data,
        // the action and auth.
        SessionHandler::IncomingDataEvent event{
            message,
            schema::decode<rpc::RPCMessageData>(QByteArray::fromStdString(message.messagedata())),
            QByteArray("answer")};
        EXPECT_EQ(session->resolveWaiter(event), c.resolved);
        // Ends the wait in the cases where the answer was turned down, so that no coroutine is
        // left over for the next case. Where the answer was accepted, the call has already
        // completed.
        session->failWaiter(QString::fromStdString(requestIDOf(sent.back())),
                            std::make_exception_ptr(CancelledError()));
        settle();
        EXPECT_TRUE(outcome.done);
    }
}

TEST_F(SessionHandlerTest, AcknowledgementsAreBatchedAndPutBackOnFailure)
{
    Outcome<void> flush;
    start(session->sendAcks(), flush);
    // Checked without pumping: with nothing queued, the flush completes without suspending.
    EXPECT_TRUE(flush.done);
    EXPECT_TRUE(acks.empty()) << "nothing queued: no request";

    // Queued identifiers form a set, so the second a adds nothing and the request carries two
    // entries, in sorted order.
    session->queueAck("a");
    session->queueAck("a");
    session->queueAck("b");
    session->startAckTicker();
    // Starting a running ticker again is allowed; one request is still all that goes out at the 5
    // s tick.
    session->startAckTicker();
    advance(4s);
    EXPECT_TRUE(acks.empty());
    advance(1s);
    ASSERT_TRUE(pump([&] { return acks.size() == 1; }));
    auto request = PBLite::decode<client::AckMessageRequest>(acks[0].body);
    ASSERT_EQ(request.acks_size(), 2);
    EXPECT_EQ(request.acks(0).requestid(), "a");
    EXPECT_EQ(request.acks(1).requestid(), "b");
    EXPECT_EQ(request.acks(0).device().sourceid(), "browser-source");
    EXPECT_TRUE(request.has_emptyarr());
    EXPECT_EQ(request.authdata().tachyonauthtoken(), "token-1");
    EXPECT_EQ(request.authdata().requestid().size(), 36u);

    // A failed flush puts its identifiers back; the next one sends them with those queued since.
    const auto flushNow = [&] {
        Outcome<void> flush;
        start(session->sendAcks(), flush);
        ASSERT_TRUE(pump([&] { return flush.done; }));
        EXPECT_FALSE(flush.error) << "sendAcks never throws";
    };
    ackStatus = 500;
    session->queueAck("c");
    // Virtual time stands still during a manual flush, so the ticker, though running, adds no
    // request of its own to the counts.
    flushNow();
    EXPECT_EQ(acks.size(), 2u);
    EXPECT_EQ(session->queuedAcks(), (std::set<QString>{"c"}));
    ackStatus = 200;
    session->queueAck("d");
    flushNow();
    ASSERT_EQ(acks.size(), 3u);
    request = PBLite::decode<client::AckMessageRequest>(acks[2].body);
    ASSERT_EQ(request.acks_size(), 2);
    EXPECT_EQ(request.acks(0).requestid(), "c");
    EXPECT_EQ(request.acks(1).requestid(), "d");
    EXPECT_TRUE(session->queuedAcks().empty());

    Outcome<void> stop;
    session->queueAck("e");
    // Passing false stops the ticker without a last flush: e stays queued, and the next 20 s, four
    // periods, send nothing.
    start(session->stopAckTicker(false), stop);
    EXPECT_FALSE(session->isAckTickerRunning());
    advance(20s);
    EXPECT_EQ(acks.size(), 3u);
    EXPECT_EQ(session->queuedAcks(), (std::set<QString>{"e"}));
}

// Queues one more than two full requests hold. With a limit of L, a flush without failures would
// need three requests, of L, L and 1 identifiers.
TEST_F(SessionHandlerTest, ABurstIsAcknowledgedInRequestsOfBoundedSize)
{
    const std::size_t limit = SessionHandler::kMaxAcksPerRequest;
    std::vector<QString> queued;
    for (std::size_t i = 0; i < 2 * limit + 1; ++i) {
        // Zero padding makes sorted order equal queueing order, which the comparisons below rely
        // on; unpadded, r10 would come before r2.
        queued.push_back(QStringLiteral("r%1").arg(i, 5, 10, QLatin1Char('0')));
        session->queueAck(queued.back());
    }
    const auto idsOf = [&](std::size_t request) {
        const auto decoded = PBLite::decode<client::AckMessageRequest>(acks.at(request).body);
        std::vector<QString> ids;
        for (const auto &ack : decoded.acks()) {
            EXPECT_EQ(ack.device().sourceid(), "browser-source");
            ids.push_back(QString::fromStdString(ack.requestid()));
        }
        return ids;
    };
    const auto flushNow = [&] {
        Outcome<void> flush;
        start(session->sendAcks(), flush);
        ASSERT_TRUE(pump([&] { return flush.done; }));
        EXPECT_FALSE(flush.error);
    };

    // The second request fails: what it carried and what had not gone yet stay queued, what the
    // first carried does not.
    failingAck = 1;
    flushNow();
    // The flush stops at the first failure: the remaining single identifier is not tried in a
    // third request.
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(idsOf(0), std::vector<QString>(queued.begin(), queued.begin() + limit));
    EXPECT_EQ(idsOf(1).size(), limit);
    // The L identifiers of the failed request and the one never sent make L + 1 still queued.
    EXPECT_EQ(session->queuedAcks(), std::set<QString>(queued.begin() + limit, queued.end()));

    failingAck.reset();
    // Sorts after the others, so it is expected last. The L + 2 identifiers now queued go out as
    // one full request and one of two.
    session->queueAck(QStringLiteral("r99999"));
    flushNow();
    ASSERT_EQ(acks.size(), 4u);
    std::vector<QString> resent = idsOf(2);
    EXPECT_EQ(resent.size(), limit);
    const std::vector<QString> last = idsOf(3);
    resent.insert(resent.end(), last.begin(), last.end());
    std::vector<QString> expected(queued.begin() + limit, queued.end());
    expected.push_back(QStringLiteral("r99999"));
    EXPECT_EQ(resent, expected);
    EXPECT_TRUE(session->queuedAcks().empty());
}

// Without a browser device or an auth token the flush ends quietly, sends nothing and keeps the
// queue, so the identifiers can go out once credentials are back.
TEST_F(SessionHandlerTest, AcknowledgementsWaitForCredentials)
{
    for (int missing = 0; missing < 2; ++missing) {
        SCOPED_TRACE(missing);
        if (missing == 0)
            auth->setBrowser(std::nullopt);
        else
            auth->setTachyonAuthToken(std::nullopt);
        session->queueAck("x");
        Outcome<void> flush;
        start(session->sendAcks(), flush);
        // Gives a request sent by mistake time to reach the server, without which the empty record
        // would prove little.
        settle();
        EXPECT_TRUE(flush.done);
        EXPECT_TRUE(acks.empty());
        EXPECT_EQ(session->queuedAcks(), (std::set<QString>{"x"}));
        // Both are restored, so the second round lacks the token alone.
        auth->setBrowser(device(1, "browser-source"));
        auth->setTachyonAuthToken(QByteArray("token-1"));
    }
}
