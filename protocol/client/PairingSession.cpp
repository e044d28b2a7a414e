/*
 * Runs the client's half of a UKEY2 handshake, with the results of each step kept in the session
 * for the next. makeClientInit() must come first, since processServerInit() mixes the stored init
 * payload into the secrets; that call leaves the next key, from which deriveRequestKeys() makes
 * the request keys. The exact bytes matter throughout: what was sent and received goes into the
 * derivation as it stands, never encoded again.
 */
#include "PairingSession.h"

#include "HKDFHelper.h"
#include "PairingEmojis.h"
#include "PairingError.h"
#include "SecureRandom.h"

#include "support/MessageCodec.h"
#include "ukey.pb.h"

#include <QCryptographicHash>

#include <stdexcept>

namespace palomet {

namespace {

constexpr char kNextProtocol[] = "AES_256_CBC-HMAC_SHA256";
constexpr qsizetype kCoordinateSize = 32;

// The length is passed explicitly, here and in stdOf(), because keys, hashes and serialized
// messages may contain zero bytes.
QByteArray bytesOf(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string stdOf(const QByteArray &b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

// Reads up to the terminating zero, so it suits the text labels below but not binary data.
QByteArray utf8(const char *text)
{
    return QByteArray(text);
}

} // namespace

PairingSession::PairingSession(QString destRegID, std::uint64_t destRegUnknownInt)
    : PairingSession(QUuid::createUuid(), Clock::now(), P256PrivateKey::generate(),
                     std::move(destRegID), destRegUnknownInt)
{}

// The payloads, the server's answer and the next key start out empty; their absence is how later
// steps notice that an earlier one has not run.
PairingSession::PairingSession(QUuid uuid, Clock::time_point startTime, P256PrivateKey pairingKey,
                               QString destRegID, std::uint64_t destRegUnknownInt)
    : m_uuid(uuid), m_startTime(startTime), m_pairingKey(std::move(pairingKey)),
      m_destRegID(std::move(destRegID)), m_destRegUnknownInt(destRegUnknownInt)
{}

std::int64_t PairingSession::startTimestampMilliseconds() const
{
    // duration_cast truncates toward zero, as the phone expects.
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_startTime.time_since_epoch())
        .count();
}

PairingSession::Payloads PairingSession::makeClientInit()
{
    return makeClientInit(generateKey(kRandomSize));
}

// A repeated call replaces the stored init payload, so the payload sent to the phone must be the
// one from the latest call. Otherwise the two sides derive different secrets.
PairingSession::Payloads PairingSession::makeClientInit(const QByteArray &random)
{
    if (random.size() != kRandomSize)
        throw PairingError::invalidRandomLength(random.size());

    // The coordinates go out as 33 bytes each: a zero byte, then the 32-byte big-endian value.
    const QByteArray &point = m_pairingKey.publicKey().x963Representation();
    // The finish message is built first although it is sent last, because the init message
    // contains its hash.
    ukey::Ukey2ClientFinished finished;
    ukey::GenericPublicKey *publicKey = finished.mutable_public_key();
    publicKey->set_type(ukey::EC_P256);
    ukey::EcP256PublicKey *ec = publicKey->mutable_ec_p256_public_key();
    // The uncompressed point is 0x04, then x in bytes 1 to 32 and y in bytes 33 to 64. The zero
    // byte in front keeps a coordinate that starts with 0x80 or more from reading as a negative
    // number where the field is taken as a signed integer.
    ec->set_x(stdOf(QByteArray(1, '\0') + point.mid(1, kCoordinateSize)));
    ec->set_y(stdOf(QByteArray(1, '\0') + point.mid(1 + kCoordinateSize, kCoordinateSize)));

    ukey::Ukey2Message finishFrame;
    finishFrame.set_message_type(ukey::Ukey2Message::CLIENT_FINISH);
    finishFrame.set_message_data(schema::encode(finished));
    // The hash below covers this whole frame, message type included, and not just the inner
    // ClientFinished.
    const QByteArray finishPayload = bytesOf(schema::encode(finishFrame));

    // The commitment binds the ClientInit to the key the client will reveal in ClientFinished.
    const QByteArray commitment =
        QCryptographicHash::hash(finishPayload, QCryptographicHash::Sha512);

    ukey::Ukey2ClientInit init;
    init.set_version(1);
    init.set_random(stdOf(random));
    ukey::Ukey2ClientInit::CipherCommitment *entry = init.add_cipher_commitments();
    entry->set_handshake_cipher(ukey::P256_SHA512);
    entry->set_commitment(stdOf(commitment));
    init.set_next_protocol(kNextProtocol);

    ukey::Ukey2Message initFrame;
    initFrame.set_message_type(ukey::Ukey2Message::CLIENT_INIT);
    initFrame.set_message_data(schema::encode(init));
    const QByteArray initPayload = bytesOf(schema::encode(initFrame));

    // Stored only once both are complete, so an exception on the way leaves the earlier pair in
    // place.
    m_finishPayload = finishPayload;
    m_initPayload = initPayload;
    return {initPayload, finishPayload};
}

QByteArray PairingSession::normalizedCoordinate(const QByteArray &coordinate)
{
    // A 33-byte value with a non-zero first byte does not fit in 32 bytes and falls through
    // unchanged. A 30-byte one gets two zero bytes in front further down.
    if (coordinate.size() == kCoordinateSize + 1 && coordinate.at(0) == '\0')
        return coordinate.mid(1);
    // The phone may send the coordinate as a minimal big-endian integer, which is shorter
    // whenever its top byte is zero (about one pairing in 128). An empty coordinate stays empty
    // (no key at all) and is refused with the point.
    if (!coordinate.isEmpty() && coordinate.size() < kCoordinateSize)
        return QByteArray(kCoordinateSize - coordinate.size(), '\0') + coordinate;
    return coordinate;
}

QString
PairingSession::processServerInit(const authentication::GaiaPairingResponseContainer &container)
{
    m_serverInit = container;

    const QByteArray frameBytes = bytesOf(container.data());
    // The type is checked before the inner data is decoded, since those bytes are a ServerInit
    // only under that type.
    const auto frame = schema::decode<ukey::Ukey2Message>(frameBytes);
    if (frame.message_type() != ukey::Ukey2Message::SERVER_INIT)
        throw PairingError::unexpectedMessageType(static_cast<int>(frame.message_type()));

    const auto serverInit = schema::decode<ukey::Ukey2ServerInit>(bytesOf(frame.message_data()));
    if (serverInit.version() != 1)
        throw PairingError::unsupportedVersion(serverInit.version());
    if (serverInit.handshake_cipher() != ukey::P256_SHA512)
        throw PairingError::unsupportedCipher(static_cast<int>(serverInit.handshake_cipher()));
    if (serverInit.random().size() != std::size_t(kRandomSize))
        throw PairingError::invalidRandomLength(std::int64_t(serverInit.random().size()));

    // Without a P-256 key in the answer both stay empty, and the lone 0x04 byte is then refused as
    // a point.
    QByteArray x;
    QByteArray y;
    if (serverInit.has_public_key() && serverInit.public_key().has_ec_p256_public_key()) {
        const ukey::EcP256PublicKey &ec = serverInit.public_key().ec_p256_public_key();
        x = normalizedCoordinate(bytesOf(ec.x()));
        y = normalizedCoordinate(bytesOf(ec.y()));
    }
    // Refuses anything that is not 65 bytes in all or not a point of the curve.
    const P256PublicKey phoneKey =
        P256PublicKey::fromX963Representation(QByteArray(1, '\x04') + x + y);

    const QByteArray sharedSecret = m_pairingKey.sharedSecretFromKeyAgreement(phoneKey);
    // The raw agreement result is hashed before use; this digest is the input key for both
    // derivations below.
    const QByteArray ikm = QCryptographicHash::hash(sharedSecret, QCryptographicHash::Sha256);

    if (!m_initPayload)
        throw PairingError::missingInitPayload();

    // Both sides bind the secrets to the exact handshake bytes they exchanged.
    const QByteArray info = *m_initPayload + frameBytes;
    // The two calls differ only in the salt, which gives independent keys: one is used up for the
    // emoji, the other is kept for deriveRequestKeys().
    const QByteArray authKey = HKDFHelper::deriveKey(ikm, utf8("UKEY2 v1 auth"), info);
    m_nextKey = HKDFHelper::deriveKey(ikm, utf8("UKEY2 v1 next"), info);

    return emojiForAuthKey(authKey, container.confirmedverificationcodeversion());
}

QString PairingSession::emojiForAuthKey(const QByteArray &authKey,
                                        std::int32_t verificationCodeVersion)
{
    const QStringList *list = PairingEmojis::forVerificationCodeVersion(verificationCodeVersion);
    if (!list)
        throw PairingError::unsupportedEmojiVersion(verificationCodeVersion);
    if (authKey.size() < 4)
        throw std::invalid_argument("authentication key shorter than 4 bytes");
    // Goes through uint8_t because char may be signed: 0xFF would otherwise widen to 0xFFFFFFFF
    // and overwrite the higher bytes in the OR.
    const auto byte = [&](int i) { return std::uint32_t(std::uint8_t(authKey.at(i))); };
    // The bytes 00 00 01 31 give 305. Version 0 has 305 entries, so the index is 0, U+1F601;
    // version 1 has 308, so it is 305, the additional entry U+1F9CB.
    const std::uint32_t n = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    return list->at(qsizetype(n % std::uint32_t(list->size())));
}

std::int32_t PairingSession::byteArrayHashCode(const QByteArray &bytes)
{
    // Computed unsigned because signed overflow is undefined in C++. The bytes 01 FF give 1 * 31 +
    // 1 = 32, then 32 * 31 - 1 = 991; an empty array gives 1.
    std::uint32_t hash = 1;
    for (char c : bytes)
        hash = hash * 31u + std::uint32_t(std::int32_t(static_cast<signed char>(c)));
    return static_cast<std::int32_t>(hash);
}

PairingSession::RequestKeys
PairingSession::deriveRequestKeys(std::int32_t keyDerivationVersion) const
{
    if (!m_nextKey)
        throw PairingError::missingNextKey();

    // Used as the salt despite the name of the function; the labels "client" and "server" are the
    // info that separates the two keys.
    const QByteArray &salt = encryptionKeyInfo();
    const QByteArray clientKey = HKDFHelper::deriveKey(*m_nextKey, salt, utf8("client"));
    const QByteArray serverKey = HKDFHelper::deriveKey(*m_nextKey, salt, utf8("server"));

    switch (keyDerivationVersion) {
    case 0:
        // Version 0 uses the pair directly: the client key for AES, the server key for the HMAC.
        return {clientKey, serverKey};
    case 1: {
        // Ordering the two keys by their hash makes the result the same on both sides,
        // whichever of them calls itself the client.
        const bool clientFirst = byteArrayHashCode(clientKey) < byteArrayHashCode(serverKey);
        QByteArray buffer = salt;
        buffer += clientFirst ? clientKey : serverKey;
        buffer += clientFirst ? serverKey : clientKey;
        // The digest of salt and ordered keys replaces the pair, and two label sets then expand it
        // into the AES key and the HMAC key, in that order.
        const QByteArray ikm2 = QCryptographicHash::hash(buffer, QCryptographicHash::Sha256);
        return {HKDFHelper::deriveKey(ikm2, utf8("Ditto salt 1"), utf8("Ditto info 1")),
                HKDFHelper::deriveKey(ikm2, utf8("Ditto salt 2"), utf8("Ditto info 2"))};
    }
    default:
        throw PairingError::unsupportedKeyDerivationVersion(keyDerivationVersion);
    }
}

} // namespace palomet
