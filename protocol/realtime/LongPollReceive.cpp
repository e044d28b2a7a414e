// The receive loop of LongPollConnection: token refresh, the ReceiveMessages request, the stream
// and the back-off between failed polls.
#include "LongPollConnection.h"
#include "LongPollElementDecoder.h"
#include "LongPollStreamParser.h"
#include "RealtimeLog.h"
#include "ReconnectBackoff.h"
#include "async/Completion.h"
#include "async/EventLoop.h"
#include "async/Sleep.h"
#include "async/Spawn.h"

#include "pblite/PBLite.h"
#include "transport/AuthData.h"
#include "transport/GMByteStream.h"
#include "transport/GMConstants.h"
#include "transport/GMEvent.h"
#include "transport/GMEventHandler.h"
#include "transport/GMHTTPClient.h"
#include "transport/GMHTTPError.h"

#include "client.pb.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace palomet {

namespace {

client::ReceiveMessagesRequest buildReceiveRequest(const AuthData &authData,
                                                   const QString &listenRequestID)
{
    client::ReceiveMessagesRequest request;
    auto *auth = request.mutable_auth();
    auth->set_requestid(listenRequestID.toStdString());
    auth->set_network(authData.authNetwork().toStdString());
    if (const auto &token = authData.tachyonAuthToken())
        auth->set_tachyonauthtoken(token->toStdString());
    *auth->mutable_configversion() = GMConstants::makeConfigVersion();
    request.mutable_unknown()->mutable_unknown();
    return request;
}

// Error texts are the user-facing descriptions of the error types; none carries request data.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

const char *dropReasonName(LongPollStreamParser::DropReason reason)
{
    switch (reason) {
    case LongPollStreamParser::DropReason::tooLarge:
        return "over the size limit";
    case LongPollStreamParser::DropReason::tooDeep:
        return "nested too deep";
    case LongPollStreamParser::DropReason::notJson:
        return "damaged";
    }
    return "unknown";
}

// Elements this size or larger are decoded on a worker thread.
constexpr std::int64_t kDecodeInlineBelow = 256 * 1024;
// Elements are handled for at most this long in one turn of the event loop: a chunk can hold
// thousands of them, and the window must go on drawing meanwhile.
constexpr qint64 kElementBatchMilliseconds = 8;

// An answer that ends without any element at least this long after its poll was posted is a
// service closing an idle stream, and the next poll follows at once. One that ends sooner backs
// off, so a service that answers "[[]]" at once is polled at most once in 10 s, as after a
// failed poll.
constexpr Clock::Duration kIdleStreamMinimum = std::chrono::seconds(10);

// Resumes the caller in a later turn of the event loop.
QCoro::Task<> nextReceiveTurn()
{
    auto [completer, completion] = makeCompletion<void>();
    auto shared = std::make_shared<Completer<void>>(std::move(completer));
    postToEventLoop([shared]() { shared->resolve(); });
    co_await completion;
}

} // namespace

QCoro::Task<> LongPollConnection::pollLoop(std::weak_ptr<LongPollConnection> weak,
                                           CancellationToken token)
{
    std::int64_t failures = 0;
    // Consecutive answers that ended without any element soon after their poll was posted.
    std::int64_t quietEnds = 0;
    while (true) {
        std::exception_ptr failure;
        Clock::TimePoint postedAt;

        // Token refresh; it touches the connection only before its first suspension.
        {
            auto self = weak.lock();
            if (!self || !self->isCurrent(token))
                co_return;
            auto refresh = self->refreshTokenIfNeeded(token);
            self.reset();
            try {
                co_await std::move(refresh);
            } catch (...) {
                failure = std::current_exception();
            }
        }

        GMStreamedResponse response;
        if (!failure) {
            std::shared_ptr<GMHTTPClient> http;
            QString url;
            client::ReceiveMessagesRequest request;
            {
                auto self = weak.lock();
                if (!self || !self->isCurrent(token))
                    co_return;
                http = self->m_httpClient;
                const auto &endpoints = http->endpoints();
                url = self->m_authData->hasRequiredCookies() ? endpoints.receiveMessagesURLGoogle()
                                                             : endpoints.receiveMessagesURL();
                request = buildReceiveRequest(*self->m_authData, self->m_listenRequestID);
                postedAt = self->m_clock->now();
            }
            try {
                // The request's own timeout bounds each wait for data; the stream itself may
                // stay open for as long as the service keeps it.
                response =
                    co_await http->postForStream(url, request, GMHTTPClient::Encoding::pblite,
                                                 "*/*", kRequestTimeoutSeconds, token);
            } catch (...) {
                failure = std::current_exception();
            }
        }

        if (!failure) {
            {
                auto self = weak.lock();
                if (!self || !self->isCurrent(token))
                    co_return;
                if (!self->m_didOpenStreamOnce)
                    self->signalFirstConnect();
                if (failures > 0) {
                    qCInfo(lcRealtime) << "Long poll recovered after failures=" << failures;
                    co_await self->report(GMEvent::listenRecovered());
                    if (!self->isCurrent(token))
                        co_return;
                }
                failures = 0;
                if (!self->m_didCallOnFirstConnect && self->m_onFirstConnect) {
                    self->m_didCallOnFirstConnect = true;
                    startSoon(self->m_onFirstConnect, "first-connect callback");
                }
                if (self->isLoggedIn())
                    self->m_pingPulse->signal();
            }
            try {
                const bool delivered = co_await readStream(weak, std::move(response.body),
                                                           response.response.statusCode, token);
                if (delivered) {
                    quietEnds = 0;
                    continue; // the stream ended: poll again at once
                }
            } catch (...) {
                failure = std::current_exception();
                failures = 0; // a broken stream after an accepted response is a first failure
            }
        }

        if (!failure) {
            // The answer ended without a single element. After a stream that stayed open a
            // while, that is the service closing an idle stream, and what the phone sends next
            // waits for the next poll. An empty answer that comes quickly would make polling
            // again at once spin as fast as the service answers: it waits as after a failed
            // poll, without an event.
            std::shared_ptr<Clock> clock;
            {
                auto self = weak.lock();
                if (!self || !self->isCurrent(token))
                    co_return;
                const Clock::Duration open = Clock::between(postedAt, self->m_clock->now());
                if (open >= kIdleStreamMinimum) {
                    quietEnds = 0;
                    continue;
                }
                ++quietEnds;
                qCInfo(lcRealtime) << "Long poll ended without data times=" << quietEnds;
                clock = self->m_clock;
            }
            co_await sleepFor(clock, reconnectBackoff(quietEnds), token);
            continue;
        }

        std::shared_ptr<Clock> clock;
        {
            auto self = weak.lock();
            if (!self || !self->isCurrent(token))
                co_return;
            ++failures;
            qCInfo(lcRealtime) << "Long poll failed failures=" << failures
                               << "error=" << errorText(failure);
            co_await self->report(GMEvent::listenTemporaryError(failure));
            clock = self->m_clock;
        }
        co_await sleepFor(clock, reconnectBackoff(failures), token);
    }
}

QCoro::Task<bool> LongPollConnection::readStream(std::weak_ptr<LongPollConnection> weak,
                                                 std::unique_ptr<GMByteStream> stream,
                                                 int statusCode, CancellationToken token)
{
    if (statusCode < 200 || statusCode > 299)
        throw GMHTTPError::httpError(statusCode, std::nullopt);
    GMByteStream *body = stream.get();
    // A disconnect cuts the exchange at once instead of waiting for the next bytes.
    auto registration = token.onCancel([body]() { body->cancel(); });
    const auto stillCurrent = [&weak, &token]() {
        auto self = weak.lock();
        return self && self->isCurrent(token);
    };

    LongPollStreamParser parser;
    // Whether any element arrived, payload or not: a stream that stays alive sends some.
    bool delivered = false;
    // Started once: a large element arrives in many pieces, and the turn is given up between
    // pieces as it is between elements.
    QElapsedTimer batch;
    batch.start();
    while (true) {
        while (true) {
            if (batch.elapsed() >= kElementBatchMilliseconds) {
                co_await nextReceiveTurn();
                if (!stillCurrent())
                    co_return delivered;
                batch.restart();
            }
            std::optional<LongPollStreamParser::Element> element;
            try {
                element = parser.next();
            } catch (const LongPollStreamParser::FormatError &error) {
                qCInfo(lcRealtime) << "Long poll stream rejected reason=" << error.what();
                throw GMHTTPError::invalidResponse();
            }
            if (!element)
                break;
            delivered = true;
            if (!stillCurrent())
                co_return delivered;
            if (element->dropped) {
                dropElement(weak, dropReasonName(*element->dropped), element->size,
                            element->responseID);
                continue;
            }
            DecodedLongPollElement decoded;
            if (std::int64_t(element->text.size()) < kDecodeInlineBelow) {
                decoded = decodeLongPollElement(element->text);
            } else {
                // Megabytes of JSON take longer than a frame: decoded on a worker while the
                // window goes on. The future is made in a statement of its own: GCC destroys
                // the captures of a lambda made inside a co_await expression twice.
                // The result comes back behind a pointer: the future hands out copies, and a
                // copy of megabytes made here would hold the window up.
                const auto text = std::make_shared<const std::string>(std::move(element->text));
                QFuture<std::shared_ptr<DecodedLongPollElement>> decoding =
                    QtConcurrent::run([text]() {
                        return std::make_shared<DecodedLongPollElement>(
                            decodeLongPollElement(*text));
                    });
                const std::shared_ptr<DecodedLongPollElement> result = co_await decoding;
                if (!stillCurrent())
                    co_return delivered;
                decoded = std::move(*result);
            }
            if (!decoded.payload) {
                dropElement(weak, longPollElementFailureName(decoded.failure), element->size,
                            decoded.responseID, decoded.error);
                continue;
            }
            auto self = weak.lock();
            if (!self || !self->isCurrent(token))
                co_return delivered;
            try {
                co_await self->handlePayload(std::move(*decoded.payload));
            } catch (const std::exception &error) {
                qCInfo(lcRealtime) << "Long poll payload dropped error=" << error.what();
            } catch (...) {
                qCInfo(lcRealtime) << "Long poll payload dropped";
            }
        }
        if (parser.isComplete() || !stillCurrent())
            co_return delivered;
        if (batch.elapsed() >= kElementBatchMilliseconds) {
            co_await nextReceiveTurn();
            if (!stillCurrent())
                co_return delivered;
            batch.restart();
        }

        std::optional<QByteArray> chunk;
        try {
            chunk = co_await body->next();
        } catch (...) {
            if (!stillCurrent())
                co_return delivered;
            throw;
        }
        if (!chunk) {
            try {
                parser.finish();
            } catch (const LongPollStreamParser::FormatError &) {
                throw GMHTTPError::invalidResponse();
            }
            co_return delivered;
        }
        if (!stillCurrent())
            co_return delivered;
        parser.append(*chunk);
    }
}

void LongPollConnection::dropElement(const std::weak_ptr<LongPollConnection> &weak,
                                     const char *reason, std::int64_t size,
                                     const std::optional<std::string> &responseID,
                                     const std::string &error)
{
    // The element is acknowledged as a handled one would be: the service would otherwise hand
    // it over again with every new stream, and it would cost the same again each time.
    auto self = weak.lock();
    if (!self)
        return;
    const bool acknowledged = responseID.has_value();
    if (acknowledged)
        self->m_sessionHandler->queueAck(QString::fromStdString(*responseID));
    ++self->m_droppedElementCount;
    qCInfo(lcRealtime).nospace() << "Long poll element dropped reason=" << reason
                                 << " bytes=" << size << " acknowledged=" << acknowledged
                                 << (error.empty() ? "" : " error=") << error.c_str();
}

QCoro::Task<> LongPollConnection::handlePayload(rpc::LongPollingPayload payload)
{
    ++m_totalPayloadCount;
    if (payload.has_data()) {
        m_receivedDataPayload = true;
        switch (payload.data().bugleroute()) {
        case rpc::DataEvent:
            co_await handleDataEvent(payload.data());
            break;
        case rpc::PairEvent:
            co_await handlePairEvent(payload.data());
            break;
        default:
            break;
        }
        co_return;
    }
    if (payload.has_ack() && payload.ack().has_count() && payload.ack().count() > 0)
        m_skipCount = payload.ack().count();
}

QCoro::Task<> LongPollConnection::refreshTokenIfNeeded(CancellationToken cancel)
{
    // Everything is read before the first suspension; afterwards only the shared credentials
    // and the weakly held handler are used, so the connection may go away meanwhile.
    const auto browser = m_authData->browser();
    if (!browser)
        co_return;
    const QDateTime now = m_clock->wallNow();
    if (!m_authData->needsTokenRefresh(now))
        co_return;

    const QString requestID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // Whole microseconds since 1970, as the service checks the signature over them.
    const qint64 timestamp = m_clock->wallTime().time_since_epoch().count();

    authentication::RegisterRefreshRequest request;
    auto *auth = request.mutable_messageauth();
    auth->set_requestid(requestID.toStdString());
    auth->set_network(m_authData->authNetwork().toStdString());
    if (const auto &token = m_authData->tachyonAuthToken())
        auth->set_tachyonauthtoken(token->toStdString());
    *auth->mutable_configversion() = GMConstants::makeConfigVersion();
    *request.mutable_currbrowserdevice() = *browser;
    request.set_unixtimestamp(timestamp);
    request.set_signature(
        m_authData->refreshKey().signRefreshRequest(requestID, timestamp).toStdString());
    auto *parameters = request.mutable_parameters();
    parameters->mutable_emptyarr();
    if (const auto &keys = m_authData->pushKeys()) {
        const auto base64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
        auto *more = parameters->mutable_moreparameters();
        more->set_three(3);
        auto *push = more->mutable_pushreg();
        push->set_type("messages_web");
        push->set_url(keys->url.toStdString());
        push->set_p256dh(keys->p256dh.toBase64(base64url).toStdString());
        push->set_auth(keys->auth.toBase64(base64url).toStdString());
    }
    request.set_messagetype(2);

    auto http = m_httpClient;
    auto authData = m_authData;
    auto clock = m_clock;
    auto eventHandler = m_eventHandler;
    const auto response = co_await http->postRequest<authentication::RegisterRefreshResponse>(
        http->endpoints().registerRefreshURL(), GMHTTPClient::Encoding::pblite, request, "*/*",
        std::move(cancel));
    if (!response.has_tokendata())
        co_return;
    authData->updateTachyon(QByteArray::fromStdString(response.tokendata().tachyonauthtoken()),
                            response.tokendata().ttl(), clock->wallNow());
    qCInfo(lcRealtime) << "Session token refreshed by the long poll";
    if (auto handler = eventHandler.lock())
        co_await handler->handleEvent(GMEvent::authTokenRefreshed());
}

} // namespace palomet
