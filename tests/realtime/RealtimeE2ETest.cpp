// The realtime channel end to end: a paired client's long poll and RPC session against the fake
// service and phone, through every stream fault the fake can play, in virtual time.

#include "E2ETestSupport.h"

#include "realtime/LongPollConnection.h"
#include "realtime/SessionHandler.h"

#include <algorithm>

using namespace palomet;
using namespace palomet::test;

namespace {

class RealtimeE2ETest : public ClientE2ETest
{
protected:
    void SetUp() override
    {
        ClientE2ETest::SetUp();
        client = pairedAndConnected();
        ASSERT_TRUE(client);
        const auto bugle = service.phone().receivedRpcs(rpc::IS_BUGLE_DEFAULT);
        ASSERT_FALSE(bugle.isEmpty());
        browserId = bugle.constLast().browserId;
    }

    void TearDown() override
    {
        client.reset();
        ClientE2ETest::TearDown();
    }

    int messagesWithText(const std::string &text) const
    {
        int found = 0;
        for (const auto &m : events->all<GMEvent::Message>()) {
            for (const auto &info : m.message.messageinfo()) {
                if (info.has_messagecontent() && info.messagecontent().content() == text)
                    ++found;
            }
        }
        return found;
    }

    // Pushes a text from the phone and drives until the client reported it.
    bool pushAndReceive(const QString &text)
    {
        service.phone().receiveText(QStringLiteral("100"), text);
        return drive([&] { return messagesWithText(text.toStdString()) >= 1; });
    }

    // A request round trip through the session: posted, answered on the long poll.
    bool requestAnswered()
    {
        auto outcome =
            startTask(client->listConversations(25, client::ListConversationsRequest::INBOX));
        if (!drive([&] { return outcome->done; }))
            return false;
        return !outcome->error && outcome->value.has_value();
    }

    bool allAcknowledged()
    {
        return drive([&] { return service.longPoll().unacknowledgedCount(browserId) == 0; });
    }

    std::shared_ptr<GMClient> client;
    int browserId = 0;
};

TEST_F(RealtimeE2ETest, PushedMessageArrivesRequestIsAnsweredAndDataIsAcknowledged)
{
    ASSERT_TRUE(client->longPoll());
    EXPECT_TRUE(client->longPoll()->isConnected());
    EXPECT_EQ(service.openStreamCount(), 1);
    const int acksBefore = service.log().count(fakes::Endpoint::AckMessages);

    ASSERT_TRUE(pushAndReceive(QStringLiteral("first push")));
    EXPECT_EQ(messagesWithText("first push"), 1);
    EXPECT_FALSE(events->all<GMEvent::Message>().back().isOld);

    // The answer reaches the waiting request, which leaves no waiter behind (the post-connect
    // step's question may be answered meanwhile too).
    const std::size_t waitersBefore = client->sessionHandler()->waiterCount();
    ASSERT_TRUE(requestAnswered());
    EXPECT_LE(client->sessionHandler()->waiterCount(), waitersBefore);

    // Within the acknowledgement interval, everything received is acknowledged.
    ASSERT_TRUE(allAcknowledged());
    EXPECT_GT(service.log().count(fakes::Endpoint::AckMessages), acksBefore);
    for (const auto &ack : service.log().to(fakes::Endpoint::AckMessages))
        EXPECT_TRUE(ack.accepted()) << ack.summary().toStdString();
    EXPECT_TRUE(client->sessionHandler()->queuedAcks().empty());
}

// A phone that stays silent for hours while requests keep going out: each slow request makes
// the pinger check the phone, the outage is reported, and the pings' waiters do not pile up;
// once the phone answers again, the channel is back.
TEST_F(RealtimeE2ETest, SilentPhoneKeepsLiveWaitersBoundedAndRecovers)
{
    using namespace std::chrono_literals;
    const std::size_t baseline = client->sessionHandler()->waiterCount();
    service.setFault(fakes::Fault::SilentPhone);
    std::vector<std::shared_ptr<Outcome<client::ListConversationsResponse>>> requests;
    std::size_t maxPingWaiters = 0;
    const auto end = clock->now() + 3h;
    while (clock->now() < end) {
        requests.push_back(
            startTask(client->listConversations(25, client::ListConversationsRequest::INBOX)));
        for (int i = 0; i < 30; ++i) {
            clock->advance(30s);
            spinUntil([] { return false; }, 3);
            const std::size_t pendingRequests = std::size_t(std::count_if(
                requests.begin(), requests.end(), [](const auto &r) { return !r->done; }));
            const std::size_t waiters = client->sessionHandler()->waiterCount();
            if (waiters > baseline + pendingRequests)
                maxPingWaiters = std::max(maxPingWaiters, waiters - baseline - pendingRequests);
        }
    }
    EXPECT_GE(events->count<GMEvent::PhoneNotResponding>(), 1);
    const auto pings = service.phone().receivedRpcs(rpc::NOTIFY_DITTO_ACTIVITY);
    // More pings went out unanswered than may wait at once: only the current cycle's (its
    // first ping and up to four re-sends) still wait, earlier cycles are withdrawn.
    EXPECT_GT(pings.size(), 5u);
    EXPECT_LE(maxPingWaiters, 5u) << "of " << pings.size() << " pings";

    service.clearFaults();
    EXPECT_TRUE(pushAndReceive(QStringLiteral("back again")));
    EXPECT_TRUE(requestAnswered());
    EXPECT_TRUE(drive([&] { return events->count<GMEvent::PhoneRespondingAgain>() >= 1; },
                      std::chrono::minutes(10), 5s));
}

// The laptop sleeps for hours while connected. Time goes on meanwhile (the clock counts suspended
// time), so once the connection is back the first ping cycle finds the no-data deadline passed
// and asks the phone for what it missed.
TEST_F(RealtimeE2ETest, ASuspendLongerThanTheNoDataDeadlineFiresTheNoDataReaction)
{
    using namespace std::chrono_literals;
    const auto updateRequests = [&] {
        return service.phone().receivedRpcs(rpc::GET_UPDATES).size();
    };
    ASSERT_TRUE(drive([&] { return service.openStreamCount() == 1; }));
    const auto requestsBefore = updateRequests();
    ASSERT_EQ(events->count<GMEvent::NoDataReceived>(), 0);

    clock->suspend(3h);
    // The stream did not survive the sleep.
    service.dropStreams();
    ASSERT_TRUE(drive([&] { return events->count<GMEvent::NoDataReceived>() == 1; }, 5min));
    EXPECT_TRUE(drive([&] { return updateRequests() > requestsBefore; }));
    EXPECT_GT(client->longPoll()->nextDataReceiveCheck(), clock->now() + 10000s);
}

// A large element (a message of a few megabytes) is decoded on a worker thread and arrives like
// any other.
TEST_F(RealtimeE2ETest, LargeElementIsDecodedAsideAndArrives)
{
    const std::string text(3 * 1024 * 1024, 'y');
    conversations::Message large;
    large.set_messageid("large-1");
    large.set_conversationid("100");
    large.add_messageinfo()->mutable_messagecontent()->set_content(text);
    service.phone().pushMessage(large);
    ASSERT_TRUE(drive([&] { return messagesWithText(text) == 1; }));
    EXPECT_TRUE(pushAndReceive(QStringLiteral("after the large one")));
    EXPECT_EQ(client->longPoll()->droppedElementCount(), 0);
}

// One bad element costs only itself: whatever is wrong with it, it is dropped and acknowledged
// once (so that the service does not hand it over again), the next message arrives on the same
// stream, and the client never polls again because of it.
TEST_F(RealtimeE2ETest, BadElementIsDroppedAcknowledgedOnceAndTheNextMessageArrives)
{
    auto &phone = service.phone();
    const auto updateData = [&](const QByteArray &encrypted) {
        rpc::RPCMessageData data;
        data.set_sessionid(phone.activeSessionId().toStdString());
        data.set_action(rpc::GET_UPDATES);
        data.set_encrypteddata(encrypted.toStdString());
        return phone.pushRpcData(data);
    };
    const struct
    {
        const char *name;
        std::function<QString()> push;
    } cases[] = {
        {"unparsable",
         [&] {
             const QString id = QStringLiteral("damaged-element-1");
             service.longPoll().deliverRawData(
                 browserId, id, R"([null,["damaged-element-1",19,"bad \q escape",[1,,2]]])");
             return id;
         }},
        {"over the size limit",
         [&] {
             conversations::Message huge;
             huge.set_messageid("huge-1");
             huge.set_conversationid("100");
             huge.add_messageinfo()->mutable_messagecontent()->set_content(
                 std::string(9 * 1024 * 1024, 'x'));
             return phone.pushMessage(huge);
         }},
        {"a string that never closes",
         [&] {
             // What follows it would pass for the string's content, were the next element
             // not looked for.
             const QString id = QStringLiteral("unterminated-1");
             service.longPoll().deliverRawData(browserId, id,
                                               R"([null,["unterminated-1",19,")" +
                                                   QByteArray(12 * 1024 * 1024, 'u'));
             return id;
         }},
        {"undecryptable", [&] { return updateData(QByteArray(96, '\x5a')); }},
        {"undecodable",
         [&] { return updateData(phone.seal(QByteArray("\x0a\xff\xff\xff\xff\x0f", 6))); }},
    };
    const auto acknowledgements = [&](const QString &id) {
        int n = 0;
        for (const auto &request : service.log().to(fakes::Endpoint::AckMessages)) {
            if (const auto *ack = request.as<client::AckMessageRequest>()) {
                for (const auto &each : ack->acks())
                    n += QString::fromStdString(each.requestid()) == id ? 1 : 0;
            }
        }
        return n;
    };
    const int polls = service.log().count(fakes::Endpoint::ReceiveMessages);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t droppedBefore = client->longPoll()->droppedElementCount();
        const QString id = c.push();
        const QString text = QStringLiteral("after ") + QLatin1String(c.name);
        ASSERT_TRUE(pushAndReceive(text));
        EXPECT_TRUE(allAcknowledged());
        EXPECT_EQ(acknowledgements(id), 1);
        EXPECT_EQ(messagesWithText(text.toStdString()), 1);
        // Damage, size and the decoder stop the element in the stream; keys and content stop it
        // once its payload is read.
        if (c.name == std::string("unparsable") || c.name == std::string("over the size limit") ||
            c.name == std::string("a string that never closes")) {
            EXPECT_EQ(client->longPoll()->droppedElementCount(), droppedBefore + 1);
        }
    }
    // Some more time for a redelivery or a reconnect to show.
    drive([] { return false; }, std::chrono::seconds(20));
    EXPECT_EQ(service.log().count(fakes::Endpoint::ReceiveMessages), polls);
    EXPECT_EQ(service.openStreamCount(), 1);
    EXPECT_EQ(events->count<GMEvent::ListenTemporaryError>(), 0);
    for (const auto &c : cases)
        EXPECT_EQ(messagesWithText("after " + std::string(c.name)), 1);
}

struct FaultCase
{
    const char *name;
    fakes::Fault fault;
    fakes::Endpoint where;
    // The fault acts when a stream opens, so the current one is dropped to make the client
    // open a new one.
    bool reopen;
};

const FaultCase kFaultCases[] = {
    {"DropMidStream", fakes::Fault::DropMidStream, fakes::Endpoint::ReceiveMessages, false},
    {"GarbageStream", fakes::Fault::GarbageStream, fakes::Endpoint::ReceiveMessages, true},
    {"BadStreamPrefix", fakes::Fault::BadStreamPrefix, fakes::Endpoint::ReceiveMessages, true},
    {"SplitElement", fakes::Fault::SplitElement, fakes::Endpoint::ReceiveMessages, false},
    {"BracketInString", fakes::Fault::BracketInString, fakes::Endpoint::ReceiveMessages, false},
    {"OversizedElement", fakes::Fault::OversizedElement, fakes::Endpoint::ReceiveMessages, false},
    {"InstantEmptyStream", fakes::Fault::InstantEmptyStream, fakes::Endpoint::ReceiveMessages,
     true},
    {"Http500", fakes::Fault::Http500, fakes::Endpoint::ReceiveMessages, true},
    {"DuplicatePayloads", fakes::Fault::DuplicatePayloads, fakes::Endpoint::ReceiveMessages, false},
    {"ReplayPayloads", fakes::Fault::ReplayPayloads, fakes::Endpoint::ReceiveMessages, true},
    {"AnswerBeforeSendReply", fakes::Fault::AnswerBeforeSendReply, fakes::Endpoint::SendMessage,
     false},
};

class RealtimeE2EFaultTest : public RealtimeE2ETest, public ::testing::WithParamInterface<FaultCase>
{
};

// Whatever the fault, the channel recovers: every pushed message arrives exactly once (none lost
// to the fault, none repeated by a duplicate or a replay) and requests are still answered.
TEST_P(RealtimeE2EFaultTest, ChannelRecoversAndDeliversEveryMessageOnce)
{
    const FaultCase &c = GetParam();
    const std::size_t waitersBefore = client->sessionHandler()->waiterCount();
    ASSERT_TRUE(pushAndReceive(QStringLiteral("before")));
    ASSERT_TRUE(allAcknowledged());

    service.setFault(c.fault, c.where, 1);
    if (c.reopen)
        service.dropStreams();
    if (c.where == fakes::Endpoint::SendMessage) {
        EXPECT_TRUE(requestAnswered());
    }
    EXPECT_TRUE(pushAndReceive(QStringLiteral("during")));
    service.clearFaults();

    EXPECT_TRUE(pushAndReceive(QStringLiteral("after")));
    EXPECT_TRUE(requestAnswered());
    EXPECT_TRUE(allAcknowledged());
    // Some more time for a late repeat to show.
    drive([] { return false; }, std::chrono::seconds(10));
    EXPECT_EQ(messagesWithText("before"), 1);
    EXPECT_EQ(messagesWithText("during"), 1);
    EXPECT_EQ(messagesWithText("after"), 1);
    EXPECT_LE(client->sessionHandler()->waiterCount(), waitersBefore);
}

INSTANTIATE_TEST_SUITE_P(Faults, RealtimeE2EFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
