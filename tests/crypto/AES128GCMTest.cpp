/*
 * Exercises AES-128-GCM sealing and opening with known vectors, damaged input and wrong sizes.
 * Sealed data is the ciphertext followed by a 16-byte tag, so an empty plaintext seals to 16 bytes
 * and a 16-byte one to 32.
 */
#include "AES128GCM.h"
#include "CryptoTestSupport.h"

namespace palomet {
namespace {

using test::expectCryptoError;
using test::expectPlatformError;
using test::hex;

// AES-128 test cases 1 and 2 of the original GCM paper (McGrew and Viega): zero key and nonce.
TEST(AES128GCM, GcmPaperVectors)
{
    const QByteArray key(16, '\0');
    const QByteArray nonce(12, '\0');
    EXPECT_EQ(AES128GCM::seal(key, nonce, {}), hex("58e2fccefa7e3061367f1d57a4e7455a"));
    const QByteArray sealed =
        hex("0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");
    EXPECT_EQ(AES128GCM::seal(key, nonce, QByteArray(16, '\0')), sealed);
    EXPECT_EQ(AES128GCM::open(key, nonce, sealed), QByteArray(16, '\0'));
}

TEST(AES128GCM, EveryFlippedBitFailsAuthentication)
{
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray nonce = hex("a0a1a2a3a4a5a6a7a8a9aaab");
    const QByteArray sealed = AES128GCM::seal(key, nonce, "a short record");
    ASSERT_EQ(AES128GCM::open(key, nonce, sealed), QByteArray("a short record"));
    // The 14-byte text and its tag make 30 bytes, so 240 single-bit changes are tried, in
    // ciphertext and tag alike. Bit 9, for example, is bit 1 of byte 1.
    for (qsizetype bit = 0; bit < sealed.size() * 8; ++bit) {
        QByteArray damaged = sealed;
        damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_EQ(expectPlatformError([&] { AES128GCM::open(key, nonce, damaged); }).kind(),
                  PlatformCryptoError::Kind::authenticationFailure)
            << "bit " << bit;
    }
}

TEST(AES128GCM, RefusesWrongSizes)
{
    const QByteArray key(16, 'k');
    const QByteArray nonce(12, 'n');
    // One byte less than the tag alone.
    EXPECT_EQ(expectCryptoError([&] { AES128GCM::open(key, nonce, QByteArray(15, 't')); }).kind(),
              CryptoError::Kind::inputTooShort);
    EXPECT_EQ(expectCryptoError([&] { AES128GCM::seal(QByteArray(32, 'k'), nonce, "x"); }).kind(),
              CryptoError::Kind::invalidKeyLength);
    // A wrong nonce size is reported as a key length error. The one-byte input is too short as
    // well, so the nonce must be checked first.
    EXPECT_EQ(expectCryptoError([&] { AES128GCM::open(key, QByteArray(16, 'n'), "x"); }).kind(),
              CryptoError::Kind::invalidKeyLength);
}

} // namespace
} // namespace palomet
