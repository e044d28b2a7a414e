#pragma once

#include <QHostAddress>
#include <QMutex>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace palomet {

class RelayServer;

// Lets Qt's HTTP stack name a site exactly as the link names it (TLS server name, certificate
// check, Host header or HTTP/2 :authority) while the TCP connection goes only to an address the
// caller checked beforehand. Qt cannot be handed an address for a name, so Qt is pointed at this
// relay: a SOCKS5 proxy on loopback that connects a name only to the address pinned for it while
// the pin lives (see Pin), and refuses every name without one. Only holders of the relay's random
// credentials (this process) get past its greeting; a connection without them gets 1.5 s and one
// of 8 places for its greeting, the oldest giving way to a newer one, so that other users of the
// computer cannot fill the relay and keep the previews out. Only authenticated connections count
// against the relay's 64 connections. The relay runs on a thread of its own; its other members
// are for the thread that made it.
class CheckedAddressRelay final : public QObject
{
    Q_OBJECT
public:
    explicit CheckedAddressRelay(QObject *parent = nullptr);
    // With another afterlife of ended pins than the usual one (see Pin).
    explicit CheckedAddressRelay(std::chrono::milliseconds pinAfterlife, QObject *parent = nullptr);
    ~CheckedAddressRelay() override;

    // The proxy to give Qt; nullopt when the relay cannot listen (then nothing may be fetched).
    std::optional<QNetworkProxy> proxy();

    // While a Pin lives, connections to host:port go to its address; so they do for a short
    // afterlife once it has ended. Qt opens a connection for one request and may hand it to the
    // next request for the same site, so a connection can ask for the site after the request it
    // was opened for is over (cut by its deadline, say). Refused then, it failed the request Qt
    // had just handed it to, which never reached the site. The afterlife covers the longest
    // greeting and request the relay waits for; the address was checked for the name all the same.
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

    // The address a connection to host:port may go to (the latest pin's, living or in its
    // afterlife); nullopt when none. Safe on any thread.
    std::optional<QHostAddress> pinnedAddress(const QString &host, quint16 port) const;
    bool acceptsCredentials(const QByteArray &user, const QByteArray &password) const;

    // Names compare as the relay's client sends them: addresses in their canonical text, names
    // in lower-case ASCII-compatible form.
    static QString hostKey(const QString &host);

    // Connections still in their greeting, and past it; for tests.
    int greetingCount() const { return m_greetingCount.load(); }
    int authenticatedCount() const { return m_authenticatedCount.load(); }

private:
    friend class RelayServer;
    void unpin(std::uint64_t id);

    using SteadyClock = std::chrono::steady_clock;
    struct Entry
    {
        QString host;
        quint16 port = 0;
        QHostAddress address;
        std::optional<SteadyClock::time_point> gone; // end of the afterlife, once the pin ended
    };
    void dropGonePins(SteadyClock::time_point now); // with m_pinsMutex held

    const QByteArray m_user;
    const QByteArray m_password;
    const std::chrono::milliseconds m_pinAfterlife;
    // The relay's own thread: a busy window must not hold up its greetings or its bytes.
    QThread m_thread;
    RelayServer *m_server = nullptr; // lives on m_thread
    quint16 m_port = 0;
    mutable QMutex m_pinsMutex;
    std::map<std::uint64_t, Entry> m_pins;
    std::uint64_t m_nextPin = 1;
    std::atomic<int> m_greetingCount{0};
    std::atomic<int> m_authenticatedCount{0};
};

} // namespace palomet
