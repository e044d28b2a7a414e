/*
 * Parses a client's SOCKS5 bytes message by message: greeting, credentials, then request. feed()
 * appends input to m_in and runs the parser of the current m_stage until one returns false. A
 * parser leaves m_in untouched until its message is complete, then removes that message, adds the
 * answer to the Step and moves the stage on. A target comes without a reply: the caller sends
 * connectReply() once it knows the outcome, and collects what is left in m_in with
 * takeEarlyBytes().
 */
#include "SocksHandshake.h"

#include <QHostAddress>
#include <QtEndian>

namespace palomet {

namespace {

constexpr char socksVersion = 5;
constexpr char socksMethodPassword = 2;
constexpr char socksMethodNone = char(0xFF);
constexpr char socksPasswordVersion = 1;
constexpr char socksCommandConnect = 1;
constexpr char socksAddressIPv4 = 1;
constexpr char socksAddressName = 3;
constexpr char socksAddressIPv6 = 4;

// The size is passed explicitly because the replies contain zero bytes, which must not end the
// array.
QByteArray handshakeBytes(std::initializer_list<char> list)
{
    return QByteArray(list.begin(), qsizetype(list.size()));
}

} // namespace

SocksHandshake::SocksHandshake(CredentialCheck check) : m_check(std::move(check)) {}

QByteArray SocksHandshake::connectReply(char code)
{
    // After the address type come four zero address bytes and two zero port bytes, ten bytes in
    // all.
    return handshakeBytes({socksVersion, code, 0, socksAddressIPv4, 0, 0, 0, 0, 0, 0});
}

SocksHandshake::Step SocksHandshake::feed(const QByteArray &bytes)
{
    Step step;
    if (m_stage == Stage::over) {
        // After a refusal further input is dropped; after a target it is kept.
        if (!m_refused)
            m_in += bytes;
        return step;
    }
    m_in += bytes;
    // Measures what is still unparsed plus this piece, before any parsing. The longest credentials
    // message, 3 + 255 + 255 = 513 bytes, fits.
    if (m_in.size() > maxBytes) {
        refuse(step, {});
        return step;
    }
    // One piece can complete several messages, so their replies gather in the same step.
    while (takeMessage(step)) {
    }
    return step;
}

QByteArray SocksHandshake::takeEarlyBytes()
{
    // Call this only once isOver() is true: earlier, m_in holds bytes the parsers still need.
    return std::exchange(m_in, QByteArray());
}

void SocksHandshake::refuse(Step &step, const QByteArray &reply)
{
    // Appended, so that answers to earlier messages in the same piece still go out first.
    step.reply += reply;
    step.refused = true;
    m_refused = true;
    m_stage = Stage::over;
    m_in.clear();
}

bool SocksHandshake::takeMessage(Step &step)
{
    switch (m_stage) {
    case Stage::greeting:
        return takeGreeting(step);
    case Stage::authentication:
        return takeCredentials(step);
    case Stage::request:
        return takeRequest(step);
    case Stage::over:
        return false;
    }
    return false;
}

bool SocksHandshake::takeGreeting(Step &step)
{
    if (m_in.size() < 2)
        return false;
    if (m_in.at(0) != socksVersion) {
        refuse(step, {});
        return false;
    }
    // The count is read as unsigned because char may be signed: 200 methods would otherwise turn
    // negative. The bytes 5, 2, 0, 2 give a length of 4.
    const qsizetype length = 2 + static_cast<unsigned char>(m_in.at(1));
    if (m_in.size() < length)
        return false;
    const bool offered = m_in.mid(2, length - 2).contains(socksMethodPassword);
    m_in.remove(0, length);
    if (!offered) {
        refuse(step, handshakeBytes({socksVersion, socksMethodNone}));
        return false;
    }
    step.reply += handshakeBytes({socksVersion, socksMethodPassword});
    m_stage = Stage::authentication;
    return true;
}

bool SocksHandshake::takeCredentials(Step &step)
{
    if (m_in.size() < 2)
        return false;
    const qsizetype userLength = static_cast<unsigned char>(m_in.at(1));
    // The 3 covers the version and both length bytes, so the password length can be read below.
    // User "ab" with password "xyz" makes 3 + 2 + 3 = 8 bytes, the password starting at 5.
    if (m_in.size() < 3 + userLength)
        return false;
    const qsizetype passwordLength = static_cast<unsigned char>(m_in.at(2 + userLength));
    const qsizetype length = 3 + userLength + passwordLength;
    if (m_in.size() < length)
        return false;
    // Without a check function every client is refused.
    const bool accepted =
        m_in.at(0) == socksPasswordVersion && m_check &&
        m_check(m_in.mid(2, userLength), m_in.mid(3 + userLength, passwordLength));
    m_in.remove(0, length);
    if (!accepted) {
        refuse(step, handshakeBytes({socksPasswordVersion, 1}));
        return false;
    }
    step.reply += handshakeBytes({socksPasswordVersion, 0});
    step.authenticated = true;
    m_authenticated = true;
    m_stage = Stage::request;
    return true;
}

bool SocksHandshake::takeRequest(Step &step)
{
    // Five bytes reach the address type at 3 and a name's length at 4; even a request with an
    // empty name has seven.
    if (m_in.size() < 5)
        return false;
    if (m_in.at(0) != socksVersion) {
        refuse(step, {});
        return false;
    }
    QString host;
    qsizetype length = 0;
    switch (m_in.at(3)) {
    case socksAddressIPv4:
        length = 4 + 4 + 2;
        if (m_in.size() < length)
            return false;
        host = QHostAddress(qFromBigEndian<quint32>(m_in.constData() + 4)).toString();
        break;
    case socksAddressIPv6:
        length = 4 + 16 + 2;
        if (m_in.size() < length)
            return false;
        host = QHostAddress(reinterpret_cast<const quint8 *>(m_in.constData() + 4)).toString();
        break;
    case socksAddressName: {
        const qsizetype nameLength = static_cast<unsigned char>(m_in.at(4));
        length = 5 + nameLength + 2;
        if (m_in.size() < length)
            return false;
        host = QString::fromLatin1(m_in.mid(5, nameLength));
        break;
    }
    // The length of an unknown address type cannot be told, so this is answered before the command
    // is looked at.
    default:
        refuse(step, connectReply(replyAddressNotSupported));
        return false;
    }
    // The port is the last two bytes, high byte first: 0x01 0xBB is 443.
    const quint16 port = qFromBigEndian<quint16>(m_in.constData() + length - 2);
    const char command = m_in.at(1);
    m_in.remove(0, length);
    if (command != socksCommandConnect) {
        refuse(step, connectReply(replyCommandNotSupported));
        return false;
    }
    step.target = Target{host, port};
    m_stage = Stage::over;
    // False ends the loop in feed(), leaving any bytes after the request in m_in.
    return false;
}

} // namespace palomet
