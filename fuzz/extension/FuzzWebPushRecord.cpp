// A Web Push body is outside input (the push relay forwards whatever it got). The first byte
// picks the mode:
//   even: the rest is a body, decrypted with fixed keys; it may only fail with the decryption's
//         own errors;
//   odd:  the rest is a record plaintext, sealed to the fixed keys the way a sender does, then
//         decrypted; the result must be the plaintext without its RFC 8188 padding, as worked out
//         here independently, or invalidPadding exactly when that finds no delimiter.
#include "WebPushDecryption.h"
#include "WebPushError.h"

#include "AES128GCM.h"
#include "CryptoError.h"
#include "HKDFHelper.h"
#include "PlatformCryptoError.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

using namespace palomet;
using namespace palomet::extension;

const WebPushKeys &keys()
{
    static const WebPushKeys k{
        P256PrivateKey::fromRawRepresentation(QByteArray::fromHex(
            "ab57579f0dd4a53e553a6bbf71fff5ea2874ec07a6b379e3c48f895a02dc33de")),
        QByteArray::fromHex("05305932a1c7eabe13b6cec9fda48882")};
    return k;
}

const P256PrivateKey &sender()
{
    static const P256PrivateKey k = P256PrivateKey::generate();
    return k;
}

QByteArray seal(const QByteArray &padded)
{
    const QByteArray salt(16, '\x11');
    const QByteArray senderPublic = sender().publicKey().x963Representation();
    const QByteArray receiverPublic = keys().privateKey.publicKey().x963Representation();
    const QByteArray ikm = HKDFHelper::derive(
        sender().sharedSecretFromKeyAgreement(keys().privateKey.publicKey()), keys().authSecret,
        QByteArray("WebPush: info", 14) + receiverPublic + senderPublic, 32);
    const QByteArray cek =
        HKDFHelper::derive(ikm, salt, QByteArray("Content-Encoding: aes128gcm", 28), 16);
    const QByteArray nonce =
        HKDFHelper::derive(ikm, salt, QByteArray("Content-Encoding: nonce", 24), 12);
    return salt + QByteArray("\0\0\x10\0", 4) + char(65) + senderPublic +
           AES128GCM::seal(cek, nonce, padded);
}

// RFC 8188: zeros at the end are padding, the byte before them is the delimiter (1 or 2).
std::optional<QByteArray> unpadded(const QByteArray &plaintext)
{
    qsizetype i = plaintext.size() - 1;
    while (i >= 0 && plaintext[i] == '\0')
        --i;
    if (i < 0 || (plaintext[i] != '\x01' && plaintext[i] != '\x02'))
        return std::nullopt;
    return plaintext.left(i);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        try {
            decryptWebPushPayload(input, keys());
        } catch (const WebPushError &) {
        } catch (const PlatformCryptoError &) {
        } catch (const CryptoError &) {
        }
        return 0;
    }
    const std::optional<QByteArray> expected = unpadded(input);
    const QByteArray body = seal(input);
    try {
        const QByteArray payload = decryptWebPushPayload(body, keys());
        if (!expected || payload != *expected)
            std::abort();
    } catch (const WebPushError &e) {
        const bool tooShort = e.kind() == WebPushError::Kind::payloadTooShort && input.isEmpty();
        const bool badPadding = e.kind() == WebPushError::Kind::invalidPadding && !expected;
        if (!tooShort && !badPadding)
            std::abort();
    }
    return 0;
}
