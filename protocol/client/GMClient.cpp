// GMClient: construction and wiring, the loaders, state, and the request-with-reply routine
// that every RPC operation shares.

#include "GMClient.h"

#include "MediaHandler.h"
#include "async/Cancellation.h"
#include "async/Sleep.h"
#include "realtime/LongPollConnection.h"
#include "realtime/SessionHandler.h"
#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/AuthDataStore.h"
#include "transport/GMHTTPClient.h"
#include "transport/NetworkSession.h"

#include <QNetworkAccessManager>

#include <stdexcept>

namespace palomet {

// The only way to make a client, since the constructor needs the private Passkey. The pair
// reaction is installed after make_shared has returned because it calls weak_from_this(), which is
// still empty while the constructor runs.
std::shared_ptr<GMClient> GMClient::create(std::shared_ptr<AuthData> authData,
                                           std::shared_ptr<GMEventHandler> eventHandler,
                                           bool reconnectOnPair, Endpoints endpoints,
                                           std::shared_ptr<Clock> clock)
{
    auto client =
        std::make_shared<GMClient>(Passkey{}, std::move(authData), std::move(eventHandler),
                                   std::move(endpoints), std::move(clock));
    if (reconnectOnPair)
        client->installPairReaction();
    return client;
}

GMClient::GMClient(Passkey, std::shared_ptr<AuthData> authData,
                   std::shared_ptr<GMEventHandler> eventHandler, Endpoints endpoints,
                   std::shared_ptr<Clock> clock)
    : m_eventHandler(std::move(eventHandler)), m_endpoints(std::move(endpoints)),
      m_clock(clock ? std::move(clock) : Clock::system()),
      m_authData(authData ? std::move(authData) : std::make_shared<AuthData>()),
      m_pageSession(NetworkSession::create())
{
    // The order matters: the session handler is given the HTTP client, and the long poll is given
    // both. All of them share one AuthData object, so a token or key stored there by one is seen
    // by the others.
    m_httpClient = std::make_shared<GMHTTPClient>(m_authData, std::nullopt, m_endpoints,
                                                  GMHTTPClient::Timeouts{}, m_clock);
    m_sessionHandler = SessionHandler::create(m_authData, m_httpClient, m_clock);
    m_longPoll = LongPollConnection::create(m_authData, m_httpClient, m_sessionHandler,
                                            m_eventHandler, {}, m_clock);
    m_mediaHandler = std::make_shared<MediaHandler>(m_authData, m_endpoints);

    // A request that waits too long for its answer makes the pinger check the phone early.
    std::weak_ptr<LongPollConnection> weakLongPoll = m_longPoll;
    m_sessionHandler->setOnRequestSlow([weakLongPoll]() -> QCoro::Task<void> {
        if (auto longPoll = weakLongPoll.lock())
            longPoll->pingShortCircuit()->signal();
        co_return;
    });
}

GMClient::~GMClient() = default;

namespace {

// Shared by load() and loadOrCreate(), which differ only in `create`: with no stored credentials,
// false gives a null client and true gives a client with new ones. The parameters are taken by
// value so that they live in the coroutine's own frame.
QCoro::Task<std::shared_ptr<GMClient>> loadFrom(QString directory,
                                                std::shared_ptr<GMEventHandler> eventHandler,
                                                bool reconnectOnPair, Endpoints endpoints,
                                                std::shared_ptr<Clock> clock, bool create)
{
    std::shared_ptr<AuthData> stored = AuthDataStore(directory).load();
    if (!stored && !create)
        co_return std::shared_ptr<GMClient>();
    // Without a stored file, null credentials make the client create new ones.
    co_return GMClient::create(std::move(stored), std::move(eventHandler), reconnectOnPair,
                               std::move(endpoints), std::move(clock));
}

} // namespace

QCoro::Task<std::shared_ptr<GMClient>> GMClient::load(QString directory,
                                                      std::shared_ptr<GMEventHandler> eventHandler,
                                                      bool reconnectOnPair, Endpoints endpoints,
                                                      std::shared_ptr<Clock> clock)
{
    // Not a coroutine itself: it moves its arguments on and returns the task of loadFrom().
    return loadFrom(std::move(directory), std::move(eventHandler), reconnectOnPair,
                    std::move(endpoints), std::move(clock), false);
}

QCoro::Task<std::shared_ptr<GMClient>>
GMClient::loadOrCreate(QString directory, std::shared_ptr<GMEventHandler> eventHandler,
                       bool reconnectOnPair, Endpoints endpoints, std::shared_ptr<Clock> clock)
{
    return loadFrom(std::move(directory), std::move(eventHandler), reconnectOnPair,
                    std::move(endpoints), std::move(clock), true);
}

bool GMClient::isConnected() const
{
    return m_longPoll->isConnected();
}

QString GMClient::sessionID() const
{
    return m_sessionHandler->sessionID();
}

bool GMClient::isLoggedIn() const
{
    // A QR-paired session needs no cookies; a Google-account session does.
    return m_authData->browser().has_value() && m_authData->tachyonAuthToken().has_value() &&
           (m_authData->hasCookies() || !m_authData->isGaiaPaired());
}

void GMClient::setEventHandler(std::shared_ptr<GMEventHandler> handler)
{
    // Stored before it is passed on, because the long poll holds the handler only weakly and this
    // member keeps it alive. For a handler made in setEventClosure() it is the lasting owner.
    m_eventHandler = std::move(handler);
    m_longPoll->setEventHandler(m_eventHandler);
}

void GMClient::setEventClosure(EventClosure closure)
{
    setEventHandler(std::make_shared<ClosureEventHandler>(std::move(closure)));
}

void GMClient::setProxyURL(std::optional<QUrl> url)
{
    m_httpClient->setProxy(std::move(url));
}

void GMClient::setProxy(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Empty text is refused and does not mean "no proxy"; to clear the proxy, call setProxyURL()
    // with std::nullopt. The throw comes before the setter, so the old proxy stays in place.
    if (text.isEmpty() || !url.isValid())
        throw std::invalid_argument("bad URL");
    setProxyURL(url);
}

// Meant to be called after a wait, with a weak pointer taken before it. It does not keep the
// client alive, so a caller that goes on to use the client across another wait has to check again.
void GMClient::ensureAlive(const std::weak_ptr<GMClient> &weak)
{
    if (weak.expired())
        throw CancelledError();
}

QCoro::Task<void> GMClient::report(GMEvent event)
{
    // Held for the delivery, so that replacing the handler meanwhile cannot free it under us.
    if (auto handler = m_eventHandler)
        co_await handler->handleEvent(std::move(event));
}

void GMClient::installPairReaction()
{
    std::weak_ptr<GMClient> weak = weak_from_this();
    // The lambda only starts the static coroutine, which gets its own copy of the weak pointer and
    // so does not depend on the lambda or the client staying around.
    m_longPoll->setOnPaired(
        [weak](authentication::PairedData) -> QCoro::Task<void> { return pairReaction(weak); });
}

// Waits 2 s, disconnects, connects again and reports a failed connect through the event handler.
// The client may be dropped during any of these waits, so it is locked anew before each step and
// the coroutine ends quietly once it is gone.
QCoro::Task<void> GMClient::pairReaction(std::weak_ptr<GMClient> weak)
{
    // Copied out of the client so that the sleep needs nothing but the clock; with a VirtualClock
    // the 2 s pass only when the test advances it.
    std::shared_ptr<Clock> clock;
    if (auto self = weak.lock())
        clock = self->m_clock;
    else
        co_return;
    co_await sleepFor(clock, seconds(2));

    // The client is held only while each step is started, never across its wait.
    QCoro::Task<void> step;
    if (auto self = weak.lock())
        step = self->disconnect();
    else
        co_return;
    co_await std::move(step);
    if (auto self = weak.lock())
        step = self->connect();
    else
        co_return;
    std::exception_ptr error;
    try {
        co_await std::move(step);
    } catch (const CancelledError &) {
        // A cancelled connect is not a failure of the connection, so no event is reported for it.
        co_return;
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler, and reporting the
        // error has to wait for the event handler.
        error = std::current_exception();
    }
    if (!error)
        co_return;
    if (auto self = weak.lock())
        step = self->report(GMEvent::listenFatalError(error));
    else
        co_return;
    co_await std::move(step);
}

GMSendMessageParams GMClient::rpcParams(rpc::ActionType action,
                                        const google::protobuf::Message *data,
                                        rpc::MessageType messageType)
{
    GMSendMessageParams params;
    params.action = action;
    if (data) {
        // A deep copy of the same concrete type, made through New(), so that the caller's message
        // may go out of scope while the request is still being sent. With null `data`, params.data
        // stays unset.
        std::shared_ptr<google::protobuf::Message> copy(data->New());
        copy->CopyFrom(*data);
        params.data = std::move(copy);
    }
    params.requestID = std::nullopt;
    params.omitTTL = false;
    params.customTTL = 0;
    params.dontEncrypt = false;
    params.messageType = messageType;
    return params;
}

// Returns the raw payload of the phone's answer, whereas send() finishes once the message is
// posted and does not wait for an answer.
QCoro::Task<QByteArray> GMClient::sendForPayload(GMSendMessageParams params,
                                                 CancellationToken cancel)
{
    // Nothing of the client is used after the wait, and nothing holds it: dropping the client
    // drops the session, which fails this wait.
    const SessionHandler::IncomingDataEvent event =
        co_await m_sessionHandler->sendMessageWithResponse(std::move(params), std::move(cancel));
    co_return event.payload();
}

QCoro::Task<void> GMClient::send(GMSendMessageParams params, CancellationToken cancel)
{
    co_await m_sessionHandler->sendMessage(std::move(params), std::move(cancel));
}

} // namespace palomet
