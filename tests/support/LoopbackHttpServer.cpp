/*
 * Serves HTTP/1.1 on the event loop of the thread that owns it. A connection gathers socket bytes,
 * cuts one complete request off its buffer, wraps it in an exchange and passes that to dispatch(),
 * which records it, announces it and picks who answers. The answer may come at once or much later;
 * until then the connection parses nothing further. Finishing an exchange frees the connection for
 * the next buffered request or closes it. Ownership follows QObject parents: server, connection,
 * then socket and exchanges, so a finished exchange lives on until its connection is deleted.
 */
#include "LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace palomet::test {

namespace {

// Applies only while the end of the head has not been found; bodies are not limited by it.
constexpr qsizetype maxHeadBytes = 64 * 1024;

// Header names compare without regard to case. The same test serves for the value "close" of a
// Connection header.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 299:
        return "Unknown";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool hasHeader(const HttpHeaders &headers, QByteArrayView name)
{
    for (const auto &h : headers) {
        if (sameName(h.first, name)) {
            return true;
        }
    }
    return false;
}

// Status 204 with no reason and no headers gives "HTTP/1.1 204 No Content" and an empty line.
// Headers are written exactly as given, in their order.
QByteArray headBytes(int status, const QByteArray &reason, const HttpHeaders &headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' +
                     (reason.isEmpty() ? reasonPhrase(status) : reason) + "\r\n";
    for (const auto &h : headers) {
        out += h.first + ": " + h.second + "\r\n";
    }
    out += "\r\n";
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// RecordedRequest

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &h : headers) {
        if (sameName(h.first, name)) {
            return h.second;
        }
    }
    // A null array marks an absent header; takeRequest() relies on it to tell a missing
    // Content-Length from one it has to parse.
    return {};
}

QList<QByteArray> RecordedRequest::headerValues(QByteArrayView name) const
{
    QList<QByteArray> out;
    for (const auto &h : headers) {
        if (sameName(h.first, name)) {
            out.append(h.second);
        }
    }
    return out;
}

int RecordedRequest::headerCount(QByteArrayView name) const
{
    return int(headerValues(name).size());
}

// ---------------------------------------------------------------------------------------------
// HttpConnection: one accepted socket; parses requests one after another (keep-alive) and holds
// back the next request until the current one is answered.

class HttpConnection : public QObject
{
public:
    HttpConnection(LoopbackHttpServer *server, QTcpSocket *socket, int id)
        : QObject(server), m_server(server), m_socket(socket), m_id(id)
    {
        // Takes the socket over from the listening server, so that it is destroyed with this
        // connection.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
        // A TLS connection is handed over after its handshake, possibly with a request read.
        if (socket->bytesAvailable() > 0) {
            // No further readyRead may come for bytes that are already here. The call is queued
            // because the server adds this connection to its list only after the constructor
            // returns.
            QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
        }
    }

    bool isConnected() const
    {
        return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    }
    bool isStreaming() const { return m_current && m_current->isStreaming(); }

    void write(const QByteArray &bytes)
    {
        if (!isConnected()) {
            return;
        }
        m_socket->write(bytes);
        // Hands the bytes to the system now where possible; an abort() right afterwards would
        // discard what is still in the socket's buffer.
        m_socket->flush();
    }

    void abort()
    {
        if (m_socket) {
            m_socket->abort();
        }
        // Aborting may already have run this through the socket's signal; m_closed makes the
        // second run do nothing. Called directly, it also covers a socket that is gone or was not
        // connected.
        onDisconnected();
    }

    void closeGracefully()
    {
        if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) {
            // Unlike abort(), this lets bytes already written go out before the socket
            // disconnects.
            m_socket->disconnectFromHost();
        }
    }

    void exchangeFinished(bool keepAlive)
    {
        // Cleared first, since processBuffer() parses nothing while an exchange is current.
        m_current = nullptr;
        if (!keepAlive) {
            closeGracefully();
            return;
        }
        // The next request may already be buffered; parse it outside the caller's stack.
        QTimer::singleShot(0, this, &HttpConnection::processBuffer);
    }

private:
    void onReadyRead()
    {
        // Bytes are collected even while an exchange is open; processBuffer() then leaves them for
        // later.
        m_buffer += m_socket->readAll();
        processBuffer();
    }

    void onDisconnected()
    {
        if (m_closed) {
            return;
        }
        m_closed = true;
        if (m_current) {
            HttpExchange *exchange = m_current;
            m_current = nullptr;
            if (!exchange->m_done) {
                // Set before the signal, so a slot that tries to answer finds the exchange closed.
                // drop() and close() set it themselves beforehand, and so cause no clientGone().
                exchange->m_done = true;
                Q_EMIT exchange->clientGone();
            }
        }
        // Deletion is deferred because the call can come from the socket's own signal or from
        // drop() on an exchange, both children of this object.
        deleteLater();
    }

    // Parses one complete request off the buffer. Returns false when more bytes are needed
    // or the request was malformed (the connection is then dropped).
    bool takeRequest(RecordedRequest &request)
    {
        // Nothing leaves the buffer until the whole request is there. An incomplete one is parsed
        // again from its first byte when more data arrives.
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_buffer.size() > maxHeadBytes) {
                abort();
            }
            return false;
        }
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // Exactly method, target and version, as in "GET /a HTTP/1.1"; a doubled space yields an
        // empty fourth part and drops the connection.
        if (requestLine.size() != 3) {
            abort();
            return false;
        }
        request.method = requestLine[0];
        request.target = requestLine[1];
        request.version = requestLine[2];
        request.headers.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            // Rejects a line without a colon as well as one with an empty name.
            if (colon <= 0) {
                abort();
                return false;
            }
            request.headers.append(qMakePair(line.left(colon), line.mid(colon + 1).trimmed()));
        }

        // The 4 skips the CR LF CR LF that ends the head.
        qsizetype consumed = headEnd + 4;
        request.body.clear();
        // Chunked framing is checked first, so a Content-Length sent beside it is ignored.
        if (request.header("transfer-encoding").toLower().contains("chunked")) {
            qsizetype pos = consumed;
            while (true) {
                const qsizetype lineEnd = m_buffer.indexOf("\r\n", pos);
                if (lineEnd < 0) {
                    return false;
                }
                bool ok = false;
                // The size is hexadecimal and anything after a semicolon is cut off: "1a;x=y"
                // means 26 bytes.
                const qsizetype size = m_buffer.mid(pos, lineEnd - pos)
                                           .split(';')
                                           .value(0)
                                           .trimmed()
                                           .toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    abort();
                    return false;
                }
                pos = lineEnd + 2;
                if (size == 0) {
                    // For a body ending in "0", CR LF, CR LF, the search finds the second CR LF
                    // right at pos, and the request ends behind it.
                    const qsizetype trailerEnd = m_buffer.indexOf("\r\n", pos);
                    if (trailerEnd < 0) {
                        return false;
                    }
                    consumed = trailerEnd + 2;
                    break;
                }
                // The 2 stands for the CR LF that closes each chunk's data. It must have arrived
                // too, since pos moves past it.
                if (m_buffer.size() < pos + size + 2) {
                    return false;
                }
                request.body += m_buffer.mid(pos, size);
                pos += size + 2;
            }
        } else {
            const QByteArray lengthText = request.header("content-length");
            qsizetype length = 0;
            // Without the header the length stays 0 and the request has an empty body.
            if (!lengthText.isNull()) {
                bool ok = false;
                length = lengthText.toLongLong(&ok);
                if (!ok || length < 0) {
                    abort();
                    return false;
                }
            }
            if (m_buffer.size() < consumed + length) {
                return false;
            }
            request.body = m_buffer.mid(consumed, length);
            consumed += length;
        }
        // Bytes behind this request, such as a pipelined next one, move to the front of the
        // buffer.
        m_buffer.remove(0, consumed);

        QByteArray rest = request.target;
        if (rest.startsWith("http://") || rest.startsWith("https://")) {
            const qsizetype authorityStart = rest.indexOf("//") + 2;
            const qsizetype pathStart = rest.indexOf('/', authorityStart);
            rest = pathStart < 0 ? QByteArray("/") : rest.mid(pathStart);
        }
        const qsizetype q = rest.indexOf('?');
        request.path = q < 0 ? rest : rest.left(q);
        request.query = q < 0 ? QByteArray() : rest.mid(q + 1);
        request.connectionId = m_id;
        return true;
    }

    void processBuffer()
    {
        // An answer given inside dispatch() clears m_current, so the loop goes straight on to the
        // next buffered request. An answer given later resumes parsing through exchangeFinished().
        while (!m_closed && !m_current) {
            RecordedRequest request;
            if (!takeRequest(request)) {
                return;
            }
            auto *exchange = new HttpExchange(this, std::move(request));
            // Must be set before dispatch(): an immediate answer resets it, and setting it
            // afterwards would block the connection for good.
            m_current = exchange;
            m_server->dispatch(exchange);
        }
    }

    LoopbackHttpServer *m_server;
    QPointer<QTcpSocket> m_socket;
    int m_id;
    QByteArray m_buffer;
    // The exchange still owed an answer; while it is set, no further request is parsed.
    HttpExchange *m_current = nullptr;
    bool m_closed = false;
};

// ---------------------------------------------------------------------------------------------
// HttpExchange

HttpExchange::HttpExchange(HttpConnection *connection, RecordedRequest request)
    : QObject(connection), m_connection(connection), m_request(std::move(request))
{}

bool HttpExchange::isOpen() const
{
    return !m_done && m_connection && m_connection->isConnected();
}

void HttpExchange::respond(const HttpResponse &response)
{
    // A second answer, or one to a client that has left, is silently ignored.
    if (!isOpen() || m_streaming) {
        return;
    }
    HttpHeaders headers = response.headers;
    // A length given by the caller is kept, even one that does not match the body.
    if (!hasHeader(headers, "content-length")) {
        headers.append(
            qMakePair(QByteArray("Content-Length"), QByteArray::number(response.body.size())));
    }
    const bool closeAfter = sameName(m_request.header("connection"), "close");
    m_connection->write(headBytes(response.status, response.reason, headers) + response.body);
    finish(!closeAfter);
}

void HttpExchange::respond(int status, const QByteArray &body, const HttpHeaders &headers)
{
    // The empty reason makes headBytes() fall back on reasonPhrase().
    respond(HttpResponse{status, body, headers, {}});
}

void HttpExchange::beginStream(int status, const HttpHeaders &headers)
{
    if (!isOpen() || m_streaming) {
        return;
    }
    // From here respond() does nothing, and setRefusingConnections() spares this connection.
    m_streaming = true;
    HttpHeaders all = headers;
    all.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
    m_connection->write(headBytes(status, {}, all));
}

void HttpExchange::sendChunk(const QByteArray &bytes)
{
    // An empty chunk would end the body; it carries nothing anyway.
    if (!isOpen() || !m_streaming || bytes.isEmpty()) {
        return;
    }
    // Each chunk is its size in hexadecimal, the data and a CR LF: 26 bytes are announced as "1a".
    m_connection->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
}

void HttpExchange::endStream()
{
    if (!isOpen() || !m_streaming) {
        return;
    }
    m_connection->write("0\r\n\r\n");
    finish(!sameName(m_request.header("connection"), "close"));
}

// Adds no framing and leaves the exchange open, so the caller still has to end it, for example
// with drop() or close().
void HttpExchange::sendRaw(const QByteArray &bytes)
{
    if (isOpen()) {
        m_connection->write(bytes);
    }
}

void HttpExchange::drop()
{
    if (m_done) {
        return;
    }
    m_done = true;
    if (m_connection) {
        m_connection->abort();
    }
}

void HttpExchange::close()
{
    if (m_done) {
        return;
    }
    // The connection keeps this exchange as its current one, so it parses no further request while
    // the socket is closing.
    m_done = true;
    if (m_connection) {
        m_connection->closeGracefully();
    }
}

void HttpExchange::finish(bool keepAlive)
{
    // The object stays valid after this, but isOpen() is false and later answers are ignored.
    m_done = true;
    if (m_connection) {
        m_connection->exchangeFinished(keepAlive);
    }
}

// ---------------------------------------------------------------------------------------------
// LoopbackHttpServer

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
    // Port 0 lets the system choose a free one.
    m_server->listen(QHostAddress::LocalHost, 0);
    // Kept because serverPort() gives 0 once the listener is closed, while port() and a later
    // re-listen need the number.
    m_port = m_server->serverPort();
}

LoopbackHttpServer::LoopbackHttpServer(const QSslConfiguration &tls, QObject *parent)
    : QObject(parent), m_tls(true)
{
    auto *server = new QSslServer(this);
    server->setSslConfiguration(tls);
    m_server = server;
    // A TLS connection becomes pending once its handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this,
            &LoopbackHttpServer::onNewConnection);
    m_server->listen(QHostAddress::LocalHost, 0);
    m_port = m_server->serverPort();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Closed first, so that no new connection comes in while the existing ones are cut. Open
    // exchanges still emit clientGone() here.
    m_server->close();
    for (const auto &connection : std::as_const(m_connections)) {
        if (connection) {
            connection->abort();
        }
    }
}

bool LoopbackHttpServer::isListening() const
{
    // Counts as listening while refusing, because that state is temporary and the port number is
    // kept.
    return m_server->isListening() || m_refusing;
}

quint16 LoopbackHttpServer::port() const
{
    return m_port;
}

void LoopbackHttpServer::setRefusingConnections(bool refuse)
{
    if (refuse == m_refusing)
        return;
    m_refusing = refuse;
    if (!refuse) {
        // (The socket sets SO_REUSEADDR: the port is free again at once.)
        m_server->listen(QHostAddress::LocalHost, m_port);
        return;
    }
    // With no listener on the port, new connection attempts are refused. Connections with a
    // running stream are left open.
    m_server->close();
    for (const auto &connection : std::as_const(m_connections)) {
        if (connection && !connection->isStreaming())
            connection->abort();
    }
    // The client (in this process) must see its kept connections end before it sends again: a
    // request written on one that is already cut would be a lost answer, not a refused
    // connection.
    waitUntil([] { return false; }, cutReachesClientMs);
}

QUrl LoopbackHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                    .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(port()));
}

void LoopbackHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void LoopbackHttpServer::enqueue(HttpResponse response)
{
    // Wrapped as an action, so canned responses and custom actions share one queue and run in the
    // order they were added.
    m_queue.push_back([response](HttpExchange *exchange) { exchange->respond(response); });
}

void LoopbackHttpServer::enqueue(Handler action)
{
    m_queue.push_back(std::move(action));
}

RecordedRequest LoopbackHttpServer::lastRequest() const
{
    return m_requests.isEmpty() ? RecordedRequest{} : m_requests.last();
}

QList<HttpExchange *> LoopbackHttpServer::pendingExchanges() const
{
    QList<HttpExchange *> out;
    for (const auto &connection : m_connections) {
        if (!connection) {
            continue;
        }
        // Finished exchanges remain children of their connection, hence the isOpen() filter.
        for (auto *exchange : connection->findChildren<HttpExchange *>()) {
            if (exchange->isOpen()) {
                out.append(exchange);
            }
        }
    }
    // The list is grouped by connection so far; sorting by sequence restores the order in which
    // requests were dispatched.
    std::sort(out.begin(), out.end(), [](HttpExchange *a, HttpExchange *b) {
        return a->request().sequence < b->request().sequence;
    });
    return out;
}

bool LoopbackHttpServer::waitForRequests(int count, int timeoutMs)
{
    return waitUntil([&] { return requestCount() >= count; }, timeoutMs);
}

// With a predicate that stays false this is a delay that keeps events running, which is how
// setRefusingConnections() uses it.
bool LoopbackHttpServer::waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Delivers the deletions requested with deleteLater(), which processEvents() alone may
        // leave pending; the pointers in m_connections then become null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

int LoopbackHttpServer::openConnections() const
{
    int open = 0;
    for (const auto &connection : m_connections) {
        if (connection && connection->isConnected()) {
            ++open;
        }
    }
    return open;
}

// The listener stays open, so clients can connect again at once.
void LoopbackHttpServer::dropAllConnections()
{
    for (const auto &connection : std::as_const(m_connections)) {
        if (connection) {
            connection->abort();
        }
    }
}

void LoopbackHttpServer::onNewConnection()
{
    // One signal may stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *connection = new HttpConnection(this, socket, ++m_connectionsAccepted);
        // Entries of deleted connections are null by now; they are pruned here, and other loops
        // over the list skip them.
        m_connections.removeAll(nullptr);
        m_connections.append(connection);
    }
}

void LoopbackHttpServer::dispatch(HttpExchange *exchange)
{
    exchange->m_request.sequence = ++m_requestsSeen;
    // Recorded before the signal, so a slot already finds this request in lastRequest().
    m_requests.append(exchange->request());
    QPointer<HttpExchange> guard(exchange);
    Q_EMIT requestReceived(exchange);
    // A slot may have answered or dropped the exchange. It is then finished, and no queued action
    // is used up for it.
    if (!guard || !guard->isOpen()) {
        return;
    }
    // A handler takes precedence, and the queue stays untouched while one is set. It may return
    // without answering, which leaves the exchange pending.
    if (m_handler) {
        m_handler(exchange);
    } else if (!m_queue.empty()) {
        Handler action = std::move(m_queue.front());
        // Removed before it runs, so an action that spins the event loop cannot have its entry
        // taken again by another request.
        m_queue.pop_front();
        action(exchange);
    } else {
        // An unplanned request gets an answer at once instead of leaving the client to its
        // timeout.
        exchange->respond(404, "no answer queued");
    }
}

} // namespace palomet::test
