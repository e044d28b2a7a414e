// The fake's own cryptography against published vectors, so that agreeing with the fake means
// agreeing with the standards, not with a shared mistake.
#include "PhoneCrypto.h"
#include "GaiaPairingServer.h"

#include <gtest/gtest.h>

using namespace palomet::fakes;
using namespace palomet::fakes::phonecrypto;

namespace {
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}
} // namespace

// The input is four blocks long, so the counter must step correctly three times. The 17-byte
// prefix checks one full block plus a single byte.
TEST(PhoneCrypto, AesCtrMatchesSp80038aVector)
{
    // NIST SP 800-38A F.5.5, CTR-AES256.Encrypt.
    const QByteArray key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const QByteArray plain =
        hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const QByteArray cipher =
        hex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
            "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
    EXPECT_EQ(aes256Ctr(key, counter, plain).toHex(), cipher.toHex());
    // A partial last block uses only the keystream bytes it needs.
    EXPECT_EQ(aes256Ctr(key, counter, plain.left(17)).toHex(), cipher.left(17).toHex());
    // The counter carries across all 128 bits: FF..FF is followed by 00..00.
    const QByteArray ones(16, '\xff');
    // Encrypting zeros exposes the bare keystream. The second block after a counter of all ones
    // must equal the first block for a counter of all zeros; a counter that wrapped only its low
    // 32 bits would give something else.
    EXPECT_EQ(aes256Ctr(key, ones, QByteArray(32, '\0')).mid(16),
              aes256Ctr(key, QByteArray(16, '\0'), QByteArray(16, '\0')));
}

// The 42 bytes asked of HKDF exceed one 32-byte hash block, so the expansion has to run a second
// round and truncate it.
TEST(PhoneCrypto, HmacHkdfAndGcmMatchPublishedVectors)
{
    // RFC 4231 test case 2.
    EXPECT_EQ(hmacSha256("Jefe", "what do ya want for nothing?").toHex(),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // RFC 5869 test case 1.
    EXPECT_EQ(
        hkdfSha256(QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"),
                   hex("f0f1f2f3f4f5f6f7f8f9"), 42)
            .toHex(),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Test case 16 of the original GCM paper (AES-256, 60-byte plaintext, 20-byte AAD).
    const QByteArray key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const QByteArray plain =
        hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0"
            "e2449a6b525b16aedf5aa0de657ba637b39");
    const QByteArray aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const QByteArray nonce = hex("cafebabefacedbaddecaf888");
    const QByteArray sealed = aes256GcmSeal(key, nonce, aad, plain);
    // 76 bytes: 60 of ciphertext, then the 16-byte tag starting at 76fc6ece, which also pins the
    // order of the two.
    EXPECT_EQ(sealed.toHex(),
              "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b0"
              "8b1056828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b");
    EXPECT_EQ(aes256GcmOpen(key, nonce, aad, sealed), plain);
    // Key, nonce and ciphertext are unchanged here, so only the additional data can cause the
    // refusal.
    EXPECT_THROW(aes256GcmOpen(key, nonce, aad + "x", sealed), PhoneCryptoError);
}

TEST(PhoneCrypto, RequestEnvelopeAuthenticatesEveryByte)
{
    const QByteArray aes = randomBytes(32), mac = randomBytes(32);
    const QByteArray sealed = sealRequest(aes, mac, "payload");
    ASSERT_EQ(sealed.size(), 7 + 48);
    EXPECT_EQ(openRequest(aes, mac, sealed), "payload");
    // IV and tag: the layout is ciphertext, 16-byte IV, HMAC over both.
    EXPECT_EQ(sealed.right(32), hmacSha256(mac, sealed.left(sealed.size() - 32)));
    EXPECT_EQ(sealed.left(7), aes256Ctr(aes, sealed.mid(7, 16), "payload"));
    // A step of 9 over 55 bytes touches each region: byte 0 is ciphertext, 9 and 18 are IV, and 27
    // to 54 are HMAC, ending on the very last byte.
    for (int i = 0; i < sealed.size(); i += 9) {
        QByteArray bad = sealed;
        bad[i] = char(bad[i] ^ 0x01);
        EXPECT_THROW(openRequest(aes, mac, bad), PhoneCryptoError) << "byte " << i;
    }
    // One byte below the 48-byte minimum; the next line opens an envelope of exactly 48.
    EXPECT_THROW(openRequest(aes, mac, sealed.left(47)), PhoneCryptoError);
    EXPECT_EQ(openRequest(aes, mac, sealRequest(aes, mac, {})), QByteArray());
}

TEST(PhoneCrypto, MediaFormatChunksBindPositionAndEnd)
{
    const QByteArray key = randomBytes(32);
    // Sizes around the chunk boundary. Each chunk adds 28 bytes and the header 2, so 100000 bytes
    // take four chunks: 100000 + 4 * 28 + 2 = 100114.
    struct Case
    {
        int size;
        int encryptedSize;
    } cases[] = {{0, 2}, {1, 31}, {32740, 32770}, {32741, 32770 + 29}, {100000, 100114}};
    for (const Case &c : cases) {
        QByteArray plain(c.size, '\0');
        // The pattern repeats every 256 bytes, which does not divide 32740, so neighbouring chunks
        // start at different points of it and a mix-up would show.
        for (int i = 0; i < c.size; ++i)
            plain[i] = char(i * 7);
        const QByteArray enc = encryptMedia(key, plain);
        EXPECT_EQ(enc.size(), c.encryptedSize) << c.size;
        EXPECT_TRUE(enc.startsWith(QByteArray::fromHex("000f")));
        EXPECT_EQ(decryptMedia(key, enc), plain) << c.size;
    }
    // Two full chunks and a last one of 70000 - 65480 = 4520 bytes. The first two have identical
    // plaintext, so swapping them can be noticed only through the index in the additional data.
    const QByteArray enc = encryptMedia(key, QByteArray(70000, 'm'));
    const QByteArray first = enc.mid(2, 32768), second = enc.mid(2 + 32768, 32768);
    const QByteArray swapped = enc.left(2) + second + first + enc.mid(2 + 2 * 32768);
    EXPECT_THROW(decryptMedia(key, swapped), PhoneCryptoError);
    EXPECT_THROW(decryptMedia(key, enc.left(2 + 2 * 32768)), PhoneCryptoError); // last dropped
    EXPECT_THROW(decryptMedia(randomBytes(32), enc), PhoneCryptoError);
}

TEST(PhoneCrypto, EcdsaVerifiesOnlyTheSignedTextWithTheRegisteredKey)
{
    P256KeyPair key, other;
    const QByteArray der = key.publicKeyDer();
    // A 26-byte DER prefix, the same for each uncompressed P-256 key, followed by the 65-byte
    // point.
    ASSERT_EQ(der.size(), 91);
    EXPECT_TRUE(der.startsWith(hex("3059301306072a8648ce3d020106082a8648ce3d030107034200")));
    const QByteArray sig = key.signSha256("abc:1234");
    EXPECT_TRUE(ecdsaVerify(der, "abc:1234", sig));
    EXPECT_FALSE(ecdsaVerify(der, "abc:1235", sig));
    EXPECT_FALSE(ecdsaVerify(other.publicKeyDer(), "abc:1234", sig));
    // A damaged signature is a plain false, whereas the damaged key below throws; callers depend
    // on that difference.
    EXPECT_FALSE(ecdsaVerify(der, "abc:1234", sig.left(sig.size() - 1)));
    EXPECT_THROW(ecdsaVerify(der.left(90), "abc:1234", sig), PhoneCryptoError);
    // ECDH agrees from both sides.
    EXPECT_EQ(key.sharedSecret(other.publicPoint()), other.sharedSecret(key.publicPoint()));
    QByteArray offCurve = key.publicPoint();
    // Byte 64 is the last byte of Y, so X stays the same while the pair no longer satisfies the
    // curve equation.
    offCurve[64] = char(offCurve[64] ^ 1);
    EXPECT_THROW(other.sharedSecret(offCurve), PhoneCryptoError);
}

// Version 0 is pinned exactly: both keys come from the same input and salt and differ only in the
// info label, "client" first and "server" second. For version 1 the test asks only that its first
// key differ from version 0's, have 32 bytes and differ from its own second key.
TEST(PhoneCrypto, GaiaRequestKeysFollowTheVersionRules)
{
    const QByteArray next = randomBytes(32), salt = randomBytes(32);
    const auto v0 = GaiaPairingServer::deriveRequestKeys(next, salt, 0);
    EXPECT_EQ(v0.first, hkdfSha256(next, salt, "client"));
    EXPECT_EQ(v0.second, hkdfSha256(next, salt, "server"));
    const auto v1 = GaiaPairingServer::deriveRequestKeys(next, salt, 1);
    EXPECT_NE(v1.first, v0.first);
    EXPECT_EQ(v1.first.size(), 32);
    EXPECT_NE(v1.first, v1.second);
}
