#pragma once

#include "GMSendMessageParams.h"
#include "async/Cancellation.h"
#include "async/Clock.h"
#include "async/Completion.h"

#include "support/MessageCodec.h"

#include "client.pb.h"
#include "rpc.pb.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace palomet {

class AuthData;
class GMHTTPClient;

// The RPC session of one client: frames each request into an encrypted envelope, posts it to
// "/SendMessage", hands every answer that arrives on the long poll to the request waiting for it,
// reports requests that wait too long, and acknowledges received data in batches.
//
// Hold it through std::shared_ptr: its background tasks (posts, watchdogs, the acknowledgement
// ticker) reach it only weakly and end when it is gone. Destroying it fails every pending waiter
// with CancelledError and stops the ticker.
class SessionHandler : public std::enable_shared_from_this<SessionHandler>
{
public:
    // One answer or update received on the long poll.
    struct IncomingDataEvent
    {
        rpc::IncomingRPCMessage incoming;
        rpc::RPCMessageData message;
        std::optional<QByteArray> decryptedData;

        // The decrypted data when present (even empty), else the message's plain data.
        QByteArray payload() const;
    };

    using SlowRequestCallback = std::function<QCoro::Task<>()>;

    static constexpr Clock::Duration kSlowRequestAfter = std::chrono::seconds(5);
    static constexpr Clock::Duration kAckInterval = std::chrono::seconds(5);
    // At most this many identifiers go into one acknowledgement request: a burst of thousands of
    // updates acknowledged in one request took longer than a frame to build and to encode, on
    // the window's thread. A flush sends its requests one after another.
    static constexpr std::size_t kMaxAcksPerRequest = 500;

    static std::shared_ptr<SessionHandler> create(std::shared_ptr<AuthData> authData,
                                                  std::shared_ptr<GMHTTPClient> httpClient,
                                                  std::shared_ptr<Clock> clock = Clock::system());
    ~SessionHandler();
    SessionHandler(const SessionHandler &) = delete;
    SessionHandler &operator=(const SessionHandler &) = delete;

    const QString &sessionID() const { return m_sessionID; }
    void setSessionID(QString sessionID) { m_sessionID = std::move(sessionID); }
    // A new random session identifier, lower case.
    void resetSessionID();

    void setOnRequestSlow(SlowRequestCallback callback) { m_onRequestSlow = std::move(callback); }

    // Frames one request: the request identifier (lower case) and the envelope. Throws what
    // serialisation or encryption throws; nothing is posted.
    std::pair<QString, rpc::OutgoingRPCMessage>
    buildOutgoingMessage(const GMSendMessageParams &params);

    // Frames and posts; returns once the HTTP exchange succeeded. Throws framing, HTTP and
    // transport errors; CancelledError when `token` is cancelled first (the post is aborted).
    QCoro::Task<> sendMessage(GMSendMessageParams params, CancellationToken token = {});

    // Frames, posts and waits for the phone's answer on the long poll. Throws framing and post
    // errors, and CancelledError when `token` is cancelled or the session goes away first. A
    // cancelled wait removes its waiter at once; the post itself goes on, so the phone may
    // still get the request (its answer then finds no waiter). A request that acts on the phone
    // (a text, a reaction, a deletion) whose post broke off after it may have reached the service
    // keeps waiting for the phone's answer instead of failing: only `token` ends that wait, so
    // such a caller must bound it; its cancellation also aborts such a post still on its way.
    QCoro::Task<IncomingDataEvent> sendMessageWithResponse(GMSendMessageParams params,
                                                           CancellationToken token = {});

    // Convenience forms of the two above. requestDecoded decodes the answer's payload as T and
    // throws schema::DecodeError when it does not decode.
    template <typename T> QCoro::Task<T> requestDecoded(GMSendMessageParams params);
    QCoro::Task<> sendParams(GMSendMessageParams params) { return sendMessage(std::move(params)); }

    // Fails the waiter registered under `requestID`, if any.
    void failWaiter(const QString &requestID, std::exception_ptr error);
    // Hands a received data event to the request waiting for it; false when none took it.
    bool resolveWaiter(const IncomingDataEvent &event);
    std::size_t waiterCount() const { return m_responseWaiters.size(); }

    // Acknowledgements.
    void queueAck(const QString &id);
    void startAckTicker();
    QCoro::Task<> stopAckTicker(bool flush);
    // Acknowledges every queued identifier, in requests of at most kMaxAcksPerRequest; never
    // throws. Identifiers that could not be sent stay queued.
    QCoro::Task<> sendAcks();
    bool isAckTickerRunning() const { return m_ackTicker.has_value(); }
    const std::set<QString> &queuedAcks() const { return m_ackIDs; }

private:
    SessionHandler(std::shared_ptr<AuthData> authData, std::shared_ptr<GMHTTPClient> httpClient,
                   std::shared_ptr<Clock> clock);

    struct Waiter
    {
        Completer<IncomingDataEvent> completer;
        CancellationToken watchdog;
    };

    QString sendMessageURL() const;
    QString ackMessagesURL() const;
    // The next acknowledgement request, taking its identifiers out of `ids`; nothing when the
    // credentials it needs are missing.
    std::optional<client::AckMessageRequest> takeAckBatch(std::set<QString> &ids) const;
    // `once`: the network stack must not post it a second time by itself. `token` aborts the
    // exchange.
    static QCoro::Task<> postEnvelope(std::weak_ptr<SessionHandler> weak, QString requestID,
                                      rpc::OutgoingRPCMessage envelope, bool once,
                                      CancellationToken token);
    static QCoro::Task<> watchRequest(std::weak_ptr<SessionHandler> weak, QString requestID,
                                      CancellationToken token);
    static QCoro::Task<> runAckTicker(std::weak_ptr<SessionHandler> weak, CancellationToken token);

    std::shared_ptr<AuthData> m_authData;
    std::shared_ptr<GMHTTPClient> m_httpClient;
    std::shared_ptr<Clock> m_clock;
    std::map<QString, Waiter> m_responseWaiters;
    SlowRequestCallback m_onRequestSlow;
    std::set<QString> m_ackIDs;
    std::optional<CancellationToken> m_ackTicker;
    QString m_sessionID;
};

template <typename T> QCoro::Task<T> SessionHandler::requestDecoded(GMSendMessageParams params)
{
    const auto event = co_await sendMessageWithResponse(std::move(params));
    co_return schema::decode<T>(event.payload());
}

} // namespace palomet
