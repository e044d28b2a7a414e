// The sender's side of Web Push message encryption (RFC 8291, "aes128gcm" of RFC 8188), written
// out step by step for the extension's tests, and the worked example of RFC 8291 Appendix A.
#pragma once

#include "AES128GCM.h"
#include "Base64.h"
#include "HKDFHelper.h"
#include "P256PrivateKey.h"

#include <QByteArray>
#include <QtEndian>

#include <optional>

namespace palomet::extension::testing {

inline QByteArray fromBase64URL(const char *text)
{
    return *base64::decodeURL(text);
}

// RFC 8291 Appendix A.
struct Rfc8291Example
{
    QByteArray receiverPrivateKey = fromBase64URL("q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94");
    QByteArray receiverPublicKey = fromBase64URL(
        "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4");
    QByteArray authSecret = fromBase64URL("BTBZMqHH6r4Tts7J_aSIgg");
    QByteArray body = fromBase64URL(
        "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYW"
        "AmS6TlzAC8wEqKK6PBru3jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSx"
        "sj_Qulcy4a-fN");
    QByteArray plaintext = "When I grow up, I want to be a watermelon";
};

struct WebPushOptions
{
    QByteArray salt = QByteArray(16, '\x5a');
    quint32 recordSize = 4096;
    // Overrides the sender's public key in the header (a wrong length, a point off the curve).
    std::optional<QByteArray> keyIdOverride;
};

// Encrypts to `receiver` as a push service's sender would, with a fresh ephemeral key.
// `paddedPlaintext` is sealed exactly as given: payload, delimiter and padding are the caller's.
inline QByteArray encryptWebPush(const QByteArray &paddedPlaintext, const P256PublicKey &receiver,
                                 const QByteArray &authSecret, const WebPushOptions &m = {})
{
    const P256PrivateKey sender = P256PrivateKey::generate();
    const QByteArray senderPublic = sender.publicKey().x963Representation();
    const QByteArray ecdh = sender.sharedSecretFromKeyAgreement(receiver);
    const QByteArray keyInfo =
        QByteArray("WebPush: info", 14) + receiver.x963Representation() + senderPublic;
    const QByteArray ikm = HKDFHelper::derive(ecdh, authSecret, keyInfo, 32);
    const QByteArray cek =
        HKDFHelper::derive(ikm, m.salt, QByteArray("Content-Encoding: aes128gcm", 28), 16);
    const QByteArray nonce =
        HKDFHelper::derive(ikm, m.salt, QByteArray("Content-Encoding: nonce", 24), 12);
    const QByteArray keyId = m.keyIdOverride.value_or(senderPublic);

    QByteArray body = m.salt;
    char size[4];
    qToBigEndian(m.recordSize, size);
    body.append(size, 4);
    body.append(char(keyId.size()));
    body.append(keyId);
    body.append(AES128GCM::seal(cek, nonce, paddedPlaintext));
    return body;
}

} // namespace palomet::extension::testing
