/*
 * Plays the phone in a UKEY2 key agreement. The init step checks the client's message, stores its
 * commitment, attempt id and timestamp, and answers with a fresh P-256 public key. The finish step
 * holds the client to those stored values, computes the shared secret and derives two keys from
 * it: the auth key gives the emoji, the next key gives the request keys. An accepted init replaces
 * the previous attempt and clears its keys, so the steps must run in order.
 */
#include "GaiaPairingServer.h"

#include "PairingEmojiList.h"
#include "RequestChecks.h"

#include <ukey.pb.h>

namespace palomet::fakes {

namespace {

QByteArray bytes(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

// A coordinate as a big integer's two's-complement bytes would carry it: 33 bytes with a leading
// zero when the top bit is set, else the plain 32.
std::string coordinate(const QByteArray &raw32)
{
    if (quint8(raw32[0]) & 0x80)
        return (QByteArray(1, '\0') + raw32).toStdString();
    return raw32.toStdString();
}

// Starts at 1 and computes h * 31 + byte with signed bytes, wrapping in unsigned arithmetic where
// signed overflow would be undefined. Bytes 01 02 give 1 * 31 + 1 = 32, then 32 * 31 + 2 = 994; a
// single FF counts as -1 and gives 30.
qint32 javaHash(const QByteArray &data)
{
    quint32 h = 1;
    for (char c : data)
        h = h * 31u + quint32(qint32(qint8(c)));
    return qint32(h);
}

} // namespace

GaiaPairingServer::GaiaPairingServer(Options options, Clock clock)
    : m_options(std::move(options)), m_clock(std::move(clock))
{}

// Checks the fields both steps share, then those that differ. The init step is measured against
// the clock, the finish step against what the init step stored.
void GaiaPairingServer::checkContainer(const authentication::GaiaPairingRequestContainer &r,
                                       bool init)
{
    const QString attempt = QString::fromStdString(r.pairingattemptid());
    if (!isLowerUuid(attempt))
        reject(QStringLiteral("phone: pairingAttemptID must be a lower-case UUID, got '%1'")
                   .arg(attempt));
    const auto &b = r.browserdetails();
    if (!r.has_browserdetails() || b.useragent() != wire::userAgent ||
        b.browsertype() != authentication::OTHER || b.devicetype() != authentication::TABLET ||
        b.os().empty())
        reject(QStringLiteral("phone: browserDetails must carry the user agent, OTHER, a device "
                              "name and TABLET"));
    if (init) {
        // The limit is in seconds and the timestamps in milliseconds, so 300 allows 300000 ms
        // either way. A negative limit turns the check off.
        const qint64 skewMs = m_options.maxClockSkewSeconds * 1000;
        if (m_options.maxClockSkewSeconds >= 0 &&
            std::llabs(r.starttimestamp() - m_clock()) > skewMs)
            reject(QStringLiteral("phone: startTimestamp %1 is not now in milliseconds (%2)")
                       .arg(r.starttimestamp())
                       .arg(m_clock()));
        if (r.proposedverificationcodeversion() != 1 || r.proposedkeyderivationversion() != 1)
            reject(QStringLiteral("phone: the init step must propose versions 1 and 1"));
    } else {
        if (attempt != m_attemptId)
            reject(QStringLiteral("phone: finish step of another pairing attempt"));
        if (r.starttimestamp() != m_startTimestamp)
            reject(QStringLiteral("phone: finish step carries another startTimestamp"));
        if (r.proposedverificationcodeversion() != 0 || r.proposedkeyderivationversion() != 0)
            reject(QStringLiteral("phone: the finish step must not propose versions"));
    }
}

authentication::GaiaPairingResponseContainer
GaiaPairingServer::clientInit(const authentication::GaiaPairingRequestContainer &request)
{
    checkContainer(request, true);
    ukey::Ukey2Message message;
    if (!message.ParseFromString(request.data()) ||
        message.message_type() != ukey::Ukey2Message::CLIENT_INIT)
        reject(QStringLiteral("phone: init data is not a UKEY2 CLIENT_INIT message"));
    ukey::Ukey2ClientInit init;
    if (!init.ParseFromString(message.message_data()))
        reject(QStringLiteral("phone: CLIENT_INIT body does not decode"));
    if (init.version() != 1)
        reject(QStringLiteral("phone: UKEY2 version %1, expected 1").arg(init.version()));
    if (init.random().size() != 32)
        reject(QStringLiteral("phone: client random of %1 bytes, expected 32")
                   .arg(init.random().size()));
    // Exactly one commitment is accepted; 64 bytes is the length of a SHA-512 digest, which
    // clientFinish compares in full.
    if (init.cipher_commitments_size() != 1 ||
        init.cipher_commitments(0).handshake_cipher() != ukey::P256_SHA512 ||
        init.cipher_commitments(0).commitment().size() != 64)
        reject(QStringLiteral("phone: expected one P256_SHA512 commitment of 64 bytes"));
    if (init.next_protocol() != "AES_256_CBC-HMAC_SHA256")
        reject(QStringLiteral("phone: next protocol must be AES_256_CBC-HMAC_SHA256"));

    // State changes only after every check has passed, so a rejected init leaves the earlier
    // attempt as it was. Clearing the auth key makes isFinished() false until the new finish step
    // succeeds.
    m_attemptId = QString::fromStdString(request.pairingattemptid());
    m_startTimestamp = request.starttimestamp();
    m_commitment = bytes(init.cipher_commitments(0).commitment());
    m_clientInitBytes = bytes(request.data());
    m_authKey.clear();
    m_nextKey.clear();
    m_key = std::make_unique<phonecrypto::P256KeyPair>();

    const QByteArray point = m_key->publicPoint();
    ukey::Ukey2ServerInit serverInit;
    serverInit.set_version(1);
    serverInit.set_random(phonecrypto::randomBytes(32).toStdString());
    serverInit.set_handshake_cipher(ukey::P256_SHA512);
    auto *pub = serverInit.mutable_public_key();
    pub->set_type(ukey::EC_P256);
    // The public point is one prefix byte, then x in bytes 1 to 32 and y in bytes 33 to 64.
    pub->mutable_ec_p256_public_key()->set_x(coordinate(point.mid(1, 32)));
    pub->mutable_ec_p256_public_key()->set_y(coordinate(point.mid(33, 32)));
    ukey::Ukey2Message wrapped;
    wrapped.set_message_type(ukey::Ukey2Message::SERVER_INIT);
    wrapped.set_message_data(serverInit.SerializeAsString());
    // The exact bytes sent are kept, because they become part of the HKDF info. Serializing the
    // message again later is not guaranteed to give the same bytes, and then the two sides would
    // derive different keys.
    m_serverInitBytes = bytes(wrapped.SerializeAsString());

    authentication::GaiaPairingResponseContainer out;
    out.set_sessionuuid(newLowerUuid().toStdString());
    out.set_data(m_serverInitBytes.toStdString());
    // The confirmed versions come from the options, not from the proposal, so a test can make the
    // phone confirm another version than the 1 the client proposed.
    out.set_confirmedverificationcodeversion(m_options.verificationCodeVersion);
    out.set_confirmedkeyderivationversion(m_options.keyDerivationVersion);
    return out;
}

void GaiaPairingServer::clientFinish(const authentication::GaiaPairingRequestContainer &request)
{
    if (!m_key)
        reject(QStringLiteral("phone: finish step without an init step"));
    checkContainer(request, false);
    // The commitment covers the whole serialized finish message as received, not just the key
    // inside it, so the hash is taken over the raw data before any parsing.
    if (phonecrypto::sha512(bytes(request.data())) != m_commitment)
        reject(QStringLiteral("phone: SHA-512 of the finish message does not match the "
                              "commitment of the init step"));
    ukey::Ukey2Message message;
    if (!message.ParseFromString(request.data()) ||
        message.message_type() != ukey::Ukey2Message::CLIENT_FINISH)
        reject(QStringLiteral("phone: finish data is not a UKEY2 CLIENT_FINISH message"));
    ukey::Ukey2ClientFinished finished;
    if (!finished.ParseFromString(message.message_data()) ||
        finished.public_key().type() != ukey::EC_P256 ||
        !finished.public_key().has_ec_p256_public_key())
        reject(QStringLiteral("phone: CLIENT_FINISH carries no EC P-256 public key"));
    const auto &key = finished.public_key().ec_p256_public_key();
    // Returns an empty array for every other form, which the size check below turns into a
    // rejection. This is stricter than coordinate(), which sends 32 bytes when the top bit is
    // clear.
    auto strip = [](const std::string &c) -> QByteArray {
        if (c.size() == 33 && c[0] == '\0')
            return QByteArray::fromStdString(c.substr(1));
        return {};
    };
    const QByteArray x = strip(key.x());
    const QByteArray y = strip(key.y());
    if (x.size() != 32 || y.size() != 32)
        reject(QStringLiteral("phone: client coordinates must be 33 bytes with a leading 00"));
    QByteArray shared;
    try {
        // Rebuilds the uncompressed point: the byte 04, then x and y, 65 bytes in all. A key the
        // crypto code refuses becomes a rejection like the other failed checks.
        shared = m_key->sharedSecret(QByteArray(1, '\x04') + x + y);
    } catch (const PhoneCryptoError &e) {
        reject(QStringLiteral("phone: client public key: %1").arg(QString::fromUtf8(e.what())));
    }
    // Both keys use the same input and the same info, client init first and server init second;
    // only the salt text separates them. Setting the auth key is what marks the handshake as
    // finished.
    const QByteArray ikm = phonecrypto::sha256(shared);
    const QByteArray info = m_clientInitBytes + m_serverInitBytes;
    m_authKey = phonecrypto::hkdfSha256(ikm, "UKEY2 v1 auth", info);
    m_nextKey = phonecrypto::hkdfSha256(ikm, "UKEY2 v1 next", info);
}

quint32 GaiaPairingServer::emojiNumber() const
{
    // Gives 0 before the finish step. Since 0 is also a possible real number, use isFinished() to
    // tell the two apart.
    if (m_authKey.size() < 4)
        return 0;
    return (quint32(quint8(m_authKey[0])) << 24) | (quint32(quint8(m_authKey[1])) << 16) |
           (quint32(quint8(m_authKey[2])) << 8) | quint32(quint8(m_authKey[3]));
}

QString GaiaPairingServer::expectedEmoji() const
{
    const QStringList list = PairingEmojiList::forVersion(m_options.verificationCodeVersion);
    if (!isFinished() || list.isEmpty())
        return {};
    // The remainder is taken unsigned, so the index is never negative. Key bytes 00 00 01 02 give
    // 258, which in a list of 100 entries would select index 58.
    return list[qsizetype(emojiNumber() % quint32(list.size()))];
}

std::pair<QByteArray, QByteArray> GaiaPairingServer::requestKeys() const
{
    // Meaningful only after clientFinish, since the next key is empty until then.
    return deriveRequestKeys(m_nextKey, m_options.encryptionKeyInfo,
                             m_options.keyDerivationVersion);
}

std::pair<QByteArray, QByteArray>
GaiaPairingServer::deriveRequestKeys(const QByteArray &nextKey, const QByteArray &salt, int version)
{
    const QByteArray clientKey = phonecrypto::hkdfSha256(nextKey, salt, "client");
    const QByteArray serverKey = phonecrypto::hkdfSha256(nextKey, salt, "server");
    // Version 0 uses the two derived keys directly; any other value goes on to the mixing step
    // below.
    if (version == 0)
        return {clientKey, serverKey};
    QByteArray material = salt;
    // The signed hashes decide the order in which the keys are joined, smaller first, and on a tie
    // the server key comes first. With hashes -5 for the client and 7 for the server, the material
    // is salt, client key, server key.
    if (javaHash(clientKey) < javaHash(serverKey))
        material += clientKey + serverKey;
    else
        material += serverKey + clientKey;
    const QByteArray ikm = phonecrypto::sha256(material);
    return {phonecrypto::hkdfSha256(ikm, "Ditto salt 1", "Ditto info 1"),
            phonecrypto::hkdfSha256(ikm, "Ditto salt 2", "Ditto info 2")};
}

} // namespace palomet::fakes
