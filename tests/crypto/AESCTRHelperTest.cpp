/*
 * Checks encrypt-then-MAC sealing built from AES-256 in counter mode and HMAC-SHA256, where a
 * sealed message is ciphertext, 16-byte IV and 32-byte tag, in that order. Published vectors pin
 * the two primitives, and the layout test then rebuilds the keystream from single AES blocks and
 * the tag from the pinned HMAC, so encrypt is not judged by decrypt alone. Rejection comes in two
 * kinds: input below 48 bytes is too short, and input that is long enough but altered is a tag
 * mismatch. The last tests pin the key length rule and the JSON form of the two keys.
 */
#include "AESCTRHelper.h"
#include "CryptoTestSupport.h"
#include "DataCorruptedError.h"
#include "EVPSupport.h"

#include <openssl/evp.h>

namespace palomet {
namespace {

using test::expectCryptoError;
using test::hex;

// NIST SP 800-38A F.5.5, CTR-AES256.Encrypt. The counter runs ...fe ff, ...ff 00, so the
// second block already needs a carry into the next byte.
const QByteArray kNistKey = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray kNistCounter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const QByteArray kNistPlaintext = hex("6bc1bee22e409f96e93d7e117393172a"
                                      "ae2d8a571e03ac9c9eb76fac45af8e51"
                                      "30c81c46a35ce411e5fbc1191a0a52ef"
                                      "f69f2445df4f9b17ad2b417be66c3710");
const QByteArray kNistCiphertext = hex("601ec313775789a5b7a7f504bbf3d228"
                                       "f443e3ca4d62b59aca84e990cacaf5c5"
                                       "2b0930daa23de94ce87017ba2d84988d"
                                       "dfc9c58db67aada613c2dd08457941a6");

// AES-256 of one block, computed independently of the code under test.
QByteArray aesBlock(const QByteArray &key, const QByteArray &block)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // EVP_EncryptUpdate may in general write up to one byte less than a block beyond its input, 31
    // bytes for 16, so the buffer holds two blocks and the first is returned.
    QByteArray out(32, '\0');
    int length = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr,
                       reinterpret_cast<const unsigned char *>(key.constData()), nullptr);
    // ECB on one block is the bare AES permutation that counter mode applies to its counter. With
    // padding off, 16 bytes in give 16 bytes out and EVP_EncryptFinal_ex would have nothing to
    // add.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
                      reinterpret_cast<const unsigned char *>(block.constData()), 16);
    EVP_CIPHER_CTX_free(ctx);
    return out.left(16);
}

// The result has the length of a, and b must be at least as long, since b[i] is read for each
// index of a.
QByteArray xorBytes(const QByteArray &a, const QByteArray &b)
{
    QByteArray out(a.size(), '\0');
    for (qsizetype i = 0; i < a.size(); ++i)
        out[i] = static_cast<char>(a[i] ^ b[i]);
    return out;
}

// Seals a known ciphertext under a chosen IV, which encrypt does not take as an argument. The tag
// covers ciphertext and IV together, so swapping the two would make decrypt report a mismatch.
QByteArray seal(const QByteArray &hmacKey, const QByteArray &ciphertext, const QByteArray &iv)
{
    const QByteArray body = ciphertext + iv;
    return body + evp::hmacSHA256(hmacKey, body);
}

TEST(AESCTRHelper, NistCtrVectorThroughTheKeystream)
{
    QByteArray out(kNistPlaintext.size(), '\0');
    evp::aes256Ctr(kNistKey.constData(), kNistCounter.constData(), kNistPlaintext.constData(),
                   static_cast<std::size_t>(kNistPlaintext.size()), out.data());
    EXPECT_EQ(out, kNistCiphertext);
}

TEST(AESCTRHelper, NistCtrVectorThroughDecrypt)
{
    // The NIST vector has no MAC, so this key may be any 32 bytes as long as seal and the helper
    // share it. The 37-byte input below is two whole blocks and 5 bytes of a third.
    const QByteArray hmacKey(32, '\x42');
    const AESCTRHelper helper(kNistKey, hmacKey);
    EXPECT_EQ(helper.decrypt(seal(hmacKey, kNistCiphertext, kNistCounter)), kNistPlaintext);
    // A partial last block uses only the first bytes of its keystream block.
    EXPECT_EQ(helper.decrypt(seal(hmacKey, kNistCiphertext.left(37), kNistCounter)),
              kNistPlaintext.left(37));
}

// RFC 4231 test cases 1-7 (case 5 is compared on its 128-bit truncation).
TEST(AESCTRHelper, HmacSha256MatchesRfc4231)
{
    struct Case
    {
        QByteArray key;
        QByteArray data;
        QByteArray mac;
    } cases[] = {
        {QByteArray(20, '\x0b'), "Hi There",
         hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7")},
        {"Jefe", "what do ya want for nothing?",
         hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843")},
        {QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
         hex("773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe")},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), QByteArray(50, '\xcd'),
         hex("82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b")},
        {QByteArray(20, '\x0c'), "Test With Truncation", hex("a3b6167473100ee06e0c796c2955552b")},
        {QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54")},
        {QByteArray(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         hex("9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(evp::hmacSHA256(c.key, c.data).left(c.mac.size()), c.mac);
}

TEST(AESCTRHelper, SealedFormLayout)
{
    const AESCTRHelper helper;
    // Lengths around the block edge: 0 needs no keystream, 1 to 16 need one block, 17 spills into
    // a second, and 1000 takes 63, the last used for 8 bytes.
    for (qsizetype n : {0, 1, 15, 16, 17, 1000}) {
        const QByteArray plaintext(n, 'p');
        const QByteArray sealed = helper.encrypt(plaintext);
        ASSERT_EQ(sealed.size(), n + 48);
        const QByteArray iv = sealed.mid(n, 16);
        // ciphertext = plaintext XOR AES(IV), AES(IV + 1), ...
        QByteArray keystream;
        QByteArray counter = iv;
        while (keystream.size() < n) {
            keystream += aesBlock(helper.aesKey(), counter);
            // Adds one to the big-endian counter. A byte that wraps to 0 passes the carry to its
            // left neighbour, and one that does not ends the loop: 00 ff becomes 01 00 after two
            // steps. The work is in the condition, so the body stays empty.
            for (int i = 15; i >= 0 && ++reinterpret_cast<unsigned char &>(counter[i]) == 0; --i) {
            }
        }
        EXPECT_EQ(sealed.left(n), xorBytes(plaintext, keystream.left(n)));
        // The IV is under the tag too; a tag over the ciphertext alone would let a changed IV
        // through unnoticed.
        EXPECT_EQ(sealed.right(32), evp::hmacSHA256(helper.hmacKey(), sealed.left(n + 16)));
        EXPECT_EQ(helper.decrypt(sealed), plaintext);
    }
}

// The rows place the carry at different boundaries: out of the low byte, the low 64 bits, the low
// 96 bits and the full 128. An implementation that counted in a 32-bit or 64-bit word would pass
// the first row and fail a later one.
TEST(AESCTRHelper, CounterCarriesAcrossTheWhole128Bits)
{
    const QByteArray key(32, '\x07');
    struct Case
    {
        QByteArray iv;
        QByteArray second;
        QByteArray third;
    } cases[] = {
        {hex("000000000000000000000000000000ff"), hex("00000000000000000000000000000100"),
         hex("00000000000000000000000000000101")},
        {hex("0000000000000000ffffffffffffffff"), hex("00000000000000010000000000000000"),
         hex("00000000000000010000000000000001")},
        {hex("00000000fffffffffffffffffffffffe"), hex("00000000ffffffffffffffffffffffff"),
         hex("00000001000000000000000000000000")},
        {hex("ffffffffffffffffffffffffffffffff"), hex("00000000000000000000000000000000"),
         hex("00000000000000000000000000000001")},
    };
    // Encrypting zeros returns the keystream itself, so each 16-byte slice can be compared with
    // AES of one counter.
    const QByteArray zeros(48, '\0');
    for (const auto &c : cases) {
        QByteArray keystream(48, '\0');
        evp::aes256Ctr(key.constData(), c.iv.constData(), zeros.constData(), 48, keystream.data());
        EXPECT_EQ(keystream.left(16), aesBlock(key, c.iv));
        EXPECT_EQ(keystream.mid(16, 16), aesBlock(key, c.second)) << c.iv.toHex().toStdString();
        EXPECT_EQ(keystream.mid(32, 16), aesBlock(key, c.third)) << c.iv.toHex().toStdString();
    }
}

TEST(AESCTRHelper, FreshIvEachTime)
{
    const AESCTRHelper helper;
    const QByteArray plaintext("same text");
    const QByteArray a = helper.encrypt(plaintext);
    const QByteArray b = helper.encrypt(plaintext);
    // A repeated IV under the same key would repeat the keystream, and equal plaintexts would then
    // seal to equal bytes.
    EXPECT_NE(a, b);
    EXPECT_EQ(helper.decrypt(a), plaintext);
    EXPECT_EQ(helper.decrypt(b), plaintext);
    EXPECT_EQ(helper.decrypt(helper.encrypt({})), QByteArray());
}

TEST(AESCTRHelper, EveryFlippedBitIsRejected)
{
    const AESCTRHelper helper;
    const QByteArray sealed = helper.encrypt("flip me");
    for (qsizetype byte = 0; byte < sealed.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray tampered = sealed;
            tampered[byte] = static_cast<char>(tampered[byte] ^ (1 << bit));
            const auto error = expectCryptoError([&] { helper.decrypt(tampered); });
            ASSERT_EQ(error.kind(), CryptoError::Kind::hmacMismatch)
                << "byte " << byte << " bit " << bit;
        }
    }
}

TEST(AESCTRHelper, RejectsShortWrongTaggedAndForeignInput)
{
    const AESCTRHelper helper;
    EXPECT_EQ(expectCryptoError([&] { helper.decrypt(QByteArray(47, '\0')); }).kind(),
              CryptoError::Kind::inputTooShort);
    EXPECT_EQ(expectCryptoError([&] { helper.decrypt({}); }).kind(),
              CryptoError::Kind::inputTooShort);
    // 48 is the shortest valid length, an empty ciphertext with IV and tag, so this input passes
    // the length check and fails on the tag.
    EXPECT_EQ(expectCryptoError([&] { helper.decrypt(QByteArray(48, '\0')); }).kind(),
              CryptoError::Kind::hmacMismatch);
    // Sealed under other keys, truncated or extended: the tag no longer matches.
    const QByteArray sealed = AESCTRHelper().encrypt("hello");
    for (const QByteArray &input :
         {sealed, sealed.left(sealed.size() - 1), sealed + '\0', sealed.mid(1)}) {
        EXPECT_EQ(expectCryptoError([&] { helper.decrypt(input); }).kind(),
                  CryptoError::Kind::hmacMismatch);
    }
}

TEST(AESCTRHelper, KeyLengthsAreChecked)
{
    const QByteArray good(32, 'k');
    // One key is wrong at a time. HMAC itself accepts keys of other lengths, so the 32-byte rule
    // on the second key is the helper's own. Capturing the structured bindings in the lambda needs
    // C++20.
    for (const auto &[aes, hmac] :
         {std::pair{QByteArray(31, 'k'), good}, std::pair{QByteArray(33, 'k'), good},
          std::pair{good, QByteArray(16, 'k')}, std::pair{good, QByteArray()}}) {
        EXPECT_EQ(expectCryptoError([&] { AESCTRHelper(aes, hmac); }).kind(),
                  CryptoError::Kind::invalidKeyLength);
    }
    const AESCTRHelper made(good, QByteArray(32, 'h'));
    EXPECT_EQ(made.aesKey(), good);
    EXPECT_EQ(made.hmacKey(), QByteArray(32, 'h'));
    const AESCTRHelper fresh;
    EXPECT_EQ(fresh.aesKey().size(), 32);
    EXPECT_EQ(fresh.hmacKey().size(), 32);
    EXPECT_NE(fresh.aesKey(), fresh.hmacKey());
}

TEST(AESCTRHelper, JsonFormRoundTrip)
{
    const AESCTRHelper helper;
    // ordered_json keeps insertion order, which the two key checks rely on; plain nlohmann::json
    // would sort the members by name.
    const nlohmann::ordered_json json = helper;
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json.begin().key(), "aes_key");
    EXPECT_EQ(std::next(json.begin()).key(), "hmac_key");
    EXPECT_EQ(json["aes_key"].get<std::string>().size(), 44u);
    EXPECT_EQ(json["hmac_key"].get<std::string>(), helper.hmacKey().toBase64().toStdString());

    const auto back = json.get<AESCTRHelper>();
    EXPECT_EQ(back.aesKey(), helper.aesKey());
    EXPECT_EQ(back.hmacKey(), helper.hmacKey());
    // The same value nests in any document, of either JSON flavour, and ignores extra members.
    nlohmann::json outer = {{"request_crypto", helper}};
    outer["request_crypto"]["extra"] = 1;
    EXPECT_EQ(outer["request_crypto"].get<AESCTRHelper>().aesKey(), helper.aesKey());
}

TEST(AESCTRHelper, JsonDecodingFailures)
{
    const std::string key32 = QByteArray(32, 'a').toBase64().toStdString();
    const std::string key16 = QByteArray(16, 'a').toBase64().toStdString();

    EXPECT_EQ(expectCryptoError([&] {
                  nlohmann::json{{"aes_key", key32}, {"hmac_key", key16}}.get<AESCTRHelper>();
              }).kind(),
              CryptoError::Kind::invalidKeyLength);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_THROW((nlohmann::json{{"aes_key", key32}}.get<AESCTRHelper>()),
                 nlohmann::json::out_of_range);
    EXPECT_THROW((nlohmann::json{{"aes_key", key32}, {"hmac_key", 5}}.get<AESCTRHelper>()),
                 nlohmann::json::type_error);
    // Not base64: bad characters, missing padding, whitespace.
    for (const std::string &bad : {std::string("!!!!"), key32.substr(0, 43), " " + key32}) {
        // A try block, unlike EXPECT_THROW, gives access to the exception, whose coding path must
        // name the member that failed. Cutting key32 to 43 characters removes just its '='.
        try {
            nlohmann::json{{"aes_key", key32}, {"hmac_key", bad}}.get<AESCTRHelper>();
            ADD_FAILURE() << "accepted " << bad;
        } catch (const DataCorruptedError &e) {
            EXPECT_EQ(e.codingPath(), "hmac_key");
        }
    }
}

} // namespace
} // namespace palomet
