#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace palomet {

// The relay's reading of a SOCKS5 greeting (RFC 1928, with the username and password of RFC
// 1929): the bytes a client sends before its connection is relayed, taken as they come, in any
// pieces. Anyone on the computer can send them, so everything is checked and a greeting longer
// than a few hundred bytes is refused. No sockets here: the relay writes the replies and acts on
// the outcome.
class SocksHandshake
{
public:
    // Whether a client with these credentials may go on (the relay also says no when it is full).
    using CredentialCheck = std::function<bool(const QByteArray &user, const QByteArray &password)>;

    struct Target
    {
        QString host; // a name as sent, or an address in its text form
        quint16 port = 0;
    };

    // What one piece of input led to.
    struct Step
    {
        QByteArray reply;             // to send to the client, in this order
        bool authenticated = false;   // the credentials were accepted with this piece
        bool refused = false;         // send the reply, then close: the handshake is over
        std::optional<Target> target; // the client asks to connect here; the handshake is over
    };

    static constexpr qsizetype maxBytes = 1024;

    explicit SocksHandshake(CredentialCheck check);

    // Takes the next bytes from the client. Once refused or with a target, nothing more is read:
    // further bytes are kept for the relayed connection (see takeEarlyBytes()).
    Step feed(const QByteArray &bytes);
    bool isOver() const { return m_stage == Stage::over; }
    bool isAuthenticated() const { return m_authenticated; }
    // Bytes the client sent after its request, before it was answered (the start of its own
    // exchange with the site).
    QByteArray takeEarlyBytes();

    // The reply to a connection request with this code (0 succeeded, 2 not allowed, 5 refused,
    // ...); the bound address is not told, the client has no use for it.
    static QByteArray connectReply(char code);

    static constexpr char replySucceeded = 0;
    static constexpr char replyGeneralFailure = 1;
    static constexpr char replyNotAllowed = 2;
    static constexpr char replyHostUnreachable = 4;
    static constexpr char replyRefused = 5;
    static constexpr char replyCommandNotSupported = 7;
    static constexpr char replyAddressNotSupported = 8;

private:
    enum class Stage { greeting, authentication, request, over };
    // Takes one message when it is complete; false while more bytes are needed or when over.
    bool takeMessage(Step &step);
    bool takeGreeting(Step &step);
    bool takeCredentials(Step &step);
    bool takeRequest(Step &step);
    void refuse(Step &step, const QByteArray &reply);

    CredentialCheck m_check;
    Stage m_stage = Stage::greeting;
    bool m_authenticated = false;
    bool m_refused = false;
    QByteArray m_in;
};

} // namespace palomet
