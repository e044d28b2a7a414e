// The relay that link previews connect through is a listening socket on loopback: whoever else
// reaches it must get nowhere without its credentials, and even with them only to a pinned address.
#include "services/CheckedAddressRelay.h"
#include "AppTestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace palomet;

namespace {

QByteArray bytesOf(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out += char(b);
    return out;
}

// Speaks SOCKS5 to the relay as a client would and returns every byte the relay answered (and
// relayed) within the exchange.
QByteArray exchange(const QNetworkProxy &proxy, const QByteArray &user, const QByteArray &password,
                    const QByteArray &name, quint16 port, const QByteArray &payload)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(proxy.hostName()), proxy.port());
    EXPECT_TRUE(socket.waitForConnected(5000));
    QByteArray request = bytesOf({5, 1, 2});
    request += bytesOf({1, int(user.size())}) + user + char(password.size()) + password;
    request += bytesOf({5, 1, 0, 3, int(name.size())}) + name + char(port >> 8) + char(port & 0xff);
    socket.write(request);
    QByteArray answer;
    bool sentPayload = false;
    test::runUntil(
        [&] {
            answer += socket.readAll();
            // Greeting (2), authentication (2), connect reply (10), then the echo.
            if (!sentPayload && answer.size() >= 14 && answer.at(4) == 5 && answer.at(5) == 0) {
                socket.write(payload);
                sentPayload = true;
            }
            return socket.state() == QAbstractSocket::UnconnectedState ||
                   answer.size() >= 14 + payload.size();
        },
        5000);
    return answer;
}

// The site behind the relay: it answers each connection's bytes in upper case.
void answerInUpperCase(QTcpServer &server)
{
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket *peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer,
                         [peer] { peer->write(peer->readAll().toUpper()); });
    });
}

} // namespace

TEST(CheckedAddressRelay, OnlyItsOwnClientReachesOnlyPinnedAddresses)
{
    QTcpServer echo;
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost, 0));
    answerInUpperCase(echo);
    CheckedAddressRelay relay;
    const std::optional<QNetworkProxy> proxy = relay.proxy();
    ASSERT_TRUE(proxy);
    const QByteArray user = proxy->user().toLatin1();
    const QByteArray password = proxy->password().toLatin1();
    CheckedAddressRelay::Pin pin =
        relay.pin(QStringLiteral("Site.TEST"), echo.serverPort(), QHostAddress::LocalHost);

    struct Case
    {
        const char *what;
        QByteArray user, password, name;
        quint16 port;
        QByteArray expected;
    };
    const QByteArray greeting = bytesOf({5, 2});
    const quint16 port = echo.serverPort();
    const Case cases[] = {
        {"wrong password", user, "guess", "site.test", port, greeting + bytesOf({1, 1})},
        {"no user", "", "", "site.test", port, greeting + bytesOf({1, 1})},
        {"a name without a pin", user, password, "other.test", port,
         greeting + bytesOf({1, 0, 5, 2, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"the pinned name on another port", user, password, "site.test", quint16(port + 1),
         greeting + bytesOf({1, 0, 5, 2, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"the pinned name", user, password, "site.test", port,
         greeting + bytesOf({1, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0}) + "HELLO"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchange(*proxy, c.user, c.password, c.name, c.port, "hello").toHex(),
                  c.expected.toHex());
    }
    EXPECT_EQ(relay.pinnedAddress(QStringLiteral("site.test"), port), QHostAddress::LocalHost);
}

// Qt opens a connection to the relay for one request and may hand it to the next request for the
// same site; by the time it asks for the site, the request it was opened for can be over (cut by
// its deadline, say). Refused then, it failed whichever request Qt had handed it to.
TEST(CheckedAddressRelay, AConnectionStillReachesTheAddressOfAPinThatEndedAMomentAgo)
{
    QTcpServer echo;
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost, 0));
    answerInUpperCase(echo);
    const quint16 port = echo.serverPort();
    const QByteArray request =
        bytesOf({5, 1, 0, 3, 9}) + "site.test" + char(port >> 8) + char(port & 0xff);
    const QByteArray succeeded = bytesOf({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    const QByteArray notAllowed = bytesOf({5, 2, 0, 1, 0, 0, 0, 0, 0, 0});

    CheckedAddressRelay relay;
    const std::optional<QNetworkProxy> proxy = relay.proxy();
    ASSERT_TRUE(proxy);
    const QByteArray user = proxy->user().toLatin1();
    const QByteArray password = proxy->password().toLatin1();
    std::optional<CheckedAddressRelay::Pin> pin =
        relay.pin(QStringLiteral("site.test"), port, QHostAddress::LocalHost);

    // Opened and past the greeting while the pin lived; asks for the site once it has ended.
    QTcpSocket late;
    late.connectToHost(QHostAddress(proxy->hostName()), proxy->port());
    ASSERT_TRUE(late.waitForConnected(5000));
    late.write(bytesOf({5, 1, 2}) + bytesOf({1, int(user.size())}) + user + char(password.size()) +
               password);
    QByteArray answer;
    ASSERT_TRUE(test::runUntil([&] {
        answer += late.readAll();
        return answer.size() >= 4;
    }));
    EXPECT_EQ(answer.toHex(), bytesOf({5, 2, 1, 0}).toHex());
    pin.reset();
    late.write(request);
    answer.clear();
    ASSERT_TRUE(test::runUntil([&] {
        answer += late.readAll();
        return answer.size() >= succeeded.size() ||
               late.state() == QAbstractSocket::UnconnectedState;
    }));
    ASSERT_EQ(answer.toHex(), succeeded.toHex());
    late.write("hello");
    ASSERT_TRUE(test::runUntil([&] {
        answer += late.readAll();
        return answer.size() >= succeeded.size() + 5;
    }));
    EXPECT_EQ(answer.mid(succeeded.size()), QByteArray("HELLO"));

    // A connection opened after the pin ended gets there too, for a short while; then the name is
    // refused as one never pinned.
    EXPECT_EQ(exchange(*proxy, user, password, "site.test", port, "again").toHex(),
              (bytesOf({5, 2, 1, 0}) + succeeded + "AGAIN").toHex());
    CheckedAddressRelay brief(std::chrono::milliseconds(50));
    const std::optional<QNetworkProxy> briefProxy = brief.proxy();
    ASSERT_TRUE(briefProxy);
    brief.pin(QStringLiteral("site.test"), port, QHostAddress::LocalHost); // ends at once
    ASSERT_TRUE(
        test::runUntil([&] { return !brief.pinnedAddress(QStringLiteral("site.test"), port); }));
    EXPECT_EQ(exchange(*briefProxy, briefProxy->user().toLatin1(),
                       briefProxy->password().toLatin1(), "site.test", port, "hello")
                  .toHex(),
              (bytesOf({5, 2, 1, 0}) + notAllowed).toHex());
}

TEST(CheckedAddressRelay, IdleStrangersNeitherFillTheRelayNorTouchItsOwnConnections)
{
    QTcpServer echo;
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost, 0));
    answerInUpperCase(echo);
    CheckedAddressRelay relay;
    const std::optional<QNetworkProxy> proxy = relay.proxy();
    ASSERT_TRUE(proxy);
    const QByteArray user = proxy->user().toLatin1();
    const QByteArray password = proxy->password().toLatin1();
    const quint16 port = echo.serverPort();
    CheckedAddressRelay::Pin pin =
        relay.pin(QStringLiteral("site.test"), port, QHostAddress::LocalHost);

    // A fetch of this process, relayed and then quiet for a while.
    QTcpSocket own;
    own.connectToHost(QHostAddress(proxy->hostName()), proxy->port());
    ASSERT_TRUE(own.waitForConnected(5000));
    own.write(bytesOf({5, 1, 2}) + bytesOf({1, int(user.size())}) + user + char(password.size()) +
              password + bytesOf({5, 1, 0, 3, 9}) + "site.test" + char(port >> 8) +
              char(port & 0xff));
    QByteArray ownAnswer;
    ASSERT_TRUE(test::runUntil([&] {
        ownAnswer += own.readAll();
        return ownAnswer.size() >= 14;
    }));
    EXPECT_EQ(ownAnswer.toHex(), bytesOf({5, 2, 1, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0}).toHex());

    // Another user of the computer opens 64 connections and says nothing on any.
    std::vector<std::unique_ptr<QTcpSocket>> strangers;
    for (int i = 0; i < 64; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress(proxy->hostName()), proxy->port());
        // (A relay that turns strangers away at once is fine too.)
        ASSERT_TRUE(test::runUntil(
            [&] {
                return socket->state() == QAbstractSocket::ConnectedState ||
                       socket->state() == QAbstractSocket::UnconnectedState;
            },
            5000));
        strangers.push_back(std::move(socket));
    }
    test::settleEvents();
    EXPECT_LE(relay.greetingCount(), 8);

    // A preview still gets through at once, and the quiet fetch still relays.
    const QByteArray greeting = bytesOf({5, 2});
    EXPECT_EQ(exchange(*proxy, user, password, "site.test", port, "hello").toHex(),
              (greeting + bytesOf({1, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0}) + "HELLO").toHex());
    own.write("still here");
    QByteArray echoed;
    ASSERT_TRUE(test::runUntil([&] {
        echoed += own.readAll();
        return echoed.size() >= 10;
    }));
    EXPECT_EQ(echoed, QByteArray("STILL HERE"));

    // The strangers that kept a place lose it after a short while; the fetch keeps its own.
    ASSERT_TRUE(test::runUntil([&] { return relay.greetingCount() == 0; }, 4000));
    ASSERT_TRUE(test::runUntil(
        [&] {
            return std::all_of(strangers.begin(), strangers.end(), [](const auto &socket) {
                return socket->state() == QAbstractSocket::UnconnectedState;
            });
        },
        4000));
    EXPECT_EQ(own.state(), QAbstractSocket::ConnectedState);
    EXPECT_GE(relay.authenticatedCount(), 1);
}
