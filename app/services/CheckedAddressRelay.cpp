#include "CheckedAddressRelay.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

namespace palomet {

namespace {

constexpr int SocksMaxConnections = 64;
constexpr qint64 SocksHighWater = 256 * 1024; // bytes queued towards one side before reading pauses
constexpr qint64 SocksChunk = 64 * 1024;
constexpr int SocksHandshakeMs = 10'000;
constexpr int SocksMaxHandshakeBytes = 1024;

// SOCKS5 (RFC 1928) with username/password authentication (RFC 1929).
constexpr char SocksVersion = 5;
constexpr char SocksMethodPassword = 2;
constexpr char SocksMethodNone = char(0xFF);
constexpr char SocksCommandConnect = 1;
constexpr char SocksAddressIPv4 = 1;
constexpr char SocksAddressName = 3;
constexpr char SocksAddressIPv6 = 4;
constexpr char SocksReplySucceeded = 0;
constexpr char SocksReplyGeneralFailure = 1;
constexpr char SocksReplyNotAllowed = 2;
constexpr char SocksReplyHostUnreachable = 4;
constexpr char SocksReplyRefused = 5;
constexpr char SocksReplyCommandNotSupported = 7;
constexpr char SocksReplyAddressNotSupported = 8;

QByteArray randomRelayToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

QByteArray socksBytes(std::initializer_list<char> list)
{
    return QByteArray(list.begin(), qsizetype(list.size()));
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

// One client of the relay: the SOCKS5 greeting, then bytes both ways with the reading of either
// side paused while the other side has much queued.
class RelayedConnection final : public QObject
{
public:
    RelayedConnection(QTcpSocket *client, CheckedAddressRelay *relay)
        : QObject(relay), m_relay(relay), m_client(client)
    {
        ++relay->m_connections;
        m_client->setParent(this);
        m_client->setReadBufferSize(SocksHighWater);
        connect(m_client, &QTcpSocket::readyRead, this, &RelayedConnection::clientReadable);
        connect(m_client, &QTcpSocket::bytesWritten, this, [this] { pump(m_upstream, m_client); });
        connect(m_client, &QTcpSocket::disconnected, this, [this] { sideClosed(m_client); });
        m_handshakeTimer.setSingleShot(true);
        connect(&m_handshakeTimer, &QTimer::timeout, this, &RelayedConnection::finish);
        m_handshakeTimer.start(SocksHandshakeMs);
        clientReadable();
    }

    ~RelayedConnection() override
    {
        if (m_relay)
            --m_relay->m_connections;
    }

private:
    enum class State { greeting, authentication, request, connecting, relaying, done };

    void clientReadable()
    {
        if (m_state == State::relaying) {
            pump(m_client, m_upstream);
            return;
        }
        if (m_state == State::done || m_state == State::connecting)
            return;
        m_in += m_client->readAll();
        if (m_in.size() > SocksMaxHandshakeBytes) {
            finish();
            return;
        }
        while (m_state != State::done && m_state != State::connecting && step()) {
        }
    }

    // Takes one message of the greeting when it is complete; false while more bytes are needed.
    bool step()
    {
        const auto byte = [this](qsizetype i) { return static_cast<unsigned char>(m_in.at(i)); };
        switch (m_state) {
        case State::greeting: {
            if (m_in.size() < 2)
                return false;
            const qsizetype length = 2 + byte(1);
            if (m_in.at(0) != SocksVersion) {
                finish();
                return false;
            }
            if (m_in.size() < length)
                return false;
            const bool offered = m_in.mid(2, length - 2).contains(SocksMethodPassword);
            m_in.remove(0, length);
            if (!offered) {
                reject(socksBytes({SocksVersion, SocksMethodNone}));
                return false;
            }
            m_client->write(socksBytes({SocksVersion, SocksMethodPassword}));
            m_state = State::authentication;
            return true;
        }
        case State::authentication: {
            if (m_in.size() < 2)
                return false;
            const qsizetype userLength = byte(1);
            if (m_in.size() < 3 + userLength)
                return false;
            const qsizetype passwordLength = byte(2 + userLength);
            const qsizetype length = 3 + userLength + passwordLength;
            if (m_in.size() < length)
                return false;
            const bool accepted =
                m_in.at(0) == 1 && m_relay &&
                m_relay->acceptsCredentials(m_in.mid(2, userLength),
                                            m_in.mid(3 + userLength, passwordLength));
            m_in.remove(0, length);
            if (!accepted) {
                reject(socksBytes({1, 1}));
                return false;
            }
            m_client->write(socksBytes({1, 0}));
            m_state = State::request;
            return true;
        }
        case State::request:
            return request();
        default:
            return false;
        }
    }

    bool request()
    {
        if (m_in.size() < 5)
            return false;
        if (m_in.at(0) != SocksVersion) {
            finish();
            return false;
        }
        QString host;
        qsizetype length = 0;
        switch (m_in.at(3)) {
        case SocksAddressIPv4:
            length = 4 + 4 + 2;
            if (m_in.size() < length)
                return false;
            host = QHostAddress(qFromBigEndian<quint32>(m_in.constData() + 4)).toString();
            break;
        case SocksAddressIPv6:
            length = 4 + 16 + 2;
            if (m_in.size() < length)
                return false;
            host = QHostAddress(reinterpret_cast<const quint8 *>(m_in.constData() + 4)).toString();
            break;
        case SocksAddressName: {
            const qsizetype nameLength = static_cast<unsigned char>(m_in.at(4));
            length = 5 + nameLength + 2;
            if (m_in.size() < length)
                return false;
            host = QString::fromLatin1(m_in.mid(5, nameLength));
            break;
        }
        default:
            reject(reply(SocksReplyAddressNotSupported));
            return false;
        }
        const quint16 port = qFromBigEndian<quint16>(m_in.constData() + length - 2);
        const char command = m_in.at(1);
        m_in.remove(0, length);
        if (command != SocksCommandConnect) {
            reject(reply(SocksReplyCommandNotSupported));
            return false;
        }
        const std::optional<QHostAddress> address =
            m_relay ? m_relay->pinnedAddress(host, port) : std::nullopt;
        if (!address) {
            reject(reply(SocksReplyNotAllowed));
            return false;
        }
        m_state = State::connecting;
        m_upstream = new QTcpSocket(this);
        m_upstream->setReadBufferSize(SocksHighWater);
        connect(m_upstream, &QTcpSocket::connected, this, &RelayedConnection::upstreamConnected);
        connect(
            m_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
                if (m_state != State::connecting)
                    return;
                reject(reply(e == QAbstractSocket::ConnectionRefusedError ? SocksReplyRefused
                             : e == QAbstractSocket::HostNotFoundError ? SocksReplyHostUnreachable
                                                                       : SocksReplyGeneralFailure));
            });
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { pump(m_upstream, m_client); });
        connect(m_upstream, &QTcpSocket::bytesWritten, this,
                [this] { pump(m_client, m_upstream); });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] { sideClosed(m_upstream); });
        m_upstream->connectToHost(*address, port);
        return false;
    }

    static QByteArray reply(char code)
    {
        // The bound address is not told: the client has no use for it.
        return socksBytes({SocksVersion, code, 0, SocksAddressIPv4, 0, 0, 0, 0, 0, 0});
    }

    void upstreamConnected()
    {
        m_handshakeTimer.stop();
        m_state = State::relaying;
        m_client->write(reply(SocksReplySucceeded));
        // Whatever the client sent early goes first.
        if (!m_in.isEmpty())
            m_upstream->write(std::exchange(m_in, QByteArray()));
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
            QTimer::singleShot(SocksHandshakeMs, this, &QObject::deleteLater);
    }

    QPointer<CheckedAddressRelay> m_relay;
    QTcpSocket *m_client = nullptr;
    QTcpSocket *m_upstream = nullptr;
    QByteArray m_in;
    QTimer m_handshakeTimer;
    State m_state = State::greeting;
};

CheckedAddressRelay::CheckedAddressRelay(QObject *parent)
    : QObject(parent), m_user(randomRelayToken()), m_password(randomRelayToken())
{}

CheckedAddressRelay::~CheckedAddressRelay() = default;

std::optional<QNetworkProxy> CheckedAddressRelay::proxy()
{
    if (!m_server) {
        auto *server = new QTcpServer(this);
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            delete server;
            return std::nullopt;
        }
        connect(server, &QTcpServer::newConnection, this, &CheckedAddressRelay::onNewConnection);
        m_server = server;
    }
    QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, m_server->serverAddress().toString(),
                        m_server->serverPort(), QString::fromLatin1(m_user),
                        QString::fromLatin1(m_password));
    // Names go to the relay unresolved: resolving is the caller's, who pinned the result.
    proxy.setCapabilities(QNetworkProxy::TunnelingCapability |
                          QNetworkProxy::HostNameLookupCapability);
    return proxy;
}

void CheckedAddressRelay::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_connections >= SocksMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new RelayedConnection(socket, this);
    }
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
    const std::uint64_t id = m_nextPin++;
    m_pins.emplace(id, Entry{hostKey(host), port, address});
    return Pin(this, id);
}

std::optional<QHostAddress> CheckedAddressRelay::pinnedAddress(const QString &host,
                                                               quint16 port) const
{
    const QString key = hostKey(host);
    for (auto it = m_pins.rbegin(); it != m_pins.rend(); ++it) {
        if (it->second.port == port && it->second.host == key)
            return it->second.address;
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
    m_pins.erase(id);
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
