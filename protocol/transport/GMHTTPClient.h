#pragma once

#include "AuthData.h"
#include "Endpoints.h"
#include "GMByteStream.h"
#include "GMHTTPResponse.h"
#include "async/Cancellation.h"
#include "async/Clock.h"

#include "config.pb.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <google/protobuf/message.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkProxy;

namespace palomet {

struct GMHTTPTimeouts
{
    // Longest wait for data on one request.
    std::chrono::milliseconds request{60'000};
    // Longest whole exchange of a whole-body request. The streamed send is bounded by the
    // caller's own timeout instead: a long poll outlives five minutes by design.
    std::chrono::milliseconds resource{300'000};
};

// The library's one way out to the instant-messaging web services: every RPC post, the long
// poll and the web configuration fetch. Each request carries the fixed browser-like header set,
// the session's cookies and their "SAPISIDHASH" authorization; cookies that replies set flow
// back into AuthData before the status is looked at.
//
// Lives on the Qt thread. Requests in flight keep their own session and credentials alive, so
// dropping the client does not cut them short and never leaves them touching freed state.
class GMHTTPClient
{
public:
    enum class Encoding {
        protobuf, // binary wire format, "application/x-protobuf"
        pblite,   // PBLite JSON array, "application/json+protobuf"
    };

    using Timeouts = GMHTTPTimeouts;

    // A request before it is handed to the session: header fields in the order they are sent.
    struct Request
    {
        QUrl url;
        QByteArray method;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        std::chrono::milliseconds timeout{60'000};
        // Whether the network stack may post the body a second time by itself. Qt's HTTP/1.1
        // channel does so for any method when the connection closes before the answer, although
        // the server may have acted on the first post; a request that must not act twice fails
        // with the lost connection instead (GMTransportError, networkConnectionLost).
        bool mayRepeat = true;

        // First value of a header, names compared without regard to case; null when absent.
        QByteArray header(QByteArrayView name) const;
        // Replaces the value in place when the header is there, else appends it.
        void setHeader(const QByteArray &name, const QByteArray &value);
        void removeHeader(QByteArrayView name);
    };

    // `clock` stamps the cookie authorization (the system clock when null).
    GMHTTPClient(std::shared_ptr<AuthData> authData, std::optional<QUrl> proxyURL = std::nullopt,
                 Endpoints endpoints = Endpoints::deployment(), Timeouts timeouts = {},
                 std::shared_ptr<Clock> clock = nullptr);
    ~GMHTTPClient();
    GMHTTPClient(const GMHTTPClient &) = delete;
    GMHTTPClient &operator=(const GMHTTPClient &) = delete;

    QNetworkAccessManager *session() const { return m_session.get(); }
    const std::shared_ptr<AuthData> &authData() const { return m_authData; }
    const std::optional<QUrl> &proxyURL() const { return m_proxyURL; }
    const Endpoints &endpoints() const { return m_endpoints; }
    const Timeouts &timeouts() const { return m_timeouts; }

    // Requests handed over from now on go through a new session with this proxy (none: the
    // system's proxy settings). Requests under way finish on the session they started on.
    void setProxy(std::optional<QUrl> proxyURL);
    void setTimeouts(Timeouts timeouts);

    // A session that routes HTTP and HTTPS through the proxy's host and port (8080 when the URL
    // names none), or follows the system's proxy settings without one. Redirects are followed
    // only within the same origin, so credentials never travel to another host.
    static std::shared_ptr<QNetworkAccessManager> makeSession(const std::optional<QUrl> &proxyURL);
    static QNetworkProxy proxyFor(const QUrl &proxyURL);

    // The body and its content type. Throws the encoder's error (PBLiteError, or the binary
    // encoder's).
    static std::pair<QByteArray, QByteArray> encodeBody(const google::protobuf::Message &request,
                                                        Encoding encoding);
    // The fixed header set for `url`, without cookie or authorization. An empty content type
    // leaves "content-type" out. Throws GMHTTPError::invalidResponse for a URL that does not
    // parse as http(s).
    Request buildRequest(const QString &url, const QByteArray &method, const QByteArray &body,
                         const QByteArray &contentType, const QByteArray &accept) const;
    // Adds "cookie" (every cookie) and "authorization" (when there is a "SAPISID" or
    // "__Secure-1PAPISID" cookie).
    void addAuthHeaders(Request &request) const;
    // Stores every cookie a reply sets into `authData`, by name; a cookie the reply expires is
    // removed instead.
    static void storeResponseCookies(AuthData &authData, const GMHTTPResponse &response);

    // "SAPISIDHASH <seconds>_<sha1 hex of '<seconds> <cookie> <origin>'>".
    static QByteArray sapisidHash(const QString &origin, const QString &cookieValue,
                                  qint64 unixSeconds);
    // "name=value" per cookie, in the dictionary's order.
    static QStringList cookieHeaderEntries(const AuthData::Cookies &cookies);

    // Whole answers are held in memory; a longer one ends its exchange with
    // GMHTTPError::responseTooLarge. (The streamed send has no such cap: its reader cuts the
    // stream into elements and bounds those.)
    static constexpr qint64 maxReplyBytes = qint64(32) << 20;

    // POST `request` and decode the answer by the content type the reply declares. Throws the
    // encoder's error (nothing sent), GMTransportError (no HTTP answer), GMHTTPError
    // (invalidResponse; responseTooLarge; httpError with the body for a status outside 200-299)
    // or the decoder's error (schema::DecodeError, PBLiteError). Cancelling `token` aborts the
    // exchange and throws CancelledError.
    template <class Response>
    QCoro::Task<Response> post(QString url, Encoding encoding,
                               const google::protobuf::Message &request, QByteArray accept = "*/*",
                               CancellationToken token = {});
    // The same, for a request that must act once: the network stack never posts it again by
    // itself. A connection lost before the answer throws GMTransportError
    // (networkConnectionLost), however far the request got.
    template <class Response>
    QCoro::Task<Response> postOnce(QString url, Encoding encoding,
                                   const google::protobuf::Message &request,
                                   QByteArray accept = "*/*", CancellationToken token = {});
    // The same exchange up to the status test; the body is dropped.
    QCoro::Task<void> postNoResponse(QString url, Encoding encoding,
                                     const google::protobuf::Message &request,
                                     QByteArray accept = "*/*", CancellationToken token = {});
    // POST `request` and return as soon as the response head is in: the body arrives through
    // the stream as it is received. `timeoutSeconds` bounds every wait for data. Throws like
    // post(); a status outside 200-299 closes the exchange and throws httpError without body.
    // `token` ends the wait for the head; the stream is ended with its own cancel().
    QCoro::Task<GMStreamedResponse> openStream(QString url, Encoding encoding,
                                               const google::protobuf::Message &request,
                                               QByteArray accept, double timeoutSeconds,
                                               CancellationToken token = {});
    // GET the Messages web configuration.
    QCoro::Task<config::Config> fetchConfig(CancellationToken token = {});

    // Decodes a reply body into `out` by its media type: "application/x-protobuf" binary,
    // "application/json+protobuf" and "text/plain" PBLite, anything else binary and then PBLite.
    // `out` is left unchanged on failure.
    static void decodeResponse(const QByteArray &body, const std::optional<QByteArray> &contentType,
                               google::protobuf::Message &out);
    template <class Response>
    static Response decodeResponse(const QByteArray &body,
                                   const std::optional<QByteArray> &contentType)
    {
        Response out;
        decodeResponse(body, contentType, out);
        return out;
    }

    // The names under which the realtime channel and the client facade know these operations.
    template <class Response>
    QCoro::Task<Response> postRequest(QString url, Encoding encoding,
                                      const google::protobuf::Message &request,
                                      QByteArray accept = "*/*", CancellationToken token = {})
    {
        return post<Response>(std::move(url), encoding, request, std::move(accept),
                              std::move(token));
    }
    QCoro::Task<GMStreamedResponse>
    postForStream(QString url, const google::protobuf::Message &request, Encoding encoding,
                  QByteArray accept, double timeoutSeconds, CancellationToken token = {})
    {
        return openStream(std::move(url), encoding, request, std::move(accept), timeoutSeconds,
                          std::move(token));
    }
    QCoro::Task<config::Config> fetchWebConfig(CancellationToken token = {})
    {
        return fetchConfig(std::move(token));
    }

private:
    struct WholeReply
    {
        GMHTTPResponse response;
        QByteArray body;
    };

    // Builds a POST with its auth headers; throws before anything is sent.
    Request preparePost(const QString &url, Encoding encoding,
                        const google::protobuf::Message &request, const QByteArray &accept) const;
    template <class Response> QCoro::Task<Response> postPrepared(Request prepared,
                                                                 CancellationToken token);
    // One whole-body exchange; holds its own references so that it outlives the client safely.
    static QCoro::Task<WholeReply> exchange(std::shared_ptr<QNetworkAccessManager> session,
                                            std::shared_ptr<AuthData> authData, Request request,
                                            std::chrono::milliseconds resourceTimeout,
                                            CancellationToken token);

    std::shared_ptr<QNetworkAccessManager> m_session;
    std::shared_ptr<AuthData> m_authData;
    std::optional<QUrl> m_proxyURL;
    Endpoints m_endpoints;
    Timeouts m_timeouts;
    std::shared_ptr<Clock> m_clock;
};

template <class Response>
QCoro::Task<Response> GMHTTPClient::post(QString url, Encoding encoding,
                                         const google::protobuf::Message &request,
                                         QByteArray accept, CancellationToken token)
{
    // Prepared before the first suspension: `request` is read while the caller still holds it.
    // (A coroutine, so that a request that cannot be built fails through the task.)
    co_return co_await postPrepared<Response>(preparePost(url, encoding, request, accept),
                                              std::move(token));
}

template <class Response>
QCoro::Task<Response> GMHTTPClient::postOnce(QString url, Encoding encoding,
                                             const google::protobuf::Message &request,
                                             QByteArray accept, CancellationToken token)
{
    Request prepared = preparePost(url, encoding, request, accept);
    prepared.mayRepeat = false;
    co_return co_await postPrepared<Response>(std::move(prepared), std::move(token));
}

template <class Response>
QCoro::Task<Response> GMHTTPClient::postPrepared(Request prepared, CancellationToken token)
{
    auto pending =
        exchange(m_session, m_authData, std::move(prepared), m_timeouts.resource, std::move(token));
    WholeReply reply = co_await std::move(pending);
    Response out;
    decodeResponse(reply.body, reply.response.contentType(), out);
    co_return out;
}

} // namespace palomet
