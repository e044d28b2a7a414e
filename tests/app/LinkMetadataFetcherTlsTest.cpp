// HTTPS sites see the name the link gives them: over HTTP/1.1 (our loopback server) and over
// HTTP/2 (nghttpd, which speaks nothing else), while the fetcher connects only to the address it
// checked.
#include "AppTestSupport.h"
#include "LoopbackHttpServer.h"
#include "TestCertificate.h"
#include "services/LinkMetadataFetcher.h"

#include "async/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace palomet;
using palomet::test::HttpExchange;
using palomet::test::LoopbackHttpServer;

namespace {

// The server name a TLS ClientHello asks for; empty when it names none or is not one.
QString serverNameOf(const QByteArray &hello)
{
    const auto at = [&](qsizetype i) -> int { return i < hello.size() ? quint8(hello[i]) : -1; };
    const auto u16 = [&](qsizetype i) {
        return at(i) < 0 || at(i + 1) < 0 ? -1 : at(i) << 8 | at(i + 1);
    };
    if (at(0) != 22 || at(5) != 1)
        return {};
    qsizetype p = 5 + 4 + 2 + 32; // record and handshake heads, version, random
    p += 1 + at(p);               // session id
    p += 2 + u16(p);              // cipher suites
    p += 1 + at(p);               // compression methods
    const qsizetype end = p + 2 + u16(p);
    for (p += 2; p + 4 <= end && u16(p) >= 0; p += 4 + u16(p + 2)) {
        if (u16(p) == 0 && at(p + 6) == 0) // server_name, host_name
            return QString::fromLatin1(hello.mid(p + 9, u16(p + 7)));
    }
    return {};
}

// A TCP relay in front of a TLS server that notes the server name of every ClientHello.
class HelloTap : public QObject
{
public:
    explicit HelloTap(quint16 target) : m_target(target)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                relay(client);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QStringList serverNames;

private:
    void relay(QTcpSocket *client)
    {
        auto *upstream = new QTcpSocket(client);
        auto hello = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, upstream, [=, this] {
            const QByteArray bytes = client->readAll();
            if (hello->size() >= 0 && hello->size() < 16 * 1024) {
                *hello += bytes;
                const int recordLength =
                    hello->size() >= 5 ? quint8(hello->at(3)) << 8 | quint8(hello->at(4)) : -1;
                if (recordLength >= 0 && hello->size() >= 5 + recordLength) {
                    serverNames << serverNameOf(*hello);
                    hello->resize(16 * 1024);
                }
            }
            upstream->write(bytes);
        });
        connect(upstream, &QTcpSocket::readyRead, client,
                [=] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        upstream->connectToHost(QHostAddress::LocalHost, m_target);
        if (client->bytesAvailable() > 0)
            Q_EMIT client->readyRead();
    }

    QTcpServer m_server;
    quint16 m_target;
};

// nghttpd serving one folder over HTTP/2 with TLS on 127.0.0.1, its log (every frame and header
// it receives) at hand.
class Http2Server
{
public:
    Http2Server(const QSslConfiguration &tls, const QMap<QString, QByteArray> &files)
    {
        const QString dir = m_dir.path();
        write(dir + QStringLiteral("/key.pem"), tls.privateKey().toPem());
        write(dir + QStringLiteral("/cert.pem"), tls.localCertificate().toPem());
        QDir(dir).mkdir(QStringLiteral("htdocs"));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            write(dir + QStringLiteral("/htdocs/") + it.key(), it.value());
        // A port the system just handed out; nghttpd cannot report one it picked itself.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("nghttpd")),
                        {QStringLiteral("-v"), QStringLiteral("-a"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("-d"), dir + QStringLiteral("/htdocs"),
                         QString::number(m_port), dir + QStringLiteral("/key.pem"),
                         dir + QStringLiteral("/cert.pem")});
    }
    ~Http2Server()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    // Waits until it answers on its port.
    bool start()
    {
        if (!m_process.waitForStarted(10'000))
            return false;
        return LoopbackHttpServer::waitUntil(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, m_port);
                return probe.waitForConnected(200);
            },
            30'000);
    }
    quint16 port() const { return m_port; }
    QByteArray log()
    {
        m_log += m_process.readAll();
        return m_log;
    }

private:
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_log;
};

std::optional<LinkMetadata> fetchVia(quint16 port, const QSslConfiguration &tls, const QUrl &url)
{
    auto fetcher = LinkMetadataFetcher::create(std::make_shared<VirtualClock>());
    fetcher->allowTestEndpoint(QHostAddress::LocalHost, port);
    fetcher->trustOnly({tls.localCertificate()});
    fetcher->setResolver([](QString, CancellationToken) -> QCoro::Task<QList<QHostAddress>> {
        co_return QList<QHostAddress>{QHostAddress::LocalHost};
    });
    return palomet::test::await(fetcher->fetch(url, {}));
}

} // namespace

TEST(LinkMetadataFetcherTls, HttpsSitesSeeTheirOwnNameOverHttp1AndHttp2)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("nghttpd")).isEmpty())
        << "nghttpd is missing: scripts/setup installs it (nghttp2-server)";
    // The certificate names the site only, not the address the fetcher connects to.
    const QSslConfiguration tls =
        palomet::test::selfSignedServerConfiguration({QStringLiteral("site.test")}, false);

    LoopbackHttpServer http1(tls);
    http1.setHandler([](HttpExchange *exchange) {
        if (exchange->request().path == "/story.html")
            exchange->respond(200, "<title>Over HTTP/1.1</title>",
                              {{"Content-Type", "text/html; charset=utf-8"}});
        else
            exchange->respond(404);
    });
    Http2Server http2(tls, {{QStringLiteral("story.html"), "<title>Over HTTP/2</title>"}});
    ASSERT_TRUE(http2.start()) << http2.log().toStdString();

    struct Server
    {
        const char *name;
        quint16 port;
        QString title;
    };
    for (const Server &server : {Server{"HTTP/1.1", http1.port(), QStringLiteral("Over HTTP/1.1")},
                                 Server{"HTTP/2", http2.port(), QStringLiteral("Over HTTP/2")}}) {
        SCOPED_TRACE(server.name);
        HelloTap tap(server.port);
        const QString authority = QStringLiteral("site.test:%1").arg(tap.port());
        const auto metadata =
            fetchVia(tap.port(), tls, QUrl(QStringLiteral("https://%1/story.html").arg(authority)));
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->title, server.title);
        // TLS was asked for the site by name on every connection...
        ASSERT_FALSE(tap.serverNames.isEmpty());
        for (const QString &name : tap.serverNames)
            EXPECT_EQ(name, QStringLiteral("site.test"));
        // ...and so was HTTP.
        if (server.port == http1.port()) {
            ASSERT_GE(http1.requestCount(), 1);
            for (const auto &request : http1.requests())
                EXPECT_EQ(request.header("Host"), authority.toUtf8());
        } else {
            EXPECT_TRUE(palomet::test::runUntil([&] {
                return http2.log().contains(":authority: " + authority.toUtf8());
            })) << http2.log().toStdString();
            EXPECT_FALSE(http2.log().contains(":authority: 127.0.0.1"));
        }
        // A name the certificate does not carry is refused, though the address is the same.
        EXPECT_FALSE(
            fetchVia(tap.port(), tls,
                     QUrl(QStringLiteral("https://other.test:%1/story.html").arg(tap.port()))));
    }
}
