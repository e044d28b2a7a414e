#pragma once

#include "P256PrivateKey.h"

#include "authentication.pb.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <optional>

namespace palomet {

// The client side of the UKEY2 handshake of one Google-account pairing attempt: the ClientInit
// and ClientFinished messages with the commitment that binds them, the check of the phone's
// ServerInit, the shared secrets, the emoji the user must pick on the phone and, once the phone
// has confirmed, the two keys of the request cipher.
//
// A plain copyable value: the operations change the caller's copy, so the flow keeps one value
// for the whole attempt and passes it back in at each step. Nothing here does I/O.
class PairingSession
{
public:
    using Clock = std::chrono::system_clock;

    struct Payloads
    {
        QByteArray initPayload;   // the serialized ClientInit frame, 136 bytes
        QByteArray finishPayload; // the serialized ClientFinished frame, 80 bytes
    };

    struct RequestKeys
    {
        QByteArray aesKey;  // 32 bytes
        QByteArray hmacKey; // 32 bytes
    };

    static constexpr qsizetype kRandomSize = 32;

    // A fresh attempt: random UUID, the current time and a new key from the secure generator.
    PairingSession(QString destRegID, std::uint64_t destRegUnknownInt);
    // The same with every random value given, for reproducible tests.
    PairingSession(QUuid uuid, Clock::time_point startTime, P256PrivateKey pairingKey,
                   QString destRegID, std::uint64_t destRegUnknownInt);

    const QUuid &uuid() const noexcept { return m_uuid; }
    Clock::time_point startTime() const noexcept { return m_startTime; }
    const P256PrivateKey &pairingKey() const noexcept { return m_pairingKey; }
    const QString &destRegID() const noexcept { return m_destRegID; }
    std::uint64_t destRegUnknownInt() const noexcept { return m_destRegUnknownInt; }

    const std::optional<authentication::GaiaPairingResponseContainer> &serverInit() const noexcept
    {
        return m_serverInit;
    }
    const std::optional<QByteArray> &initPayload() const noexcept { return m_initPayload; }
    const std::optional<QByteArray> &finishPayload() const noexcept { return m_finishPayload; }
    const std::optional<QByteArray> &nextKey() const noexcept { return m_nextKey; }

    void setServerInit(std::optional<authentication::GaiaPairingResponseContainer> value)
    {
        m_serverInit = std::move(value);
    }
    void setInitPayload(std::optional<QByteArray> value) { m_initPayload = std::move(value); }
    void setFinishPayload(std::optional<QByteArray> value) { m_finishPayload = std::move(value); }
    void setNextKey(std::optional<QByteArray> value) { m_nextKey = std::move(value); }

    // The session's start in milliseconds since 1970, the fraction of a millisecond dropped.
    std::int64_t startTimestampMilliseconds() const;

    // Builds both payloads with a fresh 32-byte random from the secure generator and stores them.
    // Calling it again draws a new random; the finish payload stays the same bytes.
    Payloads makeClientInit();
    // The same with the ClientInit random given (tests); it must be 32 bytes, or this throws
    // PairingError::invalidRandomLength before changing anything.
    Payloads makeClientInit(const QByteArray &random);

    // Checks the phone's ServerInit answer, derives the UKEY2 secrets, stores the container and
    // the next key, and returns the emoji to show. Throws PairingError, schema::DecodeError when
    // the handshake bytes do not decode, or PlatformCryptoError when the phone's key is not a
    // P-256 point. The container is stored even when the check fails.
    QString processServerInit(const authentication::GaiaPairingResponseContainer &container);

    // The request-cipher keys for the key-derivation version the phone confirmed (0 or 1).
    // Throws PairingError::missingNextKey before a successful processServerInit, then
    // PairingError::unsupportedKeyDerivationVersion for another version.
    RequestKeys deriveRequestKeys(std::int32_t keyDerivationVersion) const;

    // The emoji of an authentication key: the entry of the verification-code version's list at
    // the key's first four bytes (unsigned big-endian) modulo the list's length. Throws
    // PairingError::unsupportedEmojiVersion for a version other than 0 and 1.
    static QString emojiForAuthKey(const QByteArray &authKey, std::int32_t verificationCodeVersion);

    // The Java-style hash of a byte array the phone orders its keys by: start at 1, then
    // hash * 31 + the byte taken as signed, wrapping in 32-bit two's complement.
    static std::int32_t byteArrayHashCode(const QByteArray &bytes);

    // The phone's key coordinate as the 32 bytes of the uncompressed point: a 33-byte form with
    // a leading zero loses it, a shorter non-empty one (a minimal big-endian integer whose top
    // bytes are zero) is left-padded. Anything else comes back unchanged, so that building the
    // point refuses it.
    static QByteArray normalizedCoordinate(const QByteArray &coordinate);

private:
    QUuid m_uuid;
    Clock::time_point m_startTime;
    P256PrivateKey m_pairingKey;
    QString m_destRegID;
    std::uint64_t m_destRegUnknownInt;

    std::optional<authentication::GaiaPairingResponseContainer> m_serverInit;
    std::optional<QByteArray> m_initPayload;
    std::optional<QByteArray> m_finishPayload;
    std::optional<QByteArray> m_nextKey;
};

} // namespace palomet
