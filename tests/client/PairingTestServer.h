/*
 * Plays the phone in the pairing tests with a P-256 key of its own. serverInit encodes an answer
 * from ServerInitOptions, whose fields a test can bend one by one, and puts it into the response
 * container. secrets then takes the client's two payloads and that container, checks the
 * commitment and derives the auth key and the next key. It has to get the container that the
 * client received, because the frame's bytes are part of the derivation.
 */
#pragma once

// The phone's side of the UKEY2 handshake, written from the phone's point of view so that the
// client's derivations are checked against an independent composition of the same steps.

#include "HKDFHelper.h"
#include "P256PrivateKey.h"

#include "authentication.pb.h"
#include "support/MessageCodec.h"
#include "ukey.pb.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <functional>
#include <stdexcept>
#include <string>

namespace palomet::test {

// The size is passed explicitly because the data may hold zero bytes, and a conversion from a
// plain char pointer would stop at the first one.
inline std::string stdBytes(const QByteArray &b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

inline QByteArray qBytes(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The defaults make a valid answer. Type, version and cipher are plain ints, so that a test can
// also send numbers the enums do not define, such as type 9.
struct ServerInitOptions
{
    int messageType = ukey::Ukey2Message::SERVER_INIT;
    int version = 1;
    int cipher = ukey::P256_SHA512;
    QByteArray random = QByteArray(32, '\xab');
    bool withPublicKey = true;
    // Shapes each 32-byte coordinate as it goes on the wire; identity by default.
    std::function<QByteArray(const QByteArray &)> shapeX = [](const QByteArray &c) { return c; };
    std::function<QByteArray(const QByteArray &)> shapeY = [](const QByteArray &c) { return c; };
    std::int32_t verificationCodeVersion = 1;
    std::int32_t keyDerivationVersion = 1;
};

class PairingTestServer
{
public:
    explicit PairingTestServer(P256PrivateKey key = P256PrivateKey::generate())
        : m_key(std::move(key))
    {}

    const P256PrivateKey &key() const { return m_key; }
    QByteArray x() const { return m_key.publicKey().x963Representation().mid(1, 32); }
    QByteArray y() const { return m_key.publicKey().x963Representation().mid(33, 32); }

    authentication::GaiaPairingResponseContainer
    serverInit(const ServerInitOptions &options = {}) const
    {
        ukey::Ukey2ServerInit init;
        init.set_version(options.version);
        init.set_random(stdBytes(options.random));
        init.set_handshake_cipher(static_cast<ukey::Ukey2HandshakeCipher>(options.cipher));
        if (options.withPublicKey) {
            init.mutable_public_key()->set_type(ukey::EC_P256);
            auto *ec = init.mutable_public_key()->mutable_ec_p256_public_key();
            ec->set_x(stdBytes(options.shapeX(x())));
            ec->set_y(stdBytes(options.shapeY(y())));
        }
        ukey::Ukey2Message frame;
        frame.set_message_type(static_cast<ukey::Ukey2Message::TypeEnum>(options.messageType));
        frame.set_message_data(schema::encode(init));

        authentication::GaiaPairingResponseContainer container;
        container.set_data(schema::encode(frame));
        container.set_confirmedverificationcodeversion(options.verificationCodeVersion);
        container.set_confirmedkeyderivationversion(options.keyDerivationVersion);
        return container;
    }

    struct Secrets
    {
        QByteArray authKey;
        QByteArray nextKey;
    };

    // What the phone derives after it has the client's finish message: the commitment must
    // match the ClientInit, and the key comes from the ClientFinished.
    Secrets secrets(const QByteArray &initPayload, const QByteArray &finishPayload,
                    const authentication::GaiaPairingResponseContainer &sent) const
    {
        // The outer frame carries the inner message as encoded bytes, so reading it takes two
        // decoding steps.
        const auto initFrame = schema::decode<ukey::Ukey2Message>(initPayload);
        const auto clientInit =
            schema::decode<ukey::Ukey2ClientInit>(qBytes(initFrame.message_data()));
        // The hash runs over the finish payload as received, since encoding the message again
        // could give other bytes.
        if (clientInit.cipher_commitments_size() != 1 ||
            qBytes(clientInit.cipher_commitments(0).commitment()) !=
                QCryptographicHash::hash(finishPayload, QCryptographicHash::Sha512))
            throw std::runtime_error("commitment does not match");

        const auto finishFrame = schema::decode<ukey::Ukey2Message>(finishPayload);
        const auto finished =
            schema::decode<ukey::Ukey2ClientFinished>(qBytes(finishFrame.message_data()));
        const auto &ec = finished.public_key().ec_p256_public_key();
        // The client puts a zero byte in front of each coordinate. mid(1) drops it, so the point
        // has 1 + 32 + 32 = 65 bytes; a coordinate sent without that byte would lose a real one.
        const QByteArray point =
            QByteArray(1, '\x04') + qBytes(ec.x()).mid(1) + qBytes(ec.y()).mid(1);
        const P256PublicKey clientKey = P256PublicKey::fromX963Representation(point);

        const QByteArray ikm = QCryptographicHash::hash(
            m_key.sharedSecretFromKeyAgreement(clientKey), QCryptographicHash::Sha256);
        // The order matters: first the client's init payload, then the server frame exactly as
        // sent, without the container's version fields.
        const QByteArray info = initPayload + qBytes(sent.data());
        // Both calls use the same input and differ only in the label, which keeps the two keys
        // apart.
        return {HKDFHelper::deriveKey(ikm, QByteArray("UKEY2 v1 auth"), info),
                HKDFHelper::deriveKey(ikm, QByteArray("UKEY2 v1 next"), info)};
    }

private:
    P256PrivateKey m_key;
};

} // namespace palomet::test
