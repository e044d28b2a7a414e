/*
 * Checks decryptWebPushPayload() and readWebPushKeys(). encryptWebPush() plays the sender and
 * builds a body of salt (16 bytes), record size (4), key id length (1), key id and sealed record;
 * the tests then bend one part at a time and open the result with the fixture's keys. Bad lengths,
 * sender keys, padding and key store reads surface as WebPushError, while failed authentication
 * and a malformed private key surface as PlatformCryptoError.
 */
#include "ExtensionTestSupport.h"
#include "WebPushTestSupport.h"

#include "WebPushDecryption.h"
#include "WebPushError.h"

#include "InMemoryKeyStore.h"
#include "PlatformCryptoError.h"
#include "WebPushKeyItems.h"

#include <QCoro/QCoroTask>

namespace palomet::extension {
namespace {

using testing::encryptWebPush;
using testing::WebPushOptions;

// Runs the key store reads to their end (WebPushKeys has no empty state for QCoro::waitFor).
WebPushKeys readKeys(KeyStore &store)
{
    std::optional<WebPushKeys> keys;
    std::exception_ptr error;
    // The captures live in the lambda object, not in the coroutine, so that object must outlast
    // the task. It does: it is a temporary of this statement, and waitFor() returns only when the
    // task has ended.
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            keys.emplace(co_await readWebPushKeys(store));
        } catch (...) {
            // Carried out of the coroutine and rethrown below, so that callers can catch the
            // original type.
            error = std::current_exception();
        }
    }());
    if (error)
        std::rethrow_exception(error);
    // Without an error the emplace has run, so the optional holds a value here.
    return std::move(*keys);
}

// Returns the caught error by value, so a test can check its kind and its details afterwards.
// Another exception is recorded and passed on, and so is the case that nothing was thrown.
template <typename F> WebPushError expectWebPushError(F &&f)
{
    try {
        f();
    } catch (const WebPushError &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "expected WebPushError, got: " << e.what();
        throw;
    }
    ADD_FAILURE() << "expected WebPushError, nothing thrown";
    throw std::logic_error("no error");
}

class WebPushDecryption : public ::testing::Test
{
protected:
    WebPushDecryption()
        : m_keys{P256PrivateKey::generate(),
                 QByteArray::fromHex("00112233445566778899aabbccddeeff")}
    {}

    // Adds no delimiter of its own: `padded` has to end with one, plus any zeros, unless the test
    // is about its absence.
    QByteArray seal(const QByteArray &padded, const WebPushOptions &options = {}) const
    {
        return encryptWebPush(padded, m_keys.privateKey.publicKey(), m_keys.authSecret, options);
    }
    // Replaces the key only in the header. The record is still sealed with the real ephemeral key,
    // so these bodies are meant to be refused before any decryption.
    static WebPushOptions withKeyId(const QByteArray &keyId)
    {
        WebPushOptions o;
        o.keyIdOverride = keyId;
        return o;
    }
    QByteArray open(const QByteArray &body) const { return decryptWebPushPayload(body, m_keys); }

    WebPushKeys m_keys;
};

TEST_F(WebPushDecryption, Rfc8291WorkedExampleFromTheKeyStore)
{
    // In the other tests both sides use the project's own crypto helpers, so a mistake made alike
    // in both would cancel out. The fixed bytes of the RFC rule that out.
    const testing::Rfc8291Example example;
    InMemoryKeyStore store;
    store.set(webpushkeys::service(), webpushkeys::privateKeyAccount(), example.receiverPrivateKey);
    store.set(webpushkeys::service(), webpushkeys::authSecretAccount(), example.authSecret);

    const WebPushKeys keys = readKeys(store);
    EXPECT_EQ(keys.privateKey.publicKey().x963Representation(), example.receiverPublicKey);
    EXPECT_EQ(decryptWebPushPayload(example.body, keys), example.plaintext);
}

// Record plaintexts after authentication and what remains once the RFC 8188 padding is gone.
TEST_F(WebPushDecryption, PaddingRules)
{
    const QByteArray P = "hello";
    // Zeros are stripped from the end, and the byte then last must be 1 or 2 and is dropped.
    // "hello" 02 00 00 gives "hello"; "a" 00 02 gives "a" 00, because a zero in front of the
    // delimiter is payload. Literals with inner zeros need their explicit length, or they would be
    // cut at the first one.
    struct Case
    {
        const char *name;
        QByteArray padded;
        std::optional<QByteArray> payload; // nullopt: invalidPadding
    } cases[] = {
        {"last-record delimiter", P + '\x02', P},
        {"other-record delimiter", P + '\x01', P},
        {"zeros after the delimiter", P + QByteArray("\x02\x00\x00", 3), P},
        {"zeros inside the payload stay", QByteArray("a\x00\x02", 3), QByteArray("a\x00", 2)},
        {"delimiter alone: empty payload", QByteArray("\x02"), QByteArray("")},
        {"no delimiter", P, std::nullopt},
        {"a delimiter of another value", P + '\x03', std::nullopt},
        {"only zeros", QByteArray(4, '\0'), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray body = seal(c.padded);
        if (c.payload) {
            EXPECT_EQ(open(body), *c.payload);
        } else {
            EXPECT_EQ(expectWebPushError([&] { open(body); }).kind(),
                      WebPushError::Kind::invalidPadding);
        }
    }
}

TEST_F(WebPushDecryption, LengthsAndHeaderChecks)
{
    const QByteArray sender = P256PrivateKey::generate().publicKey().x963Representation();
    // The length byte announces a 65-byte key but 59 bytes follow: 16 + 4 + 1 + 59 = 80, against
    // 16 + 4 + 1 + 65 = 86.
    QByteArray header80 = QByteArray(16, 's') + QByteArray("\0\0\x10\0", 4) + char(65);
    header80 += sender.left(59); // 80 bytes; 86 are needed before the record
    QByteArray offCurve = sender;
    // Index 64 is the last byte of Y in the uncompressed point. An X has at most two matching Y
    // values, so the changed one is off the curve while length and prefix stay right.
    offCurve[64] = char(offCurve[64] ^ 1);

    // `count` is the size the error must report: the whole body in the first two cases, but just
    // the record in the third. At 20 bytes the body ends right before the key id length, which is
    // the 21st. For invalidSenderKey the 0 is not compared.
    struct Case
    {
        const char *name;
        QByteArray body;
        WebPushError::Kind kind;
        qsizetype count;
    } cases[] = {
        {"20 bytes: no idlen", QByteArray(20, 'x'), WebPushError::Kind::payloadTooShort, 20},
        {"80 bytes with idlen 65", header80, WebPushError::Kind::payloadTooShort, 80},
        {"record of 16 bytes (a tag, nothing sealed)", seal(QByteArray()),
         WebPushError::Kind::payloadTooShort, 16},
        {"64-byte key identifier", seal("hi\x02", withKeyId(sender.left(64))),
         WebPushError::Kind::invalidSenderKey, 0},
        {"65 bytes off the curve", seal("hi\x02", withKeyId(offCurve)),
         WebPushError::Kind::invalidSenderKey, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const WebPushError e = expectWebPushError([&] { open(c.body); });
        EXPECT_EQ(e.kind(), c.kind);
        if (c.kind == WebPushError::Kind::payloadTooShort) {
            EXPECT_EQ(e.byteCount(), c.count);
            EXPECT_EQ(std::string(e.what()),
                      "Web Push payload too short (" + std::to_string(c.count) + " bytes).");
        }
    }
}

// Tag and delimiter only: 17 bytes is the smallest record and carries an empty payload.
TEST_F(WebPushDecryption, SeventeenByteRecordIsAnEmptyPayload)
{
    const QByteArray body = seal(QByteArray("\x02"));
    // Salt, size field and length byte make 21; then come the 65-byte key and a record of one
    // delimiter byte and a 16-byte tag.
    ASSERT_EQ(body.size(), 21 + 65 + 17);
    EXPECT_EQ(open(body), QByteArray());
}

TEST_F(WebPushDecryption, RecordSizeFieldIsIgnored)
{
    // The sender feeds this field into neither the key derivation nor the sealing, so even 0 or
    // the largest value leaves the record readable.
    for (quint32 size : {0u, 4096u, 0xffffffffu}) {
        WebPushOptions o;
        o.recordSize = size;
        EXPECT_EQ(open(seal("payload\x02", o)), "payload") << size;
    }
}

TEST_F(WebPushDecryption, FlippedBitsFailAuthentication)
{
    const QByteArray body = seal("a secret message\x02");
    // A byte of the salt (other keys), of the ciphertext and of the tag.
    for (qsizetype at : {qsizetype(3), body.size() - 20, body.size() - 1}) {
        QByteArray damaged = body;
        damaged[at] = char(damaged[at] ^ 0x10);
        try {
            open(damaged);
            ADD_FAILURE() << "opened with byte " << at << " flipped";
        } catch (const PlatformCryptoError &e) {
            EXPECT_EQ(e.kind(), PlatformCryptoError::Kind::authenticationFailure) << at;
        }
    }
}

TEST(WebPushKeys, ReadsTheKeysBeforeAnyBodyAndReportsTheFailingItem)
{
    const QByteArray validKey = P256PrivateKey::generate().rawRepresentation();
    {
        SCOPED_TRACE("no auth secret");
        InMemoryKeyStore store;
        store.set(webpushkeys::service(), webpushkeys::privateKeyAccount(), validKey);
        // The private key reads well here, so the error must name the second item, not the first.
        const WebPushError e = expectWebPushError([&] { readKeys(store); });
        EXPECT_EQ(e.kind(), WebPushError::Kind::keychainReadFailed);
        EXPECT_EQ(e.account(), "auth_secret");
        EXPECT_EQ(e.status(), KeyStore::entryNotFound);
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  "Keyring read failed for 'auth_secret' (status 1). Ensure the Secret Service "
                  "keyring is unlocked and Palomet has subscribed to Web Push.");
    }
    {
        SCOPED_TRACE("keyring unavailable for the private key: the secret is never asked for");
        InMemoryKeyStore store;
        store.failReads(webpushkeys::privateKeyAccount(), KeyStore::noBackendAvailable);
        store.set(webpushkeys::service(), webpushkeys::authSecretAccount(), QByteArray(16, 'a'));
        const WebPushError e = expectWebPushError([&] { readKeys(store); });
        EXPECT_EQ(e.account(), "p256dh_private_key");
        EXPECT_EQ(e.status(), KeyStore::noBackendAvailable);
        // One read in total: the failure on the private key ended the work before the second item.
        EXPECT_EQ(store.readCount(), 1);
    }
    {
        SCOPED_TRACE("a private key of 31 bytes");
        InMemoryKeyStore store;
        // The store returns this key without complaint, but a P-256 private key has 32 bytes. The
        // single read counted below shows that the key is checked before the secret is requested.
        store.set(webpushkeys::service(), webpushkeys::privateKeyAccount(), validKey.left(31));
        store.set(webpushkeys::service(), webpushkeys::authSecretAccount(), QByteArray(16, 'a'));
        EXPECT_THROW(readKeys(store), PlatformCryptoError);
        EXPECT_EQ(store.readCount(), 1);
    }
}

} // namespace
} // namespace palomet::extension
