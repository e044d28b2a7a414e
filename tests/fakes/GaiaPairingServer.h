// The phone's side of the UKEY2 handshake of Google-account pairing (P-256, SHA-512
// commitment), the emoji it shows and the request keys it derives afterwards.
#pragma once

#include "Fault.h"
#include "PhoneCrypto.h"

#include <QByteArray>
#include <QString>

#include <authentication.pb.h>

#include <memory>
#include <utility>

namespace palomet::fakes {

class GaiaPairingServer
{
public:
    struct Options
    {
        int verificationCodeVersion = 1;
        int keyDerivationVersion = 1;
        QByteArray encryptionKeyInfo; // 32 bytes, the HKDF salt of the request keys
        qint64 maxClockSkewSeconds = 300;
    };

    GaiaPairingServer(Options options, Clock clock);

    // Checks the client's init step and returns the server-init answer. Throws RequestRejected.
    authentication::GaiaPairingResponseContainer
    clientInit(const authentication::GaiaPairingRequestContainer &request);
    // Checks the client's finish step against its commitment and completes the key agreement.
    // Throws RequestRejected.
    void clientFinish(const authentication::GaiaPairingRequestContainer &request);

    bool isFinished() const { return !m_authKey.isEmpty(); }
    QString attemptId() const { return m_attemptId; }
    // The unsigned big-endian number in the first four bytes of the UKEY2 auth key.
    quint32 emojiNumber() const;
    QString expectedEmoji() const;
    // The request cipher keys (AES, HMAC) for the confirmed key-derivation version.
    std::pair<QByteArray, QByteArray> requestKeys() const;

    // Exposed for tests of the fake itself.
    static std::pair<QByteArray, QByteArray> deriveRequestKeys(const QByteArray &nextKey,
                                                               const QByteArray &salt, int version);

private:
    void checkContainer(const authentication::GaiaPairingRequestContainer &request, bool init);

    Options m_options;
    Clock m_clock;
    std::unique_ptr<phonecrypto::P256KeyPair> m_key;
    QString m_attemptId;
    qint64 m_startTimestamp = 0;
    QByteArray m_commitment;
    QByteArray m_clientInitBytes;
    QByteArray m_serverInitBytes;
    QByteArray m_authKey;
    QByteArray m_nextKey;
};

} // namespace palomet::fakes
