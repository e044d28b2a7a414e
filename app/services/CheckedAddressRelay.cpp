#include "CheckedAddressRelay.h"

#include "SocksHandshake.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace palomet {

namespace {

// Connections past the greeting: only this process has the credentials, so these are its own
// fetches (a few at a time, plus the idle ones its HTTP stack keeps for reuse).
constexpr int SocksMaxConnections = 64;
// Anyone on this computer can connect to a loopback port: a connection that has not yet shown
// the credentials gets a short while and one of a few places. This process's own client sends
// its greeting and credentials at once, so it needs neither much time nor many places.
constexpr int SocksMaxGreetings = 8;
constexpr int SocksGreetingMs = 1'500;
constexpr qint64 SocksHighWater = 256 * 1024; // bytes queued towards one side before reading pauses
constexpr qint64 SocksChunk = 64 * 1024;
constexpr int SocksHandshakeMs = 10'000; // from the credentials to the site's connection

QByteArray randomRelayToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

class RelayedConnection;

// The relay's listening socket and its connections, on the relay's thread.
class RelayServer final : public QObject
{
public:
    explicit RelayServer(CheckedAddressRelay *relay) : m_relay(relay) {}

    // Listens on loopback; the port, or 0 when it cannot.
    quint16 listen()
    {
        if (!m_server) {
            auto *server = new QTcpServer(this);
            if (!server->listen(QHostAddress::LocalHost, 0)) {
                delete server;
                return 0;
            }
            connect(server, &QTcpServer::newConnection, this, &RelayServer::onNewConnection);
            m_server = server;
        }
        return m_server->serverPort();
    }

    const CheckedAddressRelay &relay() const { return *m_relay; }
    bool hasRoomForAuthenticated() const { return m_authenticated < SocksMaxConnections; }
    void greetingBegan(RelayedConnection *connection);
    void greetingEnded(RelayedConnection *connection, bool authenticated);
    void authenticatedEnded();

private:
    void onNewConnection();
    void publish();

    CheckedAddressRelay *m_relay; // outlives this
    QTcpServer *m_server = nullptr;
    // Connections that have not shown the credentials yet, the oldest first.
    QList<RelayedConnection *> m_greetings;
    int m_authenticated = 0;
};

// One client of the relay: the SOCKS5 greeting, then bytes both ways with the reading of either
// side paused while the other side has much queued.
class RelayedConnection final : public QObject
{
public:
    RelayedConnection(QTcpSocket *client, RelayServer *relay)
        : QObject(relay), m_relay(relay), m_client(client),
          m_handshake([this](const QByteArray &user, const QByteArray &password) {
              // A relay full of this process's own connections says no as to a stranger.
              return m_relay && m_relay->relay().acceptsCredentials(user, password) &&
                     m_relay->hasRoomForAuthenticated();
          })
    {
        relay->greetingBegan(this);
        m_client->setParent(this);
        m_client->setReadBufferSize(SocksHighWater);
        connect(m_client, &QTcpSocket::readyRead, this, &RelayedConnection::clientReadable);
        connect(m_client, &QTcpSocket::bytesWritten, this, [this] { pump(m_upstream, m_client); });
        connect(m_client, &QTcpSocket::disconnected, this, [this] { sideClosed(m_client); });
        m_handshakeTimer.setSingleShot(true);
        connect(&m_handshakeTimer, &QTimer::timeout, this, &RelayedConnection::finish);
        m_handshakeTimer.start(SocksGreetingMs);
        clientReadable();
    }

    ~RelayedConnection() override { leaveRelay(); }

    // Ends a connection that never showed the credentials at once, to make room for a newer one.
    void evict()
    {
        leaveRelay();
        m_state = State::done;
        m_handshakeTimer.stop();
        m_client->abort();
        deleteLater();
    }

private:
    // Stops counting against the relay's places, once.
    void leaveRelay()
    {
        if (!m_relay)
            return;
        if (m_authenticated)
            m_relay->authenticatedEnded();
        else
            m_relay->greetingEnded(this, false);
        m_relay = nullptr;
    }

    enum class State { handshake, connecting, relaying, done };

    void clientReadable()
    {
        if (m_state == State::relaying) {
            pump(m_client, m_upstream);
            return;
        }
        if (m_state != State::handshake)
            return;
        const SocksHandshake::Step step = m_handshake.feed(m_client->readAll());
        if (!step.reply.isEmpty())
            m_client->write(step.reply);
        if (step.authenticated && m_relay) {
            m_relay->greetingEnded(this, true);
            m_authenticated = true;
            m_handshakeTimer.start(SocksHandshakeMs);
        }
        if (step.refused) {
            finish();
            return;
        }
        if (step.target)
            connectTo(*step.target);
    }

    void connectTo(const SocksHandshake::Target &target)
    {
        const std::optional<QHostAddress> address =
            m_relay ? m_relay->relay().pinnedAddress(target.host, target.port) : std::nullopt;
        if (!address) {
            reject(SocksHandshake::connectReply(SocksHandshake::replyNotAllowed));
            return;
        }
        m_state = State::connecting;
        m_upstream = new QTcpSocket(this);
        m_upstream->setReadBufferSize(SocksHighWater);
        connect(m_upstream, &QTcpSocket::connected, this, &RelayedConnection::upstreamConnected);
        connect(m_upstream, &QTcpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError e) {
                    if (m_state != State::connecting)
                        return;
                    reject(SocksHandshake::connectReply(e == QAbstractSocket::ConnectionRefusedError
                                                            ? SocksHandshake::replyRefused
                                                        : e == QAbstractSocket::HostNotFoundError
                                                            ? SocksHandshake::replyHostUnreachable
                                                            : SocksHandshake::replyGeneralFailure));
                });
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { pump(m_upstream, m_client); });
        connect(m_upstream, &QTcpSocket::bytesWritten, this,
                [this] { pump(m_client, m_upstream); });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] { sideClosed(m_upstream); });
        m_upstream->connectToHost(*address, target.port);
    }

    void upstreamConnected()
    {
        m_handshakeTimer.stop();
        m_state = State::relaying;
        m_client->write(SocksHandshake::connectReply(SocksHandshake::replySucceeded));
        // Whatever the client sent early goes first.
        if (const QByteArray early = m_handshake.takeEarlyBytes(); !early.isEmpty())
            m_upstream->write(early);
        pump(m_client, m_upstream);
        pump(m_upstream, m_client);
    }

    void pump(QTcpSocket *from, QTcpSocket *to)
    {
        if (m_state != State::relaying || !from || !to)
            return;
        const bool closing = to->state() != QAbstractSocket::ConnectedState;
        if (closing)
            return;
        while (from->bytesAvailable() > 0 && to->bytesToWrite() < SocksHighWater)
            to->write(from->read(SocksChunk));
    }

    // One side ended: what it sent still reaches the other, which is then closed too.
    void sideClosed(QTcpSocket *side)
    {
        if (m_state != State::relaying) {
            finish();
            return;
        }
        QTcpSocket *other = side == m_client ? m_upstream : m_client;
        if (other->state() == QAbstractSocket::ConnectedState) {
            other->write(side->readAll());
            other->disconnectFromHost();
        }
        if (other->state() == QAbstractSocket::UnconnectedState)
            finish();
    }

    void reject(const QByteArray &answer)
    {
        m_client->write(answer);
        finish();
    }

    void finish()
    {
        if (m_state == State::done)
            return;
        leaveRelay();
        m_state = State::done;
        m_handshakeTimer.stop();
        if (m_upstream)
            m_upstream->abort();
        // What was written to the client (a refusal, say) still reaches it before the close.
        connect(m_client, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        m_client->disconnectFromHost();
        if (m_client->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
        else
            QTimer::singleShot(SocksGreetingMs, this, &QObject::deleteLater);
    }

    // Null once the connection no longer counts against the relay's places.
    QPointer<RelayServer> m_relay;
    bool m_authenticated = false;
    QTcpSocket *m_client = nullptr;
    QTcpSocket *m_upstream = nullptr;
    SocksHandshake m_handshake;
    QTimer m_handshakeTimer;
    State m_state = State::handshake;
};

void RelayServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // The oldest silent greeting gives way: connections that hold their place without
        // showing the credentials must not keep this process's own fetches out.
        if (m_greetings.size() >= SocksMaxGreetings)
            m_greetings.first()->evict();
        new RelayedConnection(socket, this);
    }
}

void RelayServer::greetingBegan(RelayedConnection *connection)
{
    m_greetings.append(connection);
    publish();
}

void RelayServer::greetingEnded(RelayedConnection *connection, bool authenticated)
{
    m_greetings.removeOne(connection);
    if (authenticated)
        ++m_authenticated;
    publish();
}

void RelayServer::authenticatedEnded()
{
    --m_authenticated;
    publish();
}

void RelayServer::publish()
{
    m_relay->m_greetingCount.store(int(m_greetings.size()));
    m_relay->m_authenticatedCount.store(m_authenticated);
}

CheckedAddressRelay::CheckedAddressRelay(QObject *parent)
    : CheckedAddressRelay(std::chrono::milliseconds(SocksGreetingMs + SocksHandshakeMs), parent)
{}

CheckedAddressRelay::CheckedAddressRelay(std::chrono::milliseconds pinAfterlife, QObject *parent)
    : QObject(parent), m_user(randomRelayToken()), m_password(randomRelayToken()),
      m_pinAfterlife(pinAfterlife)
{
    m_thread.setObjectName(QStringLiteral("Link preview relay"));
}

CheckedAddressRelay::~CheckedAddressRelay()
{
    if (m_server) {
        RelayServer *server = m_server;
        QMetaObject::invokeMethod(
            server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
}

std::optional<QNetworkProxy> CheckedAddressRelay::proxy()
{
    if (!m_server) {
        m_server = new RelayServer(this);
        m_server->moveToThread(&m_thread);
        m_thread.start();
    }
    if (m_port == 0) {
        RelayServer *server = m_server;
        quint16 port = 0;
        QMetaObject::invokeMethod(
            server, [server, &port] { port = server->listen(); }, Qt::BlockingQueuedConnection);
        m_port = port;
    }
    if (m_port == 0)
        return std::nullopt;
    QNetworkProxy proxy(QNetworkProxy::Socks5Proxy,
                        QHostAddress(QHostAddress::LocalHost).toString(), m_port,
                        QString::fromLatin1(m_user), QString::fromLatin1(m_password));
    // Names go to the relay unresolved: resolving is the caller's, who pinned the result.
    proxy.setCapabilities(QNetworkProxy::TunnelingCapability |
                          QNetworkProxy::HostNameLookupCapability);
    return proxy;
}

QString CheckedAddressRelay::hostKey(const QString &host)
{
    QHostAddress address;
    if (address.setAddress(host))
        return address.toString();
    return QString::fromLatin1(QUrl::toAce(host)).toLower();
}

CheckedAddressRelay::Pin CheckedAddressRelay::pin(const QString &host, quint16 port,
                                                  const QHostAddress &address)
{
    QMutexLocker lock(&m_pinsMutex);
    dropGonePins(SteadyClock::now());
    const std::uint64_t id = m_nextPin++;
    m_pins.emplace(id, Entry{hostKey(host), port, address, std::nullopt});
    return Pin(this, id);
}

std::optional<QHostAddress> CheckedAddressRelay::pinnedAddress(const QString &host,
                                                               quint16 port) const
{
    const QString key = hostKey(host);
    const SteadyClock::time_point now = SteadyClock::now();
    QMutexLocker lock(&m_pinsMutex);
    for (auto it = m_pins.rbegin(); it != m_pins.rend(); ++it) {
        const Entry &entry = it->second;
        if (entry.port == port && entry.host == key && (!entry.gone || now < *entry.gone))
            return entry.address;
    }
    return std::nullopt;
}

bool CheckedAddressRelay::acceptsCredentials(const QByteArray &user,
                                             const QByteArray &password) const
{
    return sameBytes(user, m_user) & sameBytes(password, m_password);
}

void CheckedAddressRelay::unpin(std::uint64_t id)
{
    const SteadyClock::time_point now = SteadyClock::now();
    QMutexLocker lock(&m_pinsMutex);
    if (const auto it = m_pins.find(id); it != m_pins.end())
        it->second.gone = now + m_pinAfterlife;
    dropGonePins(now);
}

void CheckedAddressRelay::dropGonePins(SteadyClock::time_point now)
{
    std::erase_if(m_pins,
                  [now](const auto &pin) { return pin.second.gone && now >= *pin.second.gone; });
}

CheckedAddressRelay::Pin::Pin(Pin &&other) noexcept
    : m_relay(std::move(other.m_relay)), m_id(std::exchange(other.m_id, 0))
{}

CheckedAddressRelay::Pin &CheckedAddressRelay::Pin::operator=(Pin &&other) noexcept
{
    if (this != &other) {
        if (m_relay && m_id)
            m_relay->unpin(m_id);
        m_relay = std::move(other.m_relay);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CheckedAddressRelay::Pin::~Pin()
{
    if (m_relay && m_id)
        m_relay->unpin(m_id);
}

} // namespace palomet
