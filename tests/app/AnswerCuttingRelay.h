// A relay in front of one of the fake service's hosts that cuts the answer of a post the service
// took, as a network that fails at that moment does.
#pragma once

#include "PbliteJson.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <rpc.pb.h>

#include <sys/socket.h>

#include <memory>
#include <optional>

namespace palomet::test {

// A relay in front of one of the fake service's hosts. Armed, it lets the next "/SendMessage"
// post through to the service, and when the service's answer to it comes back, resets the
// client's connection instead of passing the answer on: the service took the post, the client
// never hears that it did.
class AnswerCuttingRelay : public QObject
{
public:
    explicit AnswerCuttingRelay(quint16 upstreamPort) : m_upstreamPort(upstreamPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                relay(client);
        });
    }
    QUrl baseUrl() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    }
    // Cuts the answer of the next "/SendMessage" post, whatever it carries.
    void armOnce() { m_armed = Arming{}; }
    // Cuts the answer of the next "/SendMessage" post that carries an RPC of `action`: every RPC
    // travels as such a post, and pings, read receipts or typing notices may go first.
    void armFor(rpc::ActionType action) { m_armed = Arming{action}; }
    bool isArmed() const { return m_armed.has_value(); }
    int cuts() const { return m_cuts; }

private:
    struct Arming
    {
        std::optional<rpc::ActionType> action;
    };

    // The bytes of the requests a client's connection carries, read apart one request at a time.
    struct RequestReader
    {
        QByteArray pending;
        // A whole request: its first line and its body.
        struct Request
        {
            QByteArray line;
            QByteArray body;
        };
        std::optional<Request> next()
        {
            const qsizetype headEnd = pending.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return std::nullopt;
            const QByteArray head = pending.left(headEnd);
            qsizetype length = 0;
            for (const QByteArray &header : head.split('\n')) {
                const qsizetype colon = header.indexOf(':');
                if (colon > 0 && header.left(colon).trimmed().compare("content-length",
                                                                      Qt::CaseInsensitive) == 0)
                    length = header.mid(colon + 1).trimmed().toLongLong();
            }
            const qsizetype bodyStart = headEnd + 4;
            if (pending.size() - bodyStart < length)
                return std::nullopt;
            Request request{head.left(head.indexOf("\r\n")), pending.mid(bodyStart, length)};
            pending.remove(0, bodyStart + length);
            return request;
        }
    };

    static std::optional<rpc::ActionType> actionOf(const QByteArray &body)
    {
        try {
            rpc::OutgoingRPCMessage envelope;
            fakes::pblite::decodeText(body, &envelope);
            rpc::OutgoingRPCData data;
            if (!data.ParseFromString(envelope.data().messagedata()))
                return std::nullopt;
            return data.action();
        } catch (const fakes::pblite::PbliteError &) {
            return std::nullopt;
        }
    }

    // Whether the armed cut is for this request (and then it is no longer armed).
    bool takesArming(const RequestReader::Request &request)
    {
        if (!m_armed || !request.line.startsWith("POST ") ||
            !request.line.contains("/SendMessage "))
            return false;
        if (m_armed->action && actionOf(request.body) != m_armed->action)
            return false;
        m_armed.reset();
        return true;
    }

    void relay(QTcpSocket *client)
    {
        client->setParent(this);
        auto *upstream = new QTcpSocket(this);
        auto cutNextAnswer = std::make_shared<bool>(false);
        auto early = std::make_shared<QByteArray>();
        auto reader = std::make_shared<RequestReader>();
        upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
        connect(upstream, &QTcpSocket::connected, this, [upstream, early] {
            upstream->write(*early);
            early->clear();
        });
        connect(client, &QTcpSocket::readyRead, this, [=, this] {
            const QByteArray bytes = client->readAll();
            // Decided before the request's last bytes go on: the service answers only after them.
            reader->pending.append(bytes);
            while (const auto request = reader->next()) {
                if (takesArming(*request))
                    *cutNextAnswer = true;
            }
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(bytes);
            else
                early->append(bytes);
        });
        connect(upstream, &QTcpSocket::readyRead, this, [=, this] {
            const QByteArray bytes = upstream->readAll();
            if (!*cutNextAnswer) {
                client->write(bytes);
                return;
            }
            ++m_cuts;
            // A reset, as a network that fails does, not an orderly close.
            const int fd = int(client->socketDescriptor());
            const struct linger reset = {1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            client->abort();
            upstream->abort();
        });
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    }

    QTcpServer m_server;
    quint16 m_upstreamPort;
    std::optional<Arming> m_armed;
    int m_cuts = 0;
};

} // namespace palomet::test
