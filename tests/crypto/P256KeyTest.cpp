/*
 * Tests P-256 private and public keys: import and export, ECDSA signatures, key agreement, and
 * refusal of bad scalars and points. The RFC 6979 key pair kD, kUx and kUy is the fixed reference,
 * while generated keys cover properties that must hold for random ones. Bad key material must
 * raise a PlatformCryptoError of kind invalidKey, whereas a bad signature just fails to verify.
 */
#include "CryptoTestSupport.h"
#include "P256PrivateKey.h"
#include "P256PublicKey.h"

namespace palomet {
namespace {

using test::expectPlatformError;
using test::hex;

// RFC 6979 A.2.5: the P-256 key pair and two of its deterministic ECDSA-SHA256 signatures.
const QByteArray kD = hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
const QByteArray kUx = hex("60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6");
const QByteArray kUy = hex("7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");

// Wraps r and s as a DER SEQUENCE of two INTEGERs, the form isValidSignature takes. Lengths are
// written as one byte, which holds up to 127; two 32-byte numbers need at most 2 * (2 + 33) = 70.
// Neither input may be empty, since the first byte is read without a check.
QByteArray derSignature(const QByteArray &r, const QByteArray &s)
{
    auto integer = [](QByteArray v) {
        // DER wants the shortest form, but a zero before a byte with its top bit set must stay, or
        // the number would read as negative.
        while (v.size() > 1 && v[0] == '\0' && !(v[1] & 0x80))
            v.remove(0, 1);
        // The r of "sample" starts with ef, so it gains a zero byte and becomes 33 bytes long; the
        // s of "test" starts with 01 and stays at 32.
        if (v[0] & 0x80)
            v.prepend('\0');
        return QByteArray(1, '\x02') + QByteArray(1, static_cast<char>(v.size())) + v;
    };
    const QByteArray content = integer(r) + integer(s);
    return QByteArray(1, '\x30') + QByteArray(1, static_cast<char>(content.size())) + content;
}

TEST(P256Keys, Rfc6979KeyPairAndSignatures)
{
    const auto key = P256PrivateKey::fromRawRepresentation(kD);
    EXPECT_EQ(key.rawRepresentation(), kD);
    EXPECT_EQ(key.publicKey().x963Representation(), hex("04") + kUx + kUy);

    const auto pub = P256PublicKey::fromX963Representation(hex("04") + kUx + kUy);
    struct Case
    {
        QByteArray message, r, s;
    } cases[] = {
        {"sample", hex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"),
         hex("f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8")},
        {"test", hex("f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"),
         hex("019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083")},
    };
    for (const auto &c : cases) {
        const QByteArray signature = derSignature(c.r, c.s);
        EXPECT_TRUE(pub.isValidSignature(signature, c.message));
        EXPECT_FALSE(pub.isValidSignature(signature, c.message + "!"));
        // Verified rather than compared with r and s, so the test holds whether the signer picks
        // its nonce at random or deterministically.
        EXPECT_TRUE(pub.isValidSignature(key.signature(c.message), c.message));
    }
    // Malformed and empty signatures must give false, not an exception.
    EXPECT_FALSE(pub.isValidSignature("not DER", "sample"));
    EXPECT_FALSE(pub.isValidSignature({}, "sample"));
}

TEST(P256Keys, SignaturesAreDerAndVerifyOnlyForTheirKeyAndData)
{
    const auto key = P256PrivateKey::generate();
    const auto other = P256PrivateKey::generate();
    for (int i = 0; i < 20; ++i) {
        const QByteArray data = QByteArray::number(i);
        const QByteArray signature = key.signature(data);
        // The largest case is 2 header bytes plus two integers of 2 + 33 bytes each, 72 in total.
        // Leading zeros make some signatures shorter, so there is no exact size to expect.
        EXPECT_LE(signature.size(), 72);
        EXPECT_EQ(signature[0], '\x30');
        // The content is at most 70 bytes, so its length fits the single byte after the tag.
        EXPECT_EQ(signature[1], static_cast<char>(signature.size() - 2));
        EXPECT_TRUE(key.publicKey().isValidSignature(signature, data));
        EXPECT_FALSE(other.publicKey().isValidSignature(signature, data));
    }
}

TEST(P256Keys, GeneratedKeysAreCompactRepresentable)
{
    // This is (p - 1) / 2 for the field prime p. Each X has two points, with Y and p - Y, and the
    // compact form implies the smaller Y. A generator that ignored this would pass one round about
    // half the time, and sixteen rounds about once in 65536.
    const QByteArray halfPrime =
        hex("7fffffff800000008000000000000000000000007fffffffffffffffffffffff");
    for (int i = 0; i < 16; ++i) {
        const auto key = P256PrivateKey::generate();
        const QByteArray point = key.publicKey().x963Representation();
        ASSERT_EQ(point.size(), 65);
        EXPECT_LE(point.mid(33), halfPrime); // same length: byte order is numeric order
        // Rebuilding from the scalar shows that it belongs to the reported point; flipping Y
        // without also negating the scalar would fail here.
        EXPECT_EQ(P256PrivateKey::fromRawRepresentation(key.rawRepresentation())
                      .publicKey()
                      .x963Representation(),
                  point);
    }
}

TEST(P256Keys, InvalidScalarsAreRefused)
{
    // Valid scalars run from 1 to the group order minus 1.
    const QByteArray order =
        hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    QByteArray orderMinusOne = order;
    // The order ends in 51, so writing 50 there subtracts one with no borrow.
    orderMinusOne[31] = '\x50';
    // The first four are out of range by value, the others wrong by length: 31, 33 and 0 bytes.
    for (const QByteArray &d :
         {QByteArray(32, '\0'), order, hex("ff") + order.mid(1), QByteArray(32, '\xff'),
          kD.left(31), kD + hex("00"), QByteArray()}) {
        EXPECT_EQ(expectPlatformError([&] { P256PrivateKey::fromRawRepresentation(d); }).kind(),
                  PlatformCryptoError::Kind::invalidKey)
            << d.toHex().toStdString();
    }
    // The edges of the valid range.
    EXPECT_NO_THROW(P256PrivateKey::fromRawRepresentation(orderMinusOne));
    EXPECT_NO_THROW(P256PrivateKey::fromRawRepresentation(QByteArray(31, '\0') + hex("01")));
}

TEST(P256Keys, PointsOffTheCurveAreRefused)
{
    // The last byte is 99, so adding one needs no carry. Only Y and p - Y fit a given X, so the
    // changed point is off the curve.
    QByteArray yPlusOne = kUy;
    yPlusOne[31] = static_cast<char>(yPlusOne[31] + 1);
    // Coordinates must be below the field prime, which makes the prime itself the first X out of
    // range.
    const QByteArray prime =
        hex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    // Besides the curve equation this covers the encoding: an unknown prefix 05, a compressed
    // point (02 and X), which this import does not take, a Y one byte short, empty input, and the
    // single 00 that encodes the point at infinity.
    for (const QByteArray &point : {hex("04") + kUx + yPlusOne, hex("04") + QByteArray(64, '\0'),
                                    hex("04") + prime + kUy, hex("05") + kUx + kUy, hex("02") + kUx,
                                    hex("04") + kUx + kUy.left(31), QByteArray(), hex("00")}) {
        EXPECT_EQ(expectPlatformError([&] { P256PublicKey::fromX963Representation(point); }).kind(),
                  PlatformCryptoError::Kind::invalidKey)
            << point.toHex().toStdString();
    }
}

TEST(P256Keys, KeyAgreementIsSymmetric)
{
    const auto alice = P256PrivateKey::generate();
    const auto bob = P256PrivateKey::fromRawRepresentation(kD);
    // Each side multiplies the other's public point by its own scalar, so both reach the same
    // point, whose 32-byte X is the secret.
    const QByteArray secret = alice.sharedSecretFromKeyAgreement(bob.publicKey());
    EXPECT_EQ(secret.size(), 32);
    EXPECT_EQ(secret, bob.sharedSecretFromKeyAgreement(alice.publicKey()));
    EXPECT_NE(secret, bob.sharedSecretFromKeyAgreement(P256PrivateKey::generate().publicKey()));
    // With the generator as peer (the public key of d = 1) the secret is the X coordinate of
    // d times G: the RFC 6979 public X.
    const auto one = P256PrivateKey::fromRawRepresentation(QByteArray(31, '\0') + hex("01"));
    EXPECT_EQ(bob.sharedSecretFromKeyAgreement(one.publicKey()), kUx);
}

} // namespace
} // namespace palomet
