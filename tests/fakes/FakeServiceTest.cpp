// The fake service driven by hand-built requests: the QR pairing flow, the phone's encrypted
// answers on the long poll, acknowledgements, update pushes and the strict request checks.
#include "HandClient.h"

#include <gtest/gtest.h>

using namespace palomet::fakes;
using namespace palomet::fakes::testing;

namespace {

// Every test gets its own FakeService and a HandClient bound to it. Requests go out through the
// client, phone-side events are started through service.phone(), and results are read from the
// client's long-poll stream, the phone's data or the service's request log. Tests that need a
// paired browser start with pairByQr() and read later pushes from the stream it returns. Tests
// that send faulty requests on purpose leave out expectNoRejections(), since those requests are
// meant to land in the rejected list.
class FakeServiceTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a service
    // that is not listening. The sample is seeded before anything is paired; tests rely on its
    // conversation "100" and on its holding more than two conversations.
    void SetUp() override
    {
        ASSERT_TRUE(service.isListening());
        service.phone().data().seedSample();
    }
    // Adds one non-fatal failure per rejected request, so a failing test lists all of them with
    // their summaries and not just the first.
    void expectNoRejections()
    {
        for (const auto &r : service.log().rejected())
            ADD_FAILURE() << r.summary().toStdString();
    }

    // The client is built from a reference to the service, so the service has to be declared
    // first: members are constructed in this order and destroyed in reverse.
    FakeService service;
    HandClient client{service};
};

} // namespace

TEST_F(FakeServiceTest, QrPairingThenEncryptedRpcAnsweredOnTheLongPoll)
{
    authentication::RegisterPhoneRelayResponse registration;
    const HttpResult reg = client.registerQr(&registration);
    ASSERT_EQ(reg.status, 200) << reg.body.toStdString();
    EXPECT_EQ(reg.header("content-type"), "application/x-protobuf");
    EXPECT_EQ(registration.pairingkey().size(), 32u);
    EXPECT_FALSE(registration.authkeydata().tachyonauthtoken().empty());

    auto pairingStream = client.openStream();
    // openStream() returning does not show that the service has seen the request, so the test
    // waits for the service's own count before the phone scans.
    ASSERT_TRUE(FakeService::waitUntil([&] { return service.openStreamCount() == 1; }));
    // Registering and opening a stream do not pair anything; the phone's state changes with the
    // scan on the next line.
    EXPECT_FALSE(service.phone().isPaired());
    service.phone().scanQrCode(client.qrLink());
    ASSERT_TRUE(pairingStream->waitForElements(1));
    // The three brackets open the body, its list of elements and the first element.
    EXPECT_TRUE(pairingStream->bytes().startsWith("[[["));
    // The pair event brings the phone's device and a token that differs from the one given at
    // registration. Both must be taken into the client before it sends an RPC.
    ASSERT_TRUE(client.takePairEvent(*pairingStream));
    EXPECT_TRUE(service.phone().isPaired());
    EXPECT_EQ(client.mobile.sourceid(), service.phone().device().sourceid());
    EXPECT_NE(client.token.toStdString(), registration.authkeydata().tachyonauthtoken());

    // The old stream is dropped before the new one opens, because two open streams would make the
    // count 2 and the wait below looks for exactly 1.
    pairingStream.reset();
    auto stream = client.openStream();
    ASSERT_TRUE(FakeService::waitUntil([&] { return service.openStreamCount() == 1; }));

    client::ListConversationsRequest list;
    // Two is fewer than the sample holds, so the page has to stop early and carry a cursor.
    list.set_count(2);
    list.set_folder(client::ListConversationsRequest::INBOX);
    QString requestId;
    HandClient::RpcOptions o;
    o.messageType = rpc::BUGLE_ANNOTATION;
    // The POST is answered with an OutgoingRPCResponse, not with the conversations. Those arrive
    // on the long poll and are matched to the request through requestId.
    const HttpResult sent = client.sendRpc(rpc::LIST_CONVERSATIONS, &list, o, &requestId);
    ASSERT_EQ(sent.status, 200) << sent.body.toStdString();
    rpc::OutgoingRPCResponse ack;
    pblite::decodeText(sent.body, &ack);

    const auto answer = client.waitForAnswer(*stream, requestId);
    ASSERT_TRUE(answer.has_value());
    client::ListConversationsResponse page;
    ASSERT_TRUE(page.ParseFromArray(answer->constData(), int(answer->size())));
    ASSERT_EQ(page.conversations_size(), 2);
    EXPECT_TRUE(page.has_cursor()); // a third conversation remains
    // The answer carries the phone's own response identifier, not the request's.
    const auto data = stream->dataMessages();
    ASSERT_FALSE(data.isEmpty());
    EXPECT_NE(QString::fromStdString(data.constLast().responseid()), requestId);
    EXPECT_EQ(data.constLast().bugleroute(), rpc::DataEvent);

    // The log has the envelope and the decrypted request.
    const auto logged = service.log().to(Endpoint::SendMessage);
    // Registration and the stream go to other endpoints, so the list RPC is the only entry for
    // SendMessage.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].action, rpc::LIST_CONVERSATIONS);
    EXPECT_EQ(logged[0].payloadAs<client::ListConversationsRequest>().count(), 2);
    EXPECT_EQ(logged[0].header("x-user-agent"), "grpc-web-javascript/0.1");
    expectNoRejections();
}

TEST_F(FakeServiceTest, SendTextAnsweredThenEchoedAndIncomingTextPushed)
{
    auto stream = client.pairByQr();
    ASSERT_TRUE(stream);

    // Subscribe: updates are then addressed to this session.
    HandClient::RpcOptions sub;
    // The subscription uses the session ID as its request ID and carries no payload.
    sub.requestId = client.sessionId;
    sub.ttl = 0;
    ASSERT_EQ(client.sendRpc(rpc::GET_UPDATES, nullptr, sub).status, 200);
    // Status 200 shows that the service took the request, not that the phone has acted on it.
    // Without this wait the message below could be sent before the phone has a session to address
    // its updates to.
    ASSERT_TRUE(
        FakeService::waitUntil([&] { return !service.phone().activeSessionId().isEmpty(); }));

    client::SendMessageRequest send;
    send.set_conversationid("100");
    send.set_tmpid("tmp_000000000001");
    send.mutable_messagepayload()
        ->mutable_messagepayloadcontent()
        ->mutable_messagecontent()
        ->set_content("on my way");
    QString requestId;
    ASSERT_EQ(client.sendRpc(rpc::SEND_MESSAGE, &send, {}, &requestId).status, 200);
    // The answer is awaited before the incoming text is made, which keeps the send ahead of it in
    // the order checked at the end.
    const auto answer = client.waitForAnswer(*stream, requestId);
    ASSERT_TRUE(answer);
    client::SendMessageResponse response;
    response.ParseFromArray(answer->constData(), int(answer->size()));
    EXPECT_EQ(response.status(), client::SendMessageResponse::SUCCESS);

    const auto incoming = service.phone().receiveText("100", "see you");
    // Echo of the sent message, then the incoming one: both GET_UPDATES data for the session.
    ASSERT_TRUE(stream->waitForElements(3));
    QStringList texts;
    for (const auto &m : stream->dataMessages()) {
        rpc::RPCMessageData d;
        ASSERT_TRUE(d.ParseFromString(m.messagedata()));
        // The SEND_MESSAGE answer is on the same stream and holds no update, so it is passed over.
        if (d.action() != rpc::GET_UPDATES)
            continue;
        EXPECT_EQ(QString::fromStdString(d.sessionid()), client.sessionId);
        events::UpdateEvents u;
        // The update is wrapped twice: the stream's message holds a serialized RPCMessageData,
        // whose encrypted data opens with the client's own pair of keys to give the UpdateEvents.
        const QByteArray plain = phonecrypto::openRequest(
            client.aesKey, client.hmacKey, QByteArray::fromStdString(d.encrypteddata()));
        ASSERT_TRUE(u.ParseFromArray(plain.constData(), int(plain.size())));
        ASSERT_TRUE(u.has_messageevent());
        texts.append(QString::fromStdString(
            u.messageevent().data(0).messageinfo(0).messagecontent().content()));
    }
    // Comparing whole lists checks the order and also that neither text was pushed twice.
    EXPECT_EQ(texts, (QStringList{"on my way", "see you"}));
    // The incoming text must be stored on the phone as well as pushed, under the same message ID.
    EXPECT_EQ(service.phone().data().messages("100").constLast().messageid(), incoming.messageid());
    expectNoRejections();
}

// A reaction changes the phone's message and comes back to the browser as that message's
// update, as a sent message does; an incoming message can bring a photo after its text.
TEST_F(FakeServiceTest, AReactionAndAPhotoReachTheBrowserAsMessageUpdates)
{
    auto stream = client.pairByQr();
    ASSERT_TRUE(stream);
    HandClient::RpcOptions sub;
    sub.requestId = client.sessionId;
    sub.ttl = 0;
    ASSERT_EQ(client.sendRpc(rpc::GET_UPDATES, nullptr, sub).status, 200);
    ASSERT_TRUE(
        FakeService::waitUntil([&] { return !service.phone().activeSessionId().isEmpty(); }));
    // Decodes the whole stream again on each call, so the result is every message update since the
    // stream opened, oldest first, and its size can be polled in waitUntil. ASSERT macros cannot
    // be used in a lambda that returns a value, so elements that do not decode, or hold something
    // other than a message event, are skipped.
    const auto updates = [&]() {
        QList<conversations::Message> messages;
        for (const auto &m : stream->dataMessages()) {
            rpc::RPCMessageData d;
            if (!d.ParseFromString(m.messagedata()) || d.action() != rpc::GET_UPDATES)
                continue;
            events::UpdateEvents u;
            const QByteArray plain = phonecrypto::openRequest(
                client.aesKey, client.hmacKey, QByteArray::fromStdString(d.encrypteddata()));
            if (u.ParseFromArray(plain.constData(), int(plain.size())) && u.has_messageevent())
                messages.append(u.messageevent().data(0));
        }
        return messages;
    };

    // The ID is taken from the seeded data before the reaction is sent, so the update can be
    // compared with a message the phone already had.
    const QString messageId =
        QString::fromStdString(service.phone().data().messages("100").constLast().messageid());
    client::SendReactionRequest react;
    react.set_messageid(messageId.toStdString());
    react.mutable_reactiondata()->set_unicode("\U0001F44D");
    react.set_action(client::SendReactionRequest::ADD);
    ASSERT_EQ(client.sendRpc(rpc::SEND_REACTION, &react).status, 200);
    ASSERT_TRUE(FakeService::waitUntil([&] { return updates().size() == 1; }));
    const conversations::Message reacted = updates().constFirst();
    EXPECT_EQ(QString::fromStdString(reacted.messageid()), messageId);
    ASSERT_EQ(reacted.reactions_size(), 1);
    EXPECT_EQ(reacted.reactions(0).data().unicode(), "\U0001F44D");
    EXPECT_EQ(reacted.reactions(0).participantids_size(), 1);

    // Reacting to a message the phone does not have changes nothing and pushes nothing.
    react.set_messageid("no-such-message");
    ASSERT_EQ(client.sendRpc(rpc::SEND_REACTION, &react).status, 200);
    // Nothing on the stream marks that an update was not sent, so the test waits for the phone's
    // answer to the second reaction before counting. Each SEND_REACTION answer adds 1: one for the
    // real message and one for the unknown one give 2. The update count must then still be 1.
    ASSERT_TRUE(FakeService::waitUntil([&] {
        int answers = 0;
        for (const auto &m : stream->dataMessages()) {
            rpc::RPCMessageData d;
            answers += d.ParseFromString(m.messagedata()) && d.action() == rpc::SEND_REACTION;
        }
        return answers == 2;
    }));
    EXPECT_EQ(updates().size(), 1);

    // The media is registered with the phone first, because receiveText() attaches what addMedia()
    // returns.
    const auto photo = service.phone().addMedia("\x89PNG...", "image/png", "view.png");
    service.phone().receiveText("100", "look", {}, {photo});
    // The reaction's update is the first and the incoming message the second. Text and photo share
    // that one message as two messageinfo entries, so they do not raise the count to 3.
    ASSERT_TRUE(FakeService::waitUntil([&] { return updates().size() == 2; }));
    const conversations::Message incoming = updates().constLast();
    ASSERT_EQ(incoming.messageinfo_size(), 2);
    EXPECT_EQ(incoming.messageinfo(0).messagecontent().content(), "look");
    EXPECT_EQ(incoming.messageinfo(1).mediacontent().mediaid(), photo.mediaid());
    expectNoRejections();
}

TEST_F(FakeServiceTest, AcknowledgedElementsAreNotRedeliveredUnackedOnesAre)
{
    auto stream = client.pairByQr();
    ASSERT_TRUE(stream);
    // The returned IDs are kept because an acknowledgement names an element by its ID, and the
    // redelivered element is recognised by the same ID in its responseid.
    const QString first = service.phone().pushUserAlert(events::BROWSER_ACTIVE);
    const QString second = service.phone().pushUserAlert(events::MOBILE_BATTERY_LOW);
    ASSERT_TRUE(stream->waitForElements(2));

    // Only the first alert is acknowledged; the second is left open on purpose.
    client::AckMessageRequest ack;
    *ack.mutable_authdata() = client.auth(QString());
    ack.mutable_emptyarr();
    auto *entry = ack.add_acks();
    entry->set_requestid(first.toStdString());
    *entry->mutable_device() = client.browser;
    const HttpResult acked =
        client.post(client.rpcUrl(Host::Google, "Messaging/AckMessages"),
                    client.headers("application/json+protobuf"), pblite::encodeText(ack));
    ASSERT_EQ(acked.status, 200) << acked.body.toStdString();

    // An acknowledgement of something never delivered is a client fault.
    ack.mutable_acks(0)->set_requestid(lowerUuid().toStdString());
    const HttpResult bogus =
        client.post(client.rpcUrl(Host::Google, "Messaging/AckMessages"),
                    client.headers("application/json+protobuf"), pblite::encodeText(ack));
    EXPECT_EQ(bogus.status, 400);
    EXPECT_TRUE(bogus.body.contains("never delivered"));

    stream.reset();
    // The service must have noticed the closed stream before the next one opens, so that the
    // second alert is delivered again on a new stream.
    ASSERT_TRUE(FakeService::waitUntil([&] { return service.openStreamCount() == 0; }));
    auto next = client.openStream();
    // ack {count 1}, then the unacknowledged element again.
    ASSERT_TRUE(next->waitForElements(2));
    const auto payloads = next->payloads();
    ASSERT_TRUE(payloads[0].has_ack());
    // Two alerts were pushed and one was acknowledged, so 2 - 1 = 1 element is announced for
    // redelivery.
    EXPECT_EQ(payloads[0].ack().count(), 1);
    ASSERT_TRUE(payloads[1].has_data());
    EXPECT_EQ(QString::fromStdString(payloads[1].data().responseid()), second);
}

TEST_F(FakeServiceTest, StreamFramingAndEndOnCommand)
{
    auto stream = client.pairByQr();
    ASSERT_TRUE(stream);
    service.sendHeartbeat();
    service.phone().pushTyping("100", "+15550000100", true);
    ASSERT_TRUE(stream->waitForElements(2));
    // Ends the streams in an orderly way: the closing brackets are written and the reply finishes
    // without an error, unlike dropStreams() in the next test.
    service.endStreams();
    ASSERT_TRUE(FakeService::waitUntil([&] { return stream->finished(); }));
    EXPECT_EQ(stream->reply()->error(), QNetworkReply::NoError);
    const QByteArray body = stream->bytes();
    // An element's kind shows in which place is filled: the heartbeat has an empty array in the
    // third, the typing event has its data in the second.
    EXPECT_TRUE(body.startsWith("[[[null,null,[]],[null,["));
    // The first two brackets close the data and its element, the last two the list of elements and
    // the body.
    EXPECT_TRUE(body.endsWith("]]]]")) << body.right(20).toStdString();
    // Every element but the first follows a comma; the whole body is one JSON value.
    const auto parsed = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    // The body is an array with one entry, the list of elements, and that list holds the heartbeat
    // and the typing event.
    EXPECT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].size(), 2u);
}

TEST_F(FakeServiceTest, RawElementsAndDataForReaderTests)
{
    auto stream = client.pairByQr();
    ASSERT_TRUE(stream);
    service.longPoll().sendAckCount(2);
    // The text goes out as given, newline included; the service adds only the separating comma, as
    // the check for ",\n[" below shows.
    service.longPoll().sendRawElement("\n[null,null,null,null,[]]");
    rpc::RPCMessageData data;
    // A random session ID and the GaiaEvent route differ from what the phone's ordinary updates
    // carry. pushRpcData() lets a test send such a message, and the route must arrive unchanged.
    data.set_sessionid(lowerUuid().toStdString());
    data.set_action(rpc::GET_UPDATES);
    // The text is sealed with the keys the client holds, so it decrypts correctly even though the
    // result is not an UpdateEvents.
    data.set_encrypteddata(service.phone().seal("not an update").toStdString());
    service.phone().pushRpcData(data, rpc::GaiaEvent);
    // The acknowledgement count, the raw element and the data message make three.
    ASSERT_TRUE(stream->waitForElements(3));
    EXPECT_EQ(stream->payloads()[0].ack().count(), 2);
    EXPECT_TRUE(stream->bytes().contains(",\n[null,null,null,null,[]]"));
    const auto m = stream->dataMessages().constLast();
    EXPECT_EQ(m.bugleroute(), rpc::GaiaEvent);
    rpc::RPCMessageData back;
    ASSERT_TRUE(back.ParseFromString(m.messagedata()));
    EXPECT_EQ(phonecrypto::openRequest(client.aesKey, client.hmacKey,
                                       QByteArray::fromStdString(back.encrypteddata())),
              "not an update");
    // The bytes stop inside a JSON string, and dropStreams() adds no closing brackets, so the cut
    // text stays the last thing the reader has.
    service.longPoll().sendRawBytes("[null,[\"cut");
    service.dropStreams();
    ASSERT_TRUE(FakeService::waitUntil([&] { return stream->finished(); }));
    EXPECT_TRUE(stream->bytes().endsWith("[null,[\"cut"));
}

TEST_F(FakeServiceTest, RejectsMalformedRequestsWithAReason)
{
    auto stream = client.pairByQr();
    ASSERT_TRUE(stream);
    client::GetConversationRequest get;
    get.set_conversationid("100");
    const QByteArray goodBody =
        pblite::encodeText(client.envelope(rpc::GET_CONVERSATION, &get, {}));
    const Headers good = client.headers("application/json+protobuf");
    const QUrl url = client.rpcUrl(Host::Google, "Messaging/SendMessage");
    // The unchanged request must pass first. Each case below alters one thing about it, so a
    // refusal can be put down to that change.
    ASSERT_EQ(client.post(url, good, goodBody).status, 200);

    // Builds a new envelope for the same RPC and lets the caller alter it before it is encoded, so
    // the body stays well-formed and only the altered field is at fault.
    auto envelopeWith = [&](auto change) {
        rpc::OutgoingRPCMessage m = client.envelope(rpc::GET_CONVERSATION, &get, {});
        change(m);
        return pblite::encodeText(m);
    };
    // Headers are an ordered list of name and value pairs, so swapping two entries keeps the set
    // complete and breaks only the order.
    Headers swapped = good;
    std::swap(swapped[0], swapped[1]);
    Headers upper = good;
    upper[0].first = "Sec-Ch-Ua";
    HandClient::RpcOptions plain;
    plain.encrypt = false;
    HandClient::RpcOptions badTtl;
    badTtl.ttl = 5;
    QByteArray trailing = goodBody;
    // Replaces the final bracket by ",null]", turning for example [1,2] into [1,2,null]. The body
    // is still valid JSON, but not the form the encoder writes.
    trailing.chop(1);
    trailing += ",null]";

    // Most cases share status 400, so the status alone would not show that the intended check
    // fired; reason is a piece of text the response body must also contain.
    struct Case
    {
        const char *name;
        QUrl url;
        Headers headers;
        QByteArray body;
        int status;
        const char *reason;
    } cases[] = {
        {"missing header", url, without(good, "sec-ch-ua"), goodBody, 400,
         "missing header 'sec-ch-ua'"},
        {"wrong API key", url, replaced(good, "x-goog-api-key", "nope"), goodBody, 400,
         "x-goog-api-key"},
        {"out of order", url, swapped, goodBody, 400, "comes before"},
        {"upper-case name", url, upper, goodBody, 400, "lower case"},
        {"extra header", url, good + Headers{{"x-debug", "1"}}, goodBody, 400, "unexpected header"},
        {"wrong content type", url, replaced(good, "content-type", "application/x-protobuf"),
         goodBody, 400, "content-type"},
        {"bad digest", url,
         good + Headers{{"cookie", "SAPISID=abc"},
                        {"authorization", "SAPISIDHASH 1_" + QByteArray(40, 'a')}},
         goodBody, 400, "digest"},
        {"trailing null", url, good, trailing, 400, "canonical"},
        {"upper-case request ID", url, good, envelopeWith([](rpc::OutgoingRPCMessage &m) {
             const std::string id =
                 QString::fromStdString(m.data().requestid()).toUpper().toStdString();
             // The ID is held in both data and auth. Both copies change, so they still agree and
             // the upper case is the only fault.
             m.mutable_data()->set_requestid(id);
             m.mutable_auth()->set_requestid(id);
         }),
         400, "lower-case UUID"},
        {"route", url, good, envelopeWith([](rpc::OutgoingRPCMessage &m) {
             m.mutable_data()->set_bugleroute(rpc::PairEvent);
         }),
         400, "bugleRoute"},
        {"config version", url, good, envelopeWith([](rpc::OutgoingRPCMessage &m) {
             m.mutable_auth()->mutable_configversion()->set_v2(5);
         }),
         400, "configVersion"},
        {"unknown token", url, good, envelopeWith([](rpc::OutgoingRPCMessage &m) {
             m.mutable_auth()->set_tachyonauthtoken("forged");
         }),
         401, "never issued"},
        {"no mobile", url, good, envelopeWith([](rpc::OutgoingRPCMessage &m) { m.clear_mobile(); }),
         400, "mobile"},
        {"plaintext payload", url, good,
         pblite::encodeText(client.envelope(rpc::GET_CONVERSATION, &get, plain)), 400,
         "must be encrypted"},
        {"TTL", url, good, pblite::encodeText(client.envelope(rpc::GET_CONVERSATION, &get, badTtl)),
         400, "TTL"},
        {"wrong keys", url, good, envelopeWith([&](rpc::OutgoingRPCMessage &m) {
             // The payload lies inside messagedata as a serialized message, so it is parsed,
             // altered and written back. It is sealed with the right AES key but a random HMAC
             // key, which makes the authentication check fail.
             rpc::OutgoingRPCData d;
             d.ParseFromString(m.data().messagedata());
             d.set_encryptedprotodata(
                 phonecrypto::sealRequest(client.aesKey, phonecrypto::randomBytes(32), "x")
                     .toStdString());
             m.mutable_data()->set_messagedata(d.SerializeAsString());
         }),
         400, "HMAC"},
        {"wrong host", client.rpcUrl(Host::Service, "Messaging/SendMessage"), good, goodBody, 400,
         "host"},
        {"unknown method", client.rpcUrl(Host::Google, "Messaging/Nope"), good, goodBody, 404,
         "no such method"},
    };
    // The checks are non-fatal and print the case's name, so one wrong case does not hide the ones
    // after it.
    for (const Case &c : cases) {
        const HttpResult r = client.post(c.url, c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.toStdString();
        EXPECT_TRUE(r.body.contains(c.reason)) << c.name << ": " << r.body.toStdString();
    }
    // Each faulty request is logged as rejected exactly once, and the good request sent first is
    // not among them.
    EXPECT_EQ(service.log().rejected().size(), qsizetype(std::size(cases)));
    EXPECT_FALSE(service.log().rejected().constFirst().rejection.isEmpty());
}

TEST_F(FakeServiceTest, TokenRefreshNeedsTheSignatureOfTheRegisteredKey)
{
    auto stream = client.pairByQr();
    ASSERT_TRUE(stream);
    // Sends a refresh request that is complete apart from what the caller varies: the signing key
    // and how far the timestamp lies from the service's clock, in seconds.
    auto refresh = [&](const phonecrypto::P256KeyPair &key, qint64 skewSeconds) {
        authentication::RegisterRefreshRequest r;
        *r.mutable_messageauth() = client.auth(QString());
        *r.mutable_currbrowserdevice() = client.browser;
        // The service's clock is in milliseconds and the field in microseconds. A skew of -3600
        // subtracts 3,600,000 ms before the sum is multiplied by 1000.
        const qint64 ts = (service.nowMs() + skewSeconds * 1000) * 1000;
        r.set_unixtimestamp(ts);
        // The signed text is the request ID, a colon and the timestamp in decimal. Both must be
        // the values sent in the same message, so the auth data has to be filled in before this
        // point.
        r.set_signature(key.signSha256(QByteArray::fromStdString(r.messageauth().requestid()) +
                                       ':' + QByteArray::number(ts))
                            .toStdString());
        r.mutable_parameters()->mutable_emptyarr();
        auto *push = r.mutable_parameters()->mutable_moreparameters();
        push->set_three(3);
        push->mutable_pushreg()->set_type("messages_web");
        push->mutable_pushreg()->set_url("https://push.example/endpoint");
        push->mutable_pushreg()->set_p256dh("BPq-_x");
        push->mutable_pushreg()->set_auth("c2VjcmV0");
        r.set_messagetype(2);
        return client.post(client.rpcUrl(Host::Google, "Registration/RegisterRefresh"),
                           client.headers("application/json+protobuf"), pblite::encodeText(r));
    };
    const HttpResult ok = refresh(client.refreshKey, 0);
    ASSERT_EQ(ok.status, 200) << ok.body.toStdString();
    authentication::RegisterRefreshResponse response;
    pblite::decodeText(ok.body, &response);
    EXPECT_FALSE(response.tokendata().tachyonauthtoken().empty());
    // A successful refresh also stores the push address from the request in the browser's session.
    EXPECT_EQ(service.sessions().find(service.phone().pairedBrowserId())->pushUrl,
              "https://push.example/endpoint");

    // Each of the next two requests has one fault: a key other than the registered one gives 401,
    // and a correct signature over a timestamp one hour old gives 400.
    phonecrypto::P256KeyPair stranger;
    const HttpResult forged = refresh(stranger, 0);
    EXPECT_EQ(forged.status, 401);
    EXPECT_TRUE(forged.body.contains("signature"));
    const HttpResult stale = refresh(client.refreshKey, -3600);
    EXPECT_EQ(stale.status, 400);
    EXPECT_TRUE(stale.body.contains("unixTimestamp"));

    // The fault is set after the ordinary refreshes so that it does not touch them. The answer is
    // then a 200 with no token data, which shows that the status alone does not promise a new
    // token.
    service.setFault(Fault::RefreshWithoutToken, Endpoint::RegisterRefresh, 1);
    const HttpResult empty = refresh(client.refreshKey, 0);
    ASSERT_EQ(empty.status, 200);
    authentication::RegisterRefreshResponse none;
    pblite::decodeText(empty.body, &none);
    EXPECT_FALSE(none.has_tokendata());
}

TEST_F(FakeServiceTest, UnpairRevokesTokensAndTellsTheBrowser)
{
    auto stream = client.pairByQr();
    ASSERT_TRUE(stream);
    service.phone().unpair();
    // The stream from pairByQr() starts without elements, so the first one to arrive is the notice
    // that the pairing was revoked.
    ASSERT_TRUE(stream->waitForElements(1));
    events::RPCPairData pair;
    ASSERT_TRUE(pair.ParseFromString(stream->dataMessages().constLast().messagedata()));
    EXPECT_TRUE(pair.has_revoked());
    client::GetConversationRequest get;
    // The stream still delivered the notice, but the client's token is now refused.
    const HttpResult after = client.sendRpc(rpc::GET_CONVERSATION, &get);
    EXPECT_EQ(after.status, 401);
    // With no paired browser left, a push from the phone throws instead of being queued.
    EXPECT_THROW(service.phone().pushUserAlert(events::BROWSER_ACTIVE), PhoneError);
}

TEST_F(FakeServiceTest, PhoneIgnoresRpcsOfABrowserItIsNotPairedWith)
{
    // The browser registers but no QR code is scanned, so it holds a token the service accepts
    // while the phone is not paired with it.
    ASSERT_EQ(client.registerQr().status, 200);
    auto stream = client.openStream();
    ASSERT_TRUE(FakeService::waitUntil([&] { return service.openStreamCount() == 1; }));
    client::NotifyDittoActivityRequest ping;
    ping.set_success(true);
    QString id;
    const HttpResult r = client.sendRpc(rpc::NOTIFY_DITTO_ACTIVITY, &ping, {}, &id);
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    // The phone records an RPC even when it ignores it. Waiting for that record first means the
    // missing answer below is not just a late one.
    ASSERT_TRUE(service.phone().waitForRpc(rpc::NOTIFY_DITTO_ACTIVITY));
    EXPECT_FALSE(service.phone().receivedRpcs().constLast().ignoredBecause.isEmpty());
    // This wait is expected to run out, so it is given its own limit.
    EXPECT_FALSE(client.waitForAnswer(*stream, id, 200));
    // Being ignored by the phone is a note on the logged request, not a rejection, which is why
    // expectNoRejections() still holds here.
    EXPECT_TRUE(
        service.log().to(Endpoint::SendMessage).constLast().phoneNote.contains("not paired"));
    expectNoRejections();
}
