/*
 * Checks HKDF-SHA256 derivation against published vectors, at the limits of output length, and
 * across the ways a salt and info can be passed. Expected bytes come from hex literals or from
 * counting, and go straight into static calls, so the tests depend on no order or shared state.
 * The last test covers the key info set at build time, including its first use from several
 * threads at once.
 */
#include "CryptoTestSupport.h"
#include "HKDFHelper.h"
#include "PlatformCryptoError.h"

#include <palomet/Deployment.h>

#include <thread>
#include <vector>

namespace palomet {
namespace {

using test::hex;

// Both ends are included, so counting(0x00, 0x4f) gives 80 bytes. The counter is an int because an
// 8-bit one would wrap at 0xff and never pass the end of counting(0xb0, 0xff).
QByteArray counting(int from, int to)
{
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out.append(static_cast<char>(i));
    return out;
}

// RFC 5869 A.1-A.3 (SHA-256): deriveKey gives the first 32 bytes of each OKM, derive the whole.
TEST(HKDFHelper, Rfc5869Vectors)
{
    struct Case
    {
        const char *name;
        QByteArray ikm, salt, info, okm;
    } cases[] = {
        {"A.1", QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"),
         hex("f0f1f2f3f4f5f6f7f8f9"),
         hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b88718586"
             "5")},
        {"A.2", counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff),
         hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
             "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
             "cc30c58179ec3e87c14c01d5c1f3434f1d87")},
        {"A.3",
         QByteArray(22, '\x0b'),
         {},
         {},
         hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c"
             "8")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HKDFHelper::deriveKey(c.ikm, c.salt, c.info), c.okm.left(32));
        // The lengths are 42, 82 and 42 bytes, none a multiple of the 32-byte hash, so the last
        // block has to be cut short.
        EXPECT_EQ(HKDFHelper::derive(c.ikm, c.salt, c.info, c.okm.size()), c.okm);
        // A shorter output is a prefix of a longer one (the Web Push key and nonce sizes).
        EXPECT_EQ(HKDFHelper::derive(c.ikm, c.salt, c.info, 12), c.okm.left(12));
    }
}

TEST(HKDFHelper, DeriveRefusesLengthsHKDFCannotGive)
{
    // HKDF numbers its blocks with one byte, so SHA-256 gives at most 255 * 32 = 8160 bytes; 8161
    // is the first length too long.
    for (qsizetype length : {qsizetype(0), qsizetype(-1), qsizetype(255 * 32 + 1)}) {
        EXPECT_THROW(HKDFHelper::derive("ikm", "salt", "info", length), PlatformCryptoError)
            << length;
    }
    EXPECT_EQ(HKDFHelper::derive("ikm", "salt", "info", 255 * 32).size(), 255 * 32);
}

TEST(HKDFHelper, SaltAndTextVariants)
{
    const QByteArray ikm("input key material");
    const QByteArray info("info");
    const QByteArray absent = HKDFHelper::deriveKey(ikm, std::nullopt, info);
    EXPECT_EQ(absent.size(), 32);
    // HMAC pads a short key with zeros, which is why an absent salt, an empty one and 32 zero
    // bytes must agree.
    EXPECT_EQ(HKDFHelper::deriveKey(ikm, QByteArray(), info), absent);
    // RFC 5869: no salt means HashLen zero bytes.
    EXPECT_EQ(HKDFHelper::deriveKey(ikm, QByteArray(32, '\0'), info), absent);
    EXPECT_NE(HKDFHelper::deriveKey(ikm, QByteArray("s"), info), absent);

    EXPECT_EQ(HKDFHelper::deriveKey(ikm, QStringLiteral("abc"), QStringLiteral("info")),
              HKDFHelper::deriveKey(ikm, hex("616263"), info));
    // In UTF-8 each of these letters takes two bytes. The ASCII pair above would also pass with
    // Latin-1; this one would not.
    EXPECT_EQ(HKDFHelper::deriveKey(ikm, QStringLiteral("é"), QStringLiteral("ü")),
              HKDFHelper::deriveKey(ikm, hex("c3a9"), hex("c3bc")));
    // Degenerate but legal inputs derive too.
    EXPECT_EQ(HKDFHelper::deriveKey({}, std::nullopt, {}).size(), 32);
}

TEST(HKDFHelper, EncryptionKeyInfoComesFromTheBuild)
{
    const QByteArray expected =
        QByteArray::fromHex(QByteArray(deployment::encryptionKeyInfoHex.data(),
                                       qsizetype(deployment::encryptionKeyInfoHex.size())));
    // Sized before the threads start and never resized, so each thread writes its own slot without
    // a lock. The joins must come before the slots are read.
    std::vector<const QByteArray *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &encryptionKeyInfo(); });
    for (auto &t : threads)
        t.join();
    for (const QByteArray *value : seen) {
        ASSERT_EQ(value, &encryptionKeyInfo()); // one value, built once
        EXPECT_EQ(*value, expected);
    }
    EXPECT_EQ(encryptionKeyInfo().size(), 32);
}

} // namespace
} // namespace palomet
