/*
 * Feeds hand-built messages into the connection's receive path, one coroutine step at a time, and
 * checks what comes out. A step enters at one of several depths: handlePayload for a whole
 * payload, handleDataEvent for one RPC message, handlePairEvent for a pairing message, or
 * dispatchUpdates for an update that is already decrypted. Results show up in the handler's event
 * list, the session's queued acknowledgements, and the connection's skip count and no-data
 * deadline. These add up over a test, so the event list is cleared wherever one delivery has to be
 * judged alone.
 */
#include "RealtimeFixture.h"

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;
using Kind = GMEvent::Kind;

namespace {

class LongPollUpdatesTest : public RealtimeFixture
{
protected:
    // Runs one step of the receive path to its end.
    void run(QCoro::Task<> task)
    {
        // The started task reports here, and the step is over once done is set. A failed assertion
        // leaves only this helper; the calling test goes on.
        Outcome<void> outcome;
        start(std::move(task), outcome);
        ASSERT_TRUE(pump([&] { return outcome.done; }));
        // Replaced by every finished step and null after one that ended normally, so a test must
        // read it before the next run.
        lastError = outcome.error;
    }
    void deliver(const rpc::IncomingRPCMessage &message)
    {
        run(connection->handleDataEvent(message));
    }

    static events::UpdateEvents messages(std::initializer_list<const char *> ids)
    {
        // set_messageid copies each id, so the pointers need to live only for this call; the ids
        // built as temporaries in the ring test rely on that.
        events::UpdateEvents update;
        for (const char *id : ids)
            update.mutable_messageevent()->add_data()->set_messageid(id);
        return update;
    }
    rpc::IncomingRPCMessage update(const events::UpdateEvents &u, const std::string &salt = "")
    {
        // Unknown fields are serialized along with the known ones. A salt therefore changes the
        // payload bytes, and with them the digest used against duplicates, while the known fields
        // read the same.
        events::UpdateEvents copy = u;
        if (!salt.empty())
            copy.GetReflection()->MutableUnknownFields(&copy)->AddLengthDelimited(
                1000, salt); // a different payload, same content
        // No request waits under this id, so the message is handled as an update and not as an
        // answer.
        return incoming("no-request", rpc::GET_UPDATES, copy.SerializeAsString());
    }
    std::exception_ptr lastError;
};

} // namespace

// Each kind is dispatched as new and then as old. Old conversation, typing and user alert updates
// are dropped, while old messages, settings and account changes are still reported.
TEST_F(LongPollUpdatesTest, OldAndNewUpdatesByKind)
{
    events::UpdateEvents conversation;
    conversation.mutable_conversationevent()->add_data()->set_conversationid("c1");
    events::UpdateEvents typing;
    typing.mutable_typingevent()->mutable_data()->set_conversationid("c1");
    events::UpdateEvents settingsUpdate;
    // Calling the mutable accessor is enough to mark the submessage as present, so an event
    // without content still says which kind it is.
    settingsUpdate.mutable_settingsevent();
    events::UpdateEvents alert;
    alert.mutable_useralertevent()->set_alerttype(events::BROWSER_ACTIVE);
    events::UpdateEvents account;
    account.mutable_accountchange()->set_account("someone");
    events::UpdateEvents presence;
    presence.mutable_browserpresencecheckevent();

    struct Case
    {
        const char *name;
        events::UpdateEvents update;
        std::vector<Kind> whenNew;
        std::vector<Kind> whenOld;
    } cases[] = {
        {"conversation", conversation, {Kind::conversation}, {}},
        {"message", messages({"m1"}), {Kind::message}, {Kind::message}},
        {"typing", typing, {Kind::typing}, {}},
        {"settings", settingsUpdate, {Kind::settings}, {Kind::settings}},
        {"user alert", alert, {Kind::userAlert}, {}},
        {"account change", account, {Kind::accountChange}, {Kind::accountChange}},
        {"browser presence", presence, {}, {}},
    };
    // Counts up for each round, so the 7 cases times 2 rounds get salts 1 to 14. Without it the
    // old round of the message case would repeat id m1 in the same payload and be suppressed as a
    // duplicate.
    int salt = 0;
    for (const auto &c : cases) {
        for (bool isOld : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (isOld ? " old" : " new"));
            handler->events.clear();
            const auto deadlineBefore = connection->nextDataReceiveCheck();
            const auto message = update(c.update, std::to_string(++salt));
            // dispatchUpdates takes the message already decoded and decrypted, so both steps are
            // done here by hand. Calling it directly lets the test choose isOld without setting up
            // a skip count.
            auto data = schema::decode<rpc::RPCMessageData>(
                QByteArray::fromStdString(message.messagedata()));
            SessionHandler::IncomingDataEvent event{
                message, data,
                auth->requestCrypto().decrypt(QByteArray::fromStdString(data.encrypteddata()))};
            run(connection->dispatchUpdates(event, isOld));
            EXPECT_EQ(handler->kinds(), isOld ? c.whenOld : c.whenNew);
            // Only new data moves the no-data deadline, to 10500 s from now; an old update must
            // leave it exactly where it was.
            EXPECT_EQ(connection->nextDataReceiveCheck(),
                      isOld ? deadlineBefore : clock->now() + 10500s);
            // Some rounds report nothing, such as both of browser presence, so the first event may
            // be read only when there is one.
            if (const auto *m = handler->events.empty()
                                    ? nullptr
                                    : handler->events[0].get<GMEvent::Message>()) {
                EXPECT_EQ(m->isOld, isOld);
            }
            if (const auto *a = handler->events.empty()
                                    ? nullptr
                                    : handler->events[0].get<GMEvent::AccountChange>()) {
                EXPECT_FALSE(a->isFake);
            }
        }
    }
}

// The count runs 3, 2 after the conversation list, 1 after m1 and 0 after the first typing update.
// That makes m1 old but still reported, the first typing update old and dropped, and the second
// one new and reported.
TEST_F(LongPollUpdatesTest, SkipCountMakesTheNextUnansweredDataMessagesOld)
{
    rpc::LongPollingPayload ack;
    ack.mutable_ack()->set_count(3);
    run(connection->handlePayload(ack));
    EXPECT_EQ(connection->skipCount(), 3);
    ack.mutable_ack()->set_count(0);
    run(connection->handlePayload(ack));
    EXPECT_EQ(connection->skipCount(), 3) << "a count of 0 leaves it";

    // Another action uses up a unit too.
    deliver(incoming("no-request", rpc::LIST_CONVERSATIONS, "x"));
    EXPECT_EQ(connection->skipCount(), 2);
    deliver(update(messages({"m1"})));
    events::UpdateEvents typing;
    typing.mutable_typingevent();
    // The two typing updates carry different salts, so the second cannot pass for a repeat of the
    // first.
    deliver(update(typing, "a"));
    EXPECT_EQ(connection->skipCount(), 0);
    deliver(update(typing, "b"));
    EXPECT_EQ(handler->kinds(), (std::vector<Kind>{Kind::message, Kind::typing}));
    EXPECT_TRUE(handler->events[0].get<GMEvent::Message>()->isOld);
    // Acknowledgements are held as a set of response ids, so four deliveries with one id leave one
    // entry.
    EXPECT_EQ(session->queuedAcks().size(), 1u) << "all carried the same response id";
}

// An update counts as a repeat only when both its id and its payload match a remembered one. The
// memory is a short ring, so a repeat that comes late enough is reported again.
TEST_F(LongPollUpdatesTest, DuplicatesAreSuppressedByIdentifierAndPayloadDigest)
{
    const auto first = update(messages({"m1", "m2"}));
    deliver(first);
    deliver(first);
    EXPECT_EQ(handler->count(Kind::message), 2) << "the repeat stops at its first item";
    deliver(update(messages({"m1"}), "other payload"));
    EXPECT_EQ(handler->count(Kind::message), 3) << "same id in a different payload is new";

    // Eight other updates push m1 out of the ring.
    for (int i = 0; i < 8; ++i)
        deliver(update(messages({("x" + std::to_string(i)).c_str()})));
    // Drops the eleven events so far, 3 from the first part and 8 from the loop, so that the count
    // below covers the last delivery alone.
    handler->events.clear();
    deliver(update(messages({"m1"}), "other payload"));
    EXPECT_EQ(handler->count(Kind::message), 1);
}

TEST_F(LongPollUpdatesTest, AnswerToARequestResolvesItAndReportsNothing)
{
    sendStatus = 0;
    GMSendMessageParams params;
    params.action = rpc::GET_UPDATES;
    Outcome<SessionHandler::IncomingDataEvent> outcome;
    start(session->sendMessageWithResponse(params), outcome);
    // The request id is read from the sent message, so the answer can be built only after the
    // request went out.
    ASSERT_TRUE(pump([&] { return sent.size() == 1; }));
    // The same content would be reported as a message under an unknown id. Here the id matches the
    // waiting request, so the data goes to that waiter and not to the handler.
    deliver(incoming(requestIDOf(sent[0]), rpc::GET_UPDATES, messages({"m1"}).SerializeAsString(),
                     true, "resp-9"));
    EXPECT_TRUE(handler->events.empty());
    ASSERT_TRUE(pump([&] { return outcome.done; }));
    EXPECT_FALSE(outcome.error);
    // An answer is acknowledged like any other data message.
    EXPECT_EQ(session->queuedAcks(), (std::set<QString>{"resp-9"}));
}

// An account change in the secondary data is reported only for an account containing an @, and
// then marked as fake. One in the main data, as in the test by kind, is not fake.
TEST_F(LongPollUpdatesTest, AccountChangeInSecondaryDataAndLoggedOutMarker)
{
    for (const char *account : {"nobody", "user@example.com"}) {
        SCOPED_TRACE(account);
        handler->events.clear();
        events::EncryptedData2Container container;
        container.mutable_accountchange()->set_account(account);
        rpc::RPCMessageData data;
        data.set_sessionid("none");
        data.set_action(rpc::GET_UPDATES);
        data.set_encrypteddata2(
            auth->requestCrypto()
                .encrypt(QByteArray::fromStdString(container.SerializeAsString()))
                .toStdString());
        // Put together by hand so that the message carries secondary data and no main data.
        rpc::IncomingRPCMessage message;
        message.set_responseid("r");
        message.set_messagedata(schema::encode(data));
        deliver(message);
        const bool fake = std::string(account).find('@') != std::string::npos;
        // Must be a fatal check, because the first event is read right after it.
        ASSERT_EQ(handler->count(Kind::accountChange), fake ? 1 : 0);
        if (fake) {
            EXPECT_TRUE(handler->events[0].get<GMEvent::AccountChange>()->isFake);
        }
    }

    handler->events.clear();
    // The explicit length of 2 keeps the zero byte, which would otherwise end the string after one
    // character.
    deliver(incoming("none", rpc::GET_UPDATES, std::string("\x72\x00", 2), false));
    EXPECT_EQ(handler->kinds(), (std::vector<Kind>{Kind::gaiaLoggedOut}));
}

TEST_F(LongPollUpdatesTest, UndecryptableDataIsDroppedAfterItsAcknowledgementIsQueued)
{
    rpc::RPCMessageData data;
    data.set_action(rpc::GET_UPDATES);
    data.set_encrypteddata(std::string(60, 'z'));
    rpc::IncomingRPCMessage message;
    message.set_responseid("bad");
    message.set_messagedata(schema::encode(data));
    deliver(message);
    // The step ends with an exception, yet the response id is already queued. Queuing before
    // decrypting keeps the service from handing over the same bad message again.
    EXPECT_TRUE(lastError);
    EXPECT_EQ(session->queuedAcks(), (std::set<QString>{"bad"}));
    EXPECT_TRUE(handler->events.empty());
}

TEST_F(LongPollUpdatesTest, PairAndRevokeEvents)
{
    std::vector<std::string> paired;
    connection->setOnPaired([&paired](authentication::PairedData data) -> QCoro::Task<> {
        paired.push_back(data.mobile().sourceid());
        // Nothing is awaited here, so this statement is what makes the lambda a coroutine.
        co_return;
    });
    struct Case
    {
        const char *name;
        bool withToken;
    } cases[] = {{"without token", false}, {"with token", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        handler->events.clear();
        // Put back in each round, so the case without a token shows that pairing leaves the
        // existing one alone.
        auth->setTachyonAuthToken(QByteArray("old"));
        events::RPCPairData data;
        auto *pd = data.mutable_paired();
        *pd->mutable_mobile() = device(9, "new-phone");
        *pd->mutable_browser() = device(8, "new-browser");
        if (c.withToken) {
            pd->mutable_tokendata()->set_tachyonauthtoken("paired-token");
            // A lifetime of 0 is replaced by a default of 86'400'000'000, which is 24 x 3600 x
            // 1'000'000, one day in microseconds.
            pd->mutable_tokendata()->set_ttl(0);
        }
        rpc::IncomingRPCMessage message;
        message.set_bugleroute(rpc::PairEvent);
        message.set_messagedata(schema::encode(data));
        run(connection->handlePairEvent(message));
        EXPECT_EQ(auth->mobile()->sourceid(), "new-phone");
        EXPECT_EQ(auth->browser()->sourceid(), "new-browser");
        EXPECT_EQ(auth->tachyonAuthToken(), QByteArray(c.withToken ? "paired-token" : "old"));
        if (c.withToken) {
            EXPECT_EQ(auth->tachyonTTL(), 86'400'000'000);
        }
        ASSERT_EQ(handler->kinds(), (std::vector<Kind>{Kind::pairSuccessful}));
        EXPECT_EQ(handler->events[0].get<GMEvent::PairSuccessful>()->phoneID, "new-phone");
        // Lets the paired callback finish; the check after the loop expects one entry from each
        // round.
        settle();
    }
    EXPECT_EQ(paired, (std::vector<std::string>{"new-phone", "new-phone"}));

    handler->events.clear();
    events::RPCPairData revoked;
    revoked.mutable_revoked();
    rpc::IncomingRPCMessage message;
    message.set_bugleroute(rpc::PairEvent);
    message.set_messagedata(schema::encode(revoked));
    run(connection->handlePairEvent(message));
    EXPECT_EQ(handler->kinds(), (std::vector<Kind>{Kind::gaiaLoggedOut}));
}

// The payload is counted and marks data as received, but its response id g is not queued for
// acknowledgement.
TEST_F(LongPollUpdatesTest, GaiaRoutePayloadCountsButReachesNoHandler)
{
    rpc::LongPollingPayload payload;
    payload.mutable_data()->set_bugleroute(rpc::GaiaEvent);
    payload.mutable_data()->set_responseid("g");
    run(connection->handlePayload(payload));
    EXPECT_EQ(connection->totalPayloadCount(), 1);
    EXPECT_TRUE(connection->receivedDataPayload());
    EXPECT_TRUE(session->queuedAcks().empty());
}

TEST_F(LongPollUpdatesTest, NoDataDeadlineOnlyMovesLater)
{
    connection->setNextDataReceiveCheck(10500);
    const auto later = connection->nextDataReceiveCheck();
    connection->setNextDataReceiveCheck(600);
    EXPECT_EQ(connection->nextDataReceiveCheck(), later);
    // The deadline of 10500 s is now 9500 s in the past, so 600 s from now is later than it and is
    // accepted. Before the advance, the same 600 s was earlier and was ignored.
    clock->advance(20000s);
    connection->setNextDataReceiveCheck(600);
    EXPECT_EQ(connection->nextDataReceiveCheck(), clock->now() + 600s);
}
