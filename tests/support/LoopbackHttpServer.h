// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request it receives and lets
// the test (or a fake service built on top of it) answer each one whole, stream it chunk by
// chunk, stall it, drop the connection or send bytes that are not HTTP at all.
#pragma once

#include "WaitLimits.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <deque>
#include <functional>

class QSslConfiguration;
class QTcpServer;
class QTcpSocket;

namespace palomet::test {

// Header fields in the order they travelled, names exactly as sent.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the server parsed it off the wire.
struct RecordedRequest
{
    int connectionId = 0; // which TCP connection carried it (1, 2, ... in accept order)
    int sequence = 0;     // its number among all requests of the server (1, 2, ...)
    QByteArray method;
    QByteArray target; // the request-target as sent: origin form, or absolute form via a proxy
    QByteArray path;   // target without scheme, authority and query
    QByteArray query;  // text after "?", without it; empty when none
    QByteArray version;
    HttpHeaders headers;
    QByteArray body; // de-chunked when the client sent it chunked

    // First value of a header, names compared without regard to case; null when absent.
    QByteArray header(QByteArrayView name) const;
    QList<QByteArray> headerValues(QByteArrayView name) const;
    int headerCount(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const { return headerCount(name) > 0; }
};

// A complete answer.
struct HttpResponse
{
    int status = 200;
    QByteArray body;
    HttpHeaders headers; // Content-Length is added unless present
    QByteArray reason;   // default: the usual reason phrase of the status
};

class HttpConnection;

// One request awaiting its answer. The server keeps it while its connection lives; hold it
// through QPointer to answer later (a long poll, say).
class HttpExchange : public QObject
{
    Q_OBJECT
public:
    const RecordedRequest &request() const { return m_request; }
    // True while the connection is up and the answer is not complete.
    bool isOpen() const;
    bool isStreaming() const { return m_streaming; }

    void respond(const HttpResponse &response);
    void respond(int status, const QByteArray &body = {}, const HttpHeaders &headers = {});

    // Chunked answer: the head now, then any number of chunks, then the end.
    void beginStream(int status, const HttpHeaders &headers = {});
    void sendChunk(const QByteArray &bytes);
    void endStream();

    // Faults: raw bytes without any framing, an abrupt reset, or a graceful close.
    void sendRaw(const QByteArray &bytes);
    void drop();
    void close();

Q_SIGNALS:
    // The client went away (or the connection was dropped) before the answer was complete.
    void clientGone();

private:
    friend class HttpConnection;
    friend class LoopbackHttpServer;
    HttpExchange(HttpConnection *connection, RecordedRequest request);
    void finish(bool keepAlive);

    QPointer<HttpConnection> m_connection;
    RecordedRequest m_request;
    bool m_streaming = false;
    bool m_done = false;
};

class LoopbackHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(HttpExchange *exchange)>;

    // Starts listening on 127.0.0.1 at a port the system picks.
    explicit LoopbackHttpServer(QObject *parent = nullptr);
    // The same over TLS with this server configuration (certificate and key).
    explicit LoopbackHttpServer(const QSslConfiguration &tls, QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>" ("https://..." over TLS), no trailing slash.
    QUrl baseUrl() const;

    // Who answers. Without a handler, queued actions answer in order; with none queued the
    // server answers 404. A handler that does nothing stalls the request.
    void setHandler(Handler handler);
    void enqueue(HttpResponse response);
    void enqueue(Handler action);

    QList<RecordedRequest> requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    RecordedRequest lastRequest() const;
    void clearRequests() { m_requests.clear(); }
    // Open exchanges, oldest first.
    QList<HttpExchange *> pendingExchanges() const;

    // Spins the event loop until `count` requests have arrived in all or the time is up.
    bool waitForRequests(int count, int timeoutMs = eventWaitLimitMs);
    // Spins the event loop until the predicate holds or the time is up.
    static bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = eventWaitLimitMs);

    int connectionsAccepted() const { return m_connectionsAccepted; }
    int openConnections() const;
    void dropAllConnections();
    // As a host the network no longer reaches: new connections are refused (the port closes)
    // and kept connections are cut, but for those streaming an answer. Off again, it listens on
    // the same port. Returns once a client in this process has seen the cuts.
    void setRefusingConnections(bool refuse);
    // How long a connection cut here takes, at most, to reach a client in this process: its
    // network thread sees the close in the loop's next turns, even on a loaded machine.
    static constexpr int cutReachesClientMs = 100;

Q_SIGNALS:
    void requestReceived(palomet::test::HttpExchange *exchange);

private:
    friend class HttpConnection;
    void onNewConnection();
    void dispatch(HttpExchange *exchange);

    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    bool m_refusing = false;
    bool m_tls = false;
    Handler m_handler;
    std::deque<Handler> m_queue;
    QList<RecordedRequest> m_requests;
    QList<QPointer<HttpConnection>> m_connections;
    int m_connectionsAccepted = 0;
    int m_requestsSeen = 0;
};

} // namespace palomet::test
