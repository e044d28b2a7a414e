#include "SessionHandler.h"

#include "RealtimeLog.h"
#include "async/Sleep.h"
#include "async/Spawn.h"

#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/GMConstants.h"
#include "transport/GMHTTPClient.h"
#include "transport/GMTransportError.h"

#include <QUuid>

#include <algorithm>

namespace palomet {

namespace {

QString newLowerCaseUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

// What the phone does for these the contact sees (a text, a reaction) or cannot take back (a
// deletion): a post whose answer was lost must never be posted a second time behind the
// caller's back. The caller hears of the lost connection and decides.
bool actsOnce(rpc::ActionType action)
{
    switch (action) {
    case rpc::SEND_MESSAGE:
    case rpc::SEND_REPLY:
    case rpc::RESEND_MESSAGE:
    case rpc::SEND_REACTION:
    case rpc::DELETE_MESSAGE:
        return true;
    default:
        return false;
    }
}

QCoro::Task<> postRPC(std::shared_ptr<GMHTTPClient> http, QString url,
                      rpc::OutgoingRPCMessage envelope, bool once, CancellationToken token = {})
{
    if (once) {
        co_await http->postOnce<rpc::OutgoingRPCResponse>(url, GMHTTPClient::Encoding::pblite,
                                                          envelope, "*/*", std::move(token));
    } else {
        co_await http->postRequest<rpc::OutgoingRPCResponse>(url, GMHTTPClient::Encoding::pblite,
                                                             envelope, "*/*", std::move(token));
    }
}

} // namespace

QByteArray SessionHandler::IncomingDataEvent::payload() const
{
    if (decryptedData)
        return *decryptedData;
    return QByteArray::fromStdString(message.unencrypteddata());
}

std::shared_ptr<SessionHandler> SessionHandler::create(std::shared_ptr<AuthData> authData,
                                                       std::shared_ptr<GMHTTPClient> httpClient,
                                                       std::shared_ptr<Clock> clock)
{
    return std::shared_ptr<SessionHandler>(
        new SessionHandler(std::move(authData), std::move(httpClient), std::move(clock)));
}

SessionHandler::SessionHandler(std::shared_ptr<AuthData> authData,
                               std::shared_ptr<GMHTTPClient> httpClient,
                               std::shared_ptr<Clock> clock)
    : m_authData(std::move(authData)), m_httpClient(std::move(httpClient)),
      m_clock(std::move(clock)), m_sessionID(newLowerCaseUuid())
{}

SessionHandler::~SessionHandler()
{
    if (m_ackTicker)
        m_ackTicker->cancel();
    // Waiters are failed with CancelledError by their completers; their watchdogs end.
    for (auto &[id, waiter] : m_responseWaiters)
        waiter.watchdog.cancel();
}

void SessionHandler::resetSessionID()
{
    m_sessionID = newLowerCaseUuid();
}

QString SessionHandler::sendMessageURL() const
{
    const auto &endpoints = m_httpClient->endpoints();
    return m_authData->hasRequiredCookies() ? endpoints.sendMessageURLGoogle()
                                            : endpoints.sendMessageURL();
}

QString SessionHandler::ackMessagesURL() const
{
    const auto &endpoints = m_httpClient->endpoints();
    return m_authData->hasRequiredCookies() ? endpoints.ackMessagesURLGoogle()
                                            : endpoints.ackMessagesURL();
}

std::pair<QString, rpc::OutgoingRPCMessage>
SessionHandler::buildOutgoingMessage(const GMSendMessageParams &params)
{
    const QString requestID = (params.requestID ? *params.requestID : newLowerCaseUuid()).toLower();
    const std::string requestIDText = toStd(requestID);

    rpc::OutgoingRPCData data;
    data.set_requestid(requestIDText);
    data.set_action(params.action);
    data.set_sessionid(toStd(m_sessionID));
    if (params.data) {
        const std::string plain = schema::encode(*params.data);
        if (params.dontEncrypt) {
            data.set_unencryptedprotodata(plain);
        } else {
            const QByteArray sealed =
                m_authData->requestCrypto().encrypt(QByteArray::fromStdString(plain));
            data.set_encryptedprotodata(sealed.toStdString());
        }
    }

    rpc::OutgoingRPCMessage envelope;
    if (const auto &mobile = m_authData->mobile())
        *envelope.mutable_mobile() = *mobile;
    auto *message = envelope.mutable_data();
    message->set_requestid(requestIDText);
    message->set_bugleroute(rpc::DataEvent);
    message->set_messagedata(schema::encode(data));
    auto *type = message->mutable_messagetypedata();
    type->mutable_emptyarr();
    type->set_messagetype(params.messageType == rpc::UNKNOWN_MESSAGE_TYPE ? rpc::BUGLE_MESSAGE
                                                                          : params.messageType);

    auto *auth = envelope.mutable_auth();
    auth->set_requestid(requestIDText);
    if (const auto &token = m_authData->tachyonAuthToken())
        auth->set_tachyonauthtoken(token->toStdString());
    *auth->mutable_configversion() = GMConstants::makeConfigVersion();

    if (const auto &dest = m_authData->destRegID())
        envelope.add_destregistrationids(toStd(dest->toString(QUuid::WithoutBraces).toLower()));
    if (params.customTTL != 0) {
        envelope.set_ttl(params.customTTL);
    } else if (!params.omitTTL) {
        if (const auto ttl = m_authData->tachyonTTL())
            envelope.set_ttl(*ttl);
    }
    return {requestID, std::move(envelope)};
}

QCoro::Task<> SessionHandler::sendMessage(GMSendMessageParams params, CancellationToken token)
{
    auto [requestID, envelope] = buildOutgoingMessage(params);
    co_await postRPC(m_httpClient, sendMessageURL(), std::move(envelope), actsOnce(params.action),
                     std::move(token));
}

QCoro::Task<SessionHandler::IncomingDataEvent>
SessionHandler::sendMessageWithResponse(GMSendMessageParams params, CancellationToken token)
{
    auto [requestID, envelope] = buildOutgoingMessage(params);
    token.throwIfCancelled();

    auto [completer, completion] = makeCompletion<IncomingDataEvent>();
    // One waiter per identifier: a caller-supplied identifier that is still awaited ends the
    // earlier wait.
    if (auto earlier = m_responseWaiters.find(requestID); earlier != m_responseWaiters.end()) {
        earlier->second.watchdog.cancel();
        m_responseWaiters.erase(earlier);
    }
    CancellationToken watchdog;
    m_responseWaiters.emplace(requestID, Waiter{std::move(completer), watchdog});

    const std::weak_ptr<SessionHandler> weak = weak_from_this();
    const bool once = actsOnce(params.action);
    // A request that acts on the phone is cut off with its caller's wait: the caller moves on (it
    // asks the phone what became of it), and a post still on its way must not reach the service
    // after that question. Any other post goes on, and a late answer finds no waiter.
    detach(postEnvelope(weak, requestID, std::move(envelope), once,
                        once ? token : CancellationToken()),
           "send message");
    detach(watchRequest(weak, requestID, watchdog), "slow-request watchdog");

    auto registration = token.onCancel([weak, id = requestID]() {
        if (auto self = weak.lock())
            self->failWaiter(id, std::make_exception_ptr(CancelledError()));
    });
    // From here on `this` may be gone when the completion resumes us; it is not touched again.
    co_return co_await completion;
}

QCoro::Task<> SessionHandler::postEnvelope(std::weak_ptr<SessionHandler> weak, QString requestID,
                                           rpc::OutgoingRPCMessage envelope, bool once,
                                           CancellationToken token)
{
    std::shared_ptr<GMHTTPClient> http;
    QString url;
    {
        auto self = weak.lock();
        if (!self)
            co_return;
        http = self->m_httpClient;
        url = self->sendMessageURL();
    }
    std::exception_ptr failure;
    try {
        co_await postRPC(std::move(http), std::move(url), std::move(envelope), once,
                         std::move(token));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The phone answers on the long poll, not in this exchange: once the service may have taken
    // the post, only the phone can tell whether it acted, and its answer may be moments away. The
    // caller's own bound ends the wait when it never comes. (A request that is posted again
    // anyway needs no answer of the first post: its own answer ends its own wait.)
    if (once && GMTransportError::mayHaveArrived(failure)) {
        qCInfo(lcRealtime) << "Post's answer lost; the phone's answer is awaited requestID="
                           << requestID;
        co_return;
    }
    if (auto self = weak.lock())
        self->failWaiter(requestID, failure);
}

QCoro::Task<> SessionHandler::watchRequest(std::weak_ptr<SessionHandler> weak, QString requestID,
                                           CancellationToken token)
{
    std::shared_ptr<Clock> clock;
    {
        auto self = weak.lock();
        if (!self)
            co_return;
        clock = self->m_clock;
    }
    // The token is cancelled once the waiter is gone: no check is left to make then.
    if (!co_await sleepFor(clock, kSlowRequestAfter, token))
        co_return;
    SlowRequestCallback callback;
    {
        auto self = weak.lock();
        if (!self || !self->m_responseWaiters.contains(requestID) || !self->m_onRequestSlow)
            co_return;
        callback = self->m_onRequestSlow;
    }
    qCDebug(lcRealtime) << "Request slow requestID=" << requestID;
    co_await callback();
}

void SessionHandler::failWaiter(const QString &requestID, std::exception_ptr error)
{
    auto node = m_responseWaiters.extract(requestID);
    if (node.empty())
        return;
    node.mapped().watchdog.cancel();
    node.mapped().completer.fail(std::move(error));
}

bool SessionHandler::resolveWaiter(const IncomingDataEvent &event)
{
    const auto &message = event.message;
    if (m_authData->hasRequiredCookies() &&
        message.action() != rpc::CREATE_GAIA_PAIRING_CLIENT_INIT &&
        message.action() != rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED &&
        !message.unencrypteddata().empty() && message.encrypteddata().empty() &&
        message.encrypteddata2().empty())
        return false;
    auto node = m_responseWaiters.extract(QString::fromStdString(message.sessionid()));
    if (node.empty())
        return false;
    node.mapped().watchdog.cancel();
    node.mapped().completer.resolve(event);
    return true;
}

void SessionHandler::queueAck(const QString &id)
{
    m_ackIDs.insert(id);
}

void SessionHandler::startAckTicker()
{
    if (m_ackTicker)
        return;
    CancellationToken token;
    m_ackTicker = token;
    detach(runAckTicker(weak_from_this(), token), "acknowledgement ticker");
}

QCoro::Task<> SessionHandler::stopAckTicker(bool flush)
{
    if (m_ackTicker) {
        m_ackTicker->cancel();
        m_ackTicker.reset();
    }
    if (flush)
        co_await sendAcks();
}

QCoro::Task<> SessionHandler::runAckTicker(std::weak_ptr<SessionHandler> weak,
                                           CancellationToken token)
{
    // Holds the session only between awaits, so that a session dropped without a disconnect
    // ends its ticker instead of being kept alive by it.
    while (!token.isCancelled()) {
        std::shared_ptr<Clock> clock;
        if (auto self = weak.lock())
            clock = self->m_clock;
        else
            co_return;
        co_await sleepFor(clock, kAckInterval, token);
        if (token.isCancelled())
            co_return;
        auto self = weak.lock();
        if (!self)
            co_return;
        auto flush = self->sendAcks();
        self.reset();
        co_await std::move(flush);
    }
}

std::optional<client::AckMessageRequest> SessionHandler::takeAckBatch(std::set<QString> &ids) const
{
    const auto &browser = m_authData->browser();
    const auto &token = m_authData->tachyonAuthToken();
    if (!browser || !token)
        return std::nullopt;
    client::AckMessageRequest request;
    auto *auth = request.mutable_authdata();
    auth->set_requestid(toStd(newLowerCaseUuid()));
    auth->set_network(toStd(m_authData->authNetwork()));
    auth->set_tachyonauthtoken(token->toStdString());
    *auth->mutable_configversion() = GMConstants::makeConfigVersion();
    request.mutable_emptyarr();
    const std::size_t count = std::min(ids.size(), kMaxAcksPerRequest);
    request.mutable_acks()->Reserve(int(count));
    for (std::size_t i = 0; i < count; ++i) {
        auto *ack = request.add_acks();
        ack->set_requestid(toStd(ids.extract(ids.begin()).value()));
        *ack->mutable_device() = *browser;
    }
    return request;
}

QCoro::Task<> SessionHandler::sendAcks()
{
    if (m_ackIDs.empty())
        co_return;
    std::set<QString> ids = std::move(m_ackIDs);
    m_ackIDs.clear();
    auto http = m_httpClient;
    const QString url = ackMessagesURL();
    const std::weak_ptr<SessionHandler> weak = weak_from_this();
    std::shared_ptr<SessionHandler> self = shared_from_this();
    while (!ids.empty()) {
        const std::size_t before = ids.size();
        std::optional<client::AckMessageRequest> request = self->takeAckBatch(ids);
        if (!request) {
            self->m_ackIDs.merge(ids);
            co_return;
        }
        // Not held across the post: a session dropped meanwhile ends the flush.
        self.reset();
        bool sent = false;
        try {
            co_await http->postRequest<rpc::OutgoingRPCResponse>(
                url, GMHTTPClient::Encoding::pblite, *request, "*/*");
            sent = true;
        } catch (const std::exception &error) {
            qCInfo(lcRealtime) << "Acknowledgement failed count=" << before
                               << "error=" << error.what();
        } catch (...) {
            qCInfo(lcRealtime) << "Acknowledgement failed count=" << before;
        }
        self = weak.lock();
        if (!self)
            co_return;
        if (!sent) {
            for (const auto &ack : request->acks())
                ids.insert(QString::fromStdString(ack.requestid()));
            self->m_ackIDs.merge(ids);
            co_return;
        }
    }
}

} // namespace palomet
