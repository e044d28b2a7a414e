#pragma once

// A realtime channel wired to a loopback HTTP server and a virtual clock, with helpers that play
// the phone's side of the request cipher.
#include "../async/AsyncTestSupport.h"
#include "LoopbackHttpServer.h"

#include "async/VirtualClock.h"
#include "pblite/PBLite.h"
#include "realtime/LongPollConnection.h"
#include "realtime/SessionHandler.h"
#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/GMEventHandler.h"
#include "transport/GMHTTPClient.h"

#include "client.pb.h"
#include "events.pb.h"
#include "rpc.pb.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace palomet::test {

class RecordingEventHandler : public GMEventHandler
{
public:
    QCoro::Task<void> handleEvent(GMEvent event) override
    {
        events.push_back(std::move(event));
        co_return;
    }
    std::vector<GMEvent::Kind> kinds() const
    {
        std::vector<GMEvent::Kind> out;
        for (const auto &e : events)
            out.push_back(e.kind());
        return out;
    }
    int count(GMEvent::Kind kind) const
    {
        int n = 0;
        for (const auto &e : events)
            n += e.kind() == kind;
        return n;
    }
    std::vector<GMEvent> events;
};

inline authentication::Device device(std::int64_t userID, const std::string &sourceID)
{
    authentication::Device d;
    d.set_userid(userID);
    d.set_sourceid(sourceID);
    d.set_network("Bugle");
    return d;
}

class RealtimeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        // A wall time with a sub-millisecond part, so that whole-microsecond timestamps show.
        clock = std::make_shared<VirtualClock>(
            Clock::WallTime(std::chrono::microseconds(1'760'000'000'123'457)));
        auth = std::make_shared<AuthData>();
        auth->setBrowser(device(1, "browser-source"));
        auth->setMobile(device(2, "phone-source"));
        auth->updateTachyon("token-1", 86'400'000'000, clock->wallNow());
        http =
            std::make_shared<GMHTTPClient>(auth, std::nullopt, Endpoints::allAt(server.baseUrl()));
        session = SessionHandler::create(auth, http, clock);
        handler = std::make_shared<RecordingEventHandler>();
        connection = LongPollConnection::create(auth, http, session, handler, {}, clock);
        server.setHandler([this](HttpExchange *exchange) { route(exchange); });
    }

    void TearDown() override
    {
        if (connection)
            connection->disconnect();
        for (auto *exchange : server.pendingExchanges())
            exchange->drop();
        connection.reset();
        session.reset();
        settle();
    }

    // Answers by path; ReceiveMessages exchanges are kept open for the test to stream into.
    virtual void route(HttpExchange *exchange)
    {
        const QByteArray path = exchange->request().path;
        if (path.endsWith("/ReceiveMessages")) {
            polls.push_back(exchange);
            if (streamOnPoll) {
                exchange->beginStream(200, {{"content-type", "application/json+protobuf"}});
                exchange->sendChunk("[[");
            }
            return;
        }
        if (path.endsWith("/SendMessage")) {
            sent.push_back(exchange->request());
            sentAt.push_back(clock->now());
            if (dropSends) {
                // The service read the post; the connection breaks before its answer.
                exchange->drop();
                return;
            }
            if (sendStatus == 0)
                return; // stalled
            exchange->respond(sendStatus, sendStatus == 200 ? "[]" : "failure",
                              {{"content-type", "application/json+protobuf"}});
            return;
        }
        if (path.endsWith("/AckMessages")) {
            acks.push_back(exchange->request());
            const int status = failingAck == acks.size() - 1 ? 500 : ackStatus;
            exchange->respond(status, status == 200 ? "[]" : "failure",
                              {{"content-type", "application/json+protobuf"}});
            return;
        }
        if (path.endsWith("/RegisterRefresh")) {
            refreshes.push_back(exchange->request());
            exchange->respond(refreshStatus, refreshBody,
                              {{"content-type", "application/json+protobuf"}});
            return;
        }
        exchange->respond(404);
    }

    // Runs the real event loop (for loopback I/O) and the clock's due wake-ups until `condition`.
    bool pump(const std::function<bool()> &condition, int limitMs = 3000)
    {
        return runUntil(
            [&] {
                clock->settle();
                return condition();
            },
            limitMs);
    }
    // Lets posted wake-ups and loopback I/O run: a request started now reaches the server.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            clock->settle();
            QEventLoop loop;
            QTimer::singleShot(2, &loop, &QEventLoop::quit);
            loop.exec();
        }
        clock->settle();
    }
    // Advances virtual time in steps, letting loopback I/O run in between.
    void advance(Clock::Duration duration, Clock::Duration step = std::chrono::seconds(1))
    {
        const auto target = clock->now() + duration;
        while (clock->now() < target) {
            clock->advanceTo(std::min(target, clock->now() + step));
            settle();
        }
    }

    // Advances virtual time from timer to timer (fast over days), letting I/O run in between.
    void advanceByTimers(Clock::Duration duration)
    {
        const auto target = clock->now() + duration;
        settle();
        while (auto next = clock->nextDeadline()) {
            if (*next > target)
                break;
            clock->advanceTo(*next);
            settle();
        }
        clock->advanceTo(target);
        settle();
    }

    // The phone's answer (or update) as it arrives on the long poll.
    rpc::IncomingRPCMessage incoming(const std::string &sessionID, rpc::ActionType action,
                                     const std::string &plain, bool encrypt = true,
                                     const std::string &responseID = "response-1")
    {
        rpc::RPCMessageData data;
        data.set_sessionid(sessionID);
        data.set_action(action);
        if (encrypt)
            data.set_encrypteddata(
                auth->requestCrypto().encrypt(QByteArray::fromStdString(plain)).toStdString());
        else
            data.set_unencrypteddata(plain);
        rpc::IncomingRPCMessage message;
        message.set_responseid(responseID);
        message.set_bugleroute(rpc::DataEvent);
        message.set_messagedata(schema::encode(data));
        return message;
    }

    static rpc::OutgoingRPCMessage envelopeOf(const RecordedRequest &request)
    {
        return PBLite::decode<rpc::OutgoingRPCMessage>(request.body);
    }

    static std::string requestIDOf(const RecordedRequest &request)
    {
        return envelopeOf(request).data().requestid();
    }

    // The PBLite text of a long-poll payload carrying `message`.
    static QByteArray payloadText(const rpc::IncomingRPCMessage &message)
    {
        rpc::LongPollingPayload payload;
        *payload.mutable_data() = message;
        return PBLite::encode(payload);
    }

    LoopbackHttpServer server;
    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<AuthData> auth;
    std::shared_ptr<GMHTTPClient> http;
    std::shared_ptr<SessionHandler> session;
    std::shared_ptr<RecordingEventHandler> handler;
    std::shared_ptr<LongPollConnection> connection;

    std::vector<QPointer<HttpExchange>> polls;
    bool streamOnPoll = true;
    std::vector<RecordedRequest> sent;
    std::vector<Clock::TimePoint> sentAt;
    int sendStatus = 200;
    bool dropSends = false;
    std::vector<RecordedRequest> acks;
    int ackStatus = 200;
    // The one acknowledgement request (counted from 0) that fails whatever ackStatus says.
    std::optional<std::size_t> failingAck;
    std::vector<RecordedRequest> refreshes;
    int refreshStatus = 200;
    QByteArray refreshBody = "[]";
};

} // namespace palomet::test
