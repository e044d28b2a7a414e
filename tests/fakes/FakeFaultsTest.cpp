// Each fault mode of the fake service, provoked and observed from a hand-built client.
#include "HandClient.h"

#include <gtest/gtest.h>

using namespace palomet::fakes;
using namespace palomet::fakes::testing;

namespace {

// Starts every test with a paired client whose receive stream is already open. A test sets a fault
// on the service, provokes it with a request or a push from the phone, and watches the HTTP result
// or the stream. A rule for SendMessage acts on the next RPC, while one for ReceiveMessages acts
// either on the open stream or on the one reopen() starts, depending on the fault.
class FakeFaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Seeded before pairing, so that conversation "100", which ask() requests, is there from
        // the start.
        service.phone().data().seedSample();
        stream = client.pairByQr();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use stream
        // without a null check.
        ASSERT_TRUE(stream);
    }
    // Sends a GET_CONVERSATION and returns its request id. The 200 only says that the service took
    // the request; the phone's answer comes separately over the stream and is found there by this
    // id.
    QString ask(QString *requestId = nullptr)
    {
        client::GetConversationRequest get;
        get.set_conversationid("100");
        QString id;
        EXPECT_EQ(client.sendRpc(rpc::GET_CONVERSATION, &get, {}, &id).status, 200);
        if (requestId)
            *requestId = id;
        return id;
    }
    // Replaces the fixture's stream. The old reader goes first and the service must count no open
    // stream before the new request is made, so the two never overlap. It returns at the first
    // bytes or at the end of the reply, whichever comes first, because a stream refused with an
    // error status may just finish. The waits are not asserted: the caller checks the reader.
    std::unique_ptr<StreamReader> reopen()
    {
        stream.reset();
        FakeService::waitUntil([&] { return service.openStreamCount() == 0; });
        auto s = client.openStream();
        FakeService::waitUntil([&] { return !s->bytes().isEmpty() || s->finished(); });
        return s;
    }

    // Members are destroyed in reverse order: the stream first, then the client, then the service
    // the client was built on. Keep the declarations in this order.
    FakeService service;
    HandClient client{service};
    std::unique_ptr<StreamReader> stream;
};

} // namespace

TEST_F(FakeFaultsTest, HttpFaultsApplyToTheirEndpointForTheirCount)
{
    client::GetConversationRequest get;
    // Only the first entry spells out std::pair; it fixes the element type to which the other two
    // braced entries are converted.
    for (const auto &[fault, status] :
         {std::pair{Fault::Http401, 401}, {Fault::Http403, 403}, {Fault::Http500, 500}}) {
        // The count of 1 is tested by sending twice: with Http401, for instance, the first request
        // gets 401 and uses the rule up, and the second gets 200.
        service.setFault(fault, Endpoint::SendMessage, 1);
        EXPECT_EQ(client.sendRpc(rpc::GET_CONVERSATION, &get).status, status);
        EXPECT_EQ(client.sendRpc(rpc::GET_CONVERSATION, &get).status, 200);
    }
    // The stream from SetUp is already past its status line, so this rule needs the new request
    // that reopen() makes.
    service.setFault(Fault::Http500, Endpoint::ReceiveMessages, 1);
    auto failed = reopen();
    ASSERT_TRUE(FakeService::waitUntil([&] { return failed->finished(); }));
    EXPECT_EQ(failed->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
}

TEST_F(FakeFaultsTest, HangHoldsTheRequestUntilReleased)
{
    service.setFault(Fault::Hang, Endpoint::SendMessage, 1);
    client::GetConversationRequest get;
    // Posted by hand rather than through sendRpc(), which returns a finished result; here the
    // reply has to be watched while it is still pending.
    QNetworkRequest request(client.rpcUrl(Host::Google, "Messaging/SendMessage"));
    for (const auto &h : client.headers("application/json+protobuf"))
        request.setRawHeader(h.first, h.second);
    QNetworkReply *reply = client.nam().post(
        request, pblite::encodeText(client.envelope(rpc::GET_CONVERSATION, &get, {})));
    // Without this wait, an unfinished reply could simply mean that the request had not arrived
    // yet.
    ASSERT_TRUE(service.waitForRequests(Endpoint::SendMessage));
    // Meant to run to its limit: it gives a wrong early answer the chance to show up before the
    // next line checks for one.
    FakeService::waitUntil([&] { return reply->isFinished(); }, 200);
    EXPECT_FALSE(reply->isFinished());
    // A held request is logged with status 0. Check it before the next RPC is sent, as that one
    // would become the last entry in the log.
    EXPECT_EQ(service.log().to(Endpoint::SendMessage).constLast().status, 0);
    // The rule was for one request: the next one is served.
    EXPECT_EQ(client.sendRpc(rpc::GET_CONVERSATION, &get).status, 200);
    // Releasing does not serve the request late: it ends with 503, not with the 200 it would have
    // had without the fault.
    service.releaseHungRequests();
    ASSERT_TRUE(FakeService::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
    reply->deleteLater();
}

TEST_F(FakeFaultsTest, UnreachableCutsTheConnectionWithoutAnAnswer)
{
    // Until cleared: the network stack resends a request whose reused connection closed before
    // any answer, so a rule for one request would be used up by the first try alone.
    service.setFault(Fault::Unreachable, Endpoint::SendMessage);
    client::GetConversationRequest get;
    QNetworkRequest request(client.rpcUrl(Host::Google, "Messaging/SendMessage"));
    for (const auto &h : client.headers("application/json+protobuf"))
        request.setRawHeader(h.first, h.second);
    QNetworkReply *reply = client.nam().post(
        request, pblite::encodeText(client.envelope(rpc::GET_CONVERSATION, &get, {})));
    ASSERT_TRUE(FakeService::waitUntil([&] { return reply->isFinished(); }));
    // The connection was made and then closed, unlike the refusal in the offline test. The missing
    // status attribute confirms that not even a response header came back.
    EXPECT_EQ(reply->error(), QNetworkReply::RemoteHostClosedError);
    EXPECT_FALSE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    reply->deleteLater();
    // The rule was set without a count, so it has to be removed before a request can succeed
    // again.
    service.clearFault(Fault::Unreachable);
    EXPECT_EQ(client.sendRpc(rpc::GET_CONVERSATION, &get).status, 200);
}

// Without a network nothing reaches the service: a request is refused before it is sent, while
// the long poll's stream already under way goes on; back online, the same host serves again.
TEST_F(FakeFaultsTest, OfflineRefusesConnectionsAndKeepsTheStreamThatRuns)
{
    service.setFault(Fault::Offline);
    client::GetConversationRequest get;
    QNetworkRequest request(client.rpcUrl(Host::Google, "Messaging/SendMessage"));
    for (const auto &h : client.headers("application/json+protobuf"))
        request.setRawHeader(h.first, h.second);
    // Taken before the attempt: an equal count afterwards shows that the request never reached the
    // service, not merely that it failed.
    const int logged = service.log().count(Endpoint::SendMessage);
    QNetworkReply *reply = client.nam().post(
        request, pblite::encodeText(client.envelope(rpc::GET_CONVERSATION, &get, {})));
    ASSERT_TRUE(FakeService::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::ConnectionRefusedError);
    reply->deleteLater();
    EXPECT_EQ(service.log().count(Endpoint::SendMessage), logged);
    EXPECT_FALSE(stream->finished());
    // Growth is measured from here, so bytes the stream received earlier cannot pass for the
    // alert.
    const qsizetype streamed = stream->bytes().size();
    service.phone().pushUserAlert(events::BROWSER_ACTIVE);
    EXPECT_TRUE(FakeService::waitUntil([&] { return stream->bytes().size() > streamed; }));

    service.clearFault(Fault::Offline);
    EXPECT_EQ(client.sendRpc(rpc::GET_CONVERSATION, &get).status, 200);
}

// These faults spoil the body and not the transport: each reply ends with NoError, so a client can
// notice the trouble only by looking at the bytes.
TEST_F(FakeFaultsTest, BrokenStreamStarts)
{
    struct Case
    {
        Fault fault;
        const char *expected; // the whole body
    } cases[] = {
        {Fault::InstantEmptyStream, "[[]]"},
        {Fault::BadStreamPrefix, "[{\"error\":\"not a stream\"}]"},
        {Fault::GarbageStream, "<html><body>502 Bad Gateway</body></html>"},
    };
    for (const Case &c : cases) {
        // Set before reopen(), since the fault decides what a stream starts with.
        service.setFault(c.fault, Endpoint::ReceiveMessages, 1);
        auto s = reopen();
        ASSERT_TRUE(FakeService::waitUntil([&] { return s->finished(); }));
        EXPECT_EQ(s->reply()->error(), QNetworkReply::NoError);
        EXPECT_EQ(s->bytes(), QByteArray(c.expected));
        // Hands the reader to the fixture, so that the next reopen() drops it and waits for its
        // stream to close before opening another.
        stream = std::move(s);
    }
}

TEST_F(FakeFaultsTest, DropMidStreamResetsAfterTheNextElement)
{
    // Applied to the stream that SetUp opened, without reopen(): the alert below is the next
    // element, and the connection is cut once it has been sent.
    service.setFault(Fault::DropMidStream, Endpoint::ReceiveMessages, 1);
    service.phone().pushUserAlert(events::BROWSER_ACTIVE);
    ASSERT_TRUE(FakeService::waitUntil([&] { return stream->finished(); }));
    EXPECT_NE(stream->reply()->error(), QNetworkReply::NoError);
    EXPECT_EQ(stream->elements().size(), 1);
    // The stream never got its closing brackets.
    EXPECT_EQ(stream->bytes(), "[[" + stream->elements()[0]);
}

// All four shapes run over one stream, and waitForElements() takes the total so far, not an
// increment. The split element is index 0, the one with brackets 1, the duplicates 2 and 3, the
// oversized one 4 and the real one after it 5. Adding or moving a case shifts the later indices.
TEST_F(FakeFaultsTest, ElementShapesThatTestTheReader)
{
    // Split: one element reaches the reader in two reads.
    service.setFault(Fault::SplitElement, Endpoint::ReceiveMessages, 1);
    // Opening the stream has already cost some reads, so only the difference counts.
    const int readsBefore = stream->reads();
    service.phone().pushUserAlert(events::BROWSER_ACTIVE);
    ASSERT_TRUE(stream->waitForElements(1));
    // At least two, not exactly two, because the network may break the data up further.
    EXPECT_GE(stream->reads() - readsBefore, 2);

    // Brackets inside strings: still one element, still valid.
    service.setFault(Fault::BracketInString, Endpoint::ReceiveMessages, 1);
    service.phone().pushUserAlert(events::MOBILE_BATTERY_LOW);
    ASSERT_TRUE(stream->waitForElements(2));
    const QByteArray brackety = stream->elements()[1];
    // Outside a string, "],[" would separate two elements and "]]" would end the stream. A reader
    // that counts brackets without following the quotes would cut the element here.
    EXPECT_TRUE(brackety.contains("],["));
    EXPECT_TRUE(brackety.contains("]]"));
    EXPECT_TRUE(stream->payloads()[1].has_data());

    // Duplicates: the same element twice.
    service.setFault(Fault::DuplicatePayloads, Endpoint::ReceiveMessages, 1);
    service.phone().pushUserAlert(events::MOBILE_BATTERY_RESTORED);
    ASSERT_TRUE(stream->waitForElements(4));
    EXPECT_EQ(stream->elements()[2], stream->elements()[3]);

    // Oversized: more than 10 MiB of one element before the real one.
    service.setFault(Fault::OversizedElement, Endpoint::ReceiveMessages, 1);
    service.phone().pushUserAlert(events::RCS_CONNECTION);
    ASSERT_TRUE(stream->waitForElements(6));
    EXPECT_GT(stream->elements()[4].size(), 10 * 1024 * 1024);
    rpc::LongPollingPayload after;
    // Decoding the element that follows shows that the reader found its place again after the huge
    // one.
    pblite::decodeText(stream->elements()[5], &after);
    EXPECT_TRUE(after.has_data());
}

TEST_F(FakeFaultsTest, ReplayedPayloadsComeBackWithoutAnAckCount)
{
    // The id returned here comes back as the payload's responseid, which is how the replay is
    // recognised below.
    const QString id = service.phone().pushUserAlert(events::BROWSER_ACTIVE);
    ASSERT_TRUE(stream->waitForElements(1));
    client::AckMessageRequest ack;
    *ack.mutable_authdata() = client.auth(QString());
    ack.mutable_emptyarr();
    ack.add_acks()->set_requestid(id.toStdString());
    *ack.mutable_acks(0)->mutable_device() = client.browser;
    // The acknowledgment must be accepted before the stream is reopened, so that the payload's
    // return is down to the fault and not to a missing ack.
    ASSERT_EQ(client
                  .post(client.rpcUrl(Host::Google, "Messaging/AckMessages"),
                        client.headers("application/json+protobuf"), pblite::encodeText(ack))
                  .status,
              200);
    service.setFault(Fault::ReplayPayloads, Endpoint::ReceiveMessages, 1);
    auto next = reopen();
    ASSERT_TRUE(next->waitForElements(1));
    const auto payloads = next->payloads();
    // The replay is the very first payload and no ack count announces it, so only the repeated id
    // gives it away.
    EXPECT_FALSE(payloads[0].has_ack());
    EXPECT_EQ(QString::fromStdString(payloads[0].data().responseid()), id);
}

TEST_F(FakeFaultsTest, SilentPhoneAnswersNothing)
{
    service.setFault(Fault::SilentPhone);
    const QString id = ask();
    // Expected to run out without an answer, although ask() has just seen the send succeed.
    EXPECT_FALSE(client.waitForAnswer(*stream, id, 300));
    // The phone did receive the request; it is the answer that is missing, not the delivery.
    EXPECT_EQ(service.phone().receivedRpcs(rpc::GET_CONVERSATION).size(), 1);
    service.clearFault(Fault::SilentPhone);
    // Asks again under a new id instead of waiting for the first request, which went unanswered.
    EXPECT_TRUE(client.waitForAnswer(*stream, ask()));
}

TEST_F(FakeFaultsTest, AnswerCanArriveBeforeTheSendReply)
{
    service.setFault(Fault::AnswerBeforeSendReply, Endpoint::SendMessage, 1);
    client::GetConversationRequest get;
    get.set_conversationid("100");
    QString id;
    // The envelope is built separately to have the id before posting, as the handler below needs
    // it the moment the reply finishes.
    const rpc::OutgoingRPCMessage envelope = client.envelope(rpc::GET_CONVERSATION, &get, {}, &id);
    QNetworkRequest request(client.rpcUrl(Host::Google, "Messaging/SendMessage"));
    for (const auto &h : client.headers("application/json+protobuf"))
        request.setRawHeader(h.first, h.second);
    QNetworkReply *reply = client.nam().post(request, pblite::encodeText(envelope));
    bool answeredFirst = false;
    // The stream is examined inside the finished signal. Looking after waitUntil() would prove
    // nothing about the order, since the answer could have come in between. Connecting before the
    // event loop runs again ensures that the signal is not missed.
    QObject::connect(reply, &QNetworkReply::finished,
                     [&] { answeredFirst = client.answerTo(*stream, id).has_value(); });
    ASSERT_TRUE(FakeService::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(answeredFirst);
    reply->deleteLater();
}
