#pragma once

#include <QHostAddress>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <optional>

class QTcpServer;

namespace palomet {

// Lets Qt's HTTP stack name a site exactly as the link names it (TLS server name, certificate
// check, Host header or HTTP/2 :authority) while the TCP connection goes only to an address the
// caller checked beforehand. Qt cannot be handed an address for a name, so Qt is pointed at this
// relay: a SOCKS5 proxy on loopback that connects a name only to the address pinned for it while
// the pin lives, and refuses every name without one. Only holders of the relay's random
// credentials (this process) get past its greeting.
class CheckedAddressRelay final : public QObject
{
    Q_OBJECT
public:
    explicit CheckedAddressRelay(QObject *parent = nullptr);
    ~CheckedAddressRelay() override;

    // The proxy to give Qt; nullopt when the relay cannot listen (then nothing may be fetched).
    std::optional<QNetworkProxy> proxy();

    // While a Pin lives, connections to host:port go to its address.
    class Pin
    {
    public:
        Pin() = default;
        Pin(Pin &&other) noexcept;
        Pin &operator=(Pin &&other) noexcept;
        Pin(const Pin &) = delete;
        Pin &operator=(const Pin &) = delete;
        ~Pin();

    private:
        friend class CheckedAddressRelay;
        Pin(CheckedAddressRelay *relay, std::uint64_t id) : m_relay(relay), m_id(id) {}
        QPointer<CheckedAddressRelay> m_relay;
        std::uint64_t m_id = 0;
    };
    Pin pin(const QString &host, quint16 port, const QHostAddress &address);

    // The address a connection to host:port may go to (the latest pin's); nullopt when none.
    std::optional<QHostAddress> pinnedAddress(const QString &host, quint16 port) const;
    bool acceptsCredentials(const QByteArray &user, const QByteArray &password) const;

    // Names compare as the relay's client sends them: addresses in their canonical text, names
    // in lower-case ASCII-compatible form.
    static QString hostKey(const QString &host);

private:
    void onNewConnection();
    void unpin(std::uint64_t id);

    struct Entry
    {
        QString host;
        quint16 port = 0;
        QHostAddress address;
    };
    QTcpServer *m_server = nullptr;
    QByteArray m_user;
    QByteArray m_password;
    std::map<std::uint64_t, Entry> m_pins;
    std::uint64_t m_nextPin = 1;
    int m_connections = 0;
    friend class RelayedConnection;
};

} // namespace palomet
