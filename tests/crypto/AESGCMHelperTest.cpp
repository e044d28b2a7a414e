/*
 * Checks an AES-256-GCM file format: a two-byte header, 00 and a chunk size exponent, followed by
 * chunks of 12-byte nonce, ciphertext and 16-byte tag. GcmContext is first held to published
 * vectors; chunks are then opened and sealed with direct EVP calls, so the format is confirmed by
 * a second implementation and not just by encryption and decryption agreeing with each other. The
 * additional data of a chunk carries its index and a last flag, which is why moved, dropped and
 * added chunks fail. Failures are expected to name the first chunk that does not open and to keep
 * the cause.
 */
#include "AESGCMHelper.h"
#include "CryptoTestSupport.h"
#include "EVPSupport.h"

#include <openssl/evp.h>

#include <optional>
#include <vector>

namespace palomet {
namespace {

using evp::GcmContext;
using test::expectCryptoError;
using test::hex;

// AES-256 test cases 13-16 of the original GCM paper (McGrew and Viega).
TEST(AESGCMHelper, GcmPaperVectors)
{
    const QByteArray k15 = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const QByteArray iv15 = hex("cafebabefacedbaddecaf888");
    const QByteArray p15 = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                               "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
    const QByteArray c15 = hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                               "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad");
    struct Case
    {
        int number;
        // Case 13 has no text at all, so the tag is all it checks; case 16 ends in a partial
        // block, 60 bytes being three blocks and 12 bytes, and brings in additional data.
        QByteArray key, iv, plaintext, aad, ciphertext, tag;
    } cases[] = {
        {13,
         QByteArray(32, '\0'),
         QByteArray(12, '\0'),
         {},
         {},
         {},
         hex("530f8afbc74536b9a963b4f1c4cb738b")},
        {14,
         QByteArray(32, '\0'),
         QByteArray(12, '\0'),
         QByteArray(16, '\0'),
         {},
         hex("cea7403d4d606b6e074ec5d3baf39d18"),
         hex("d0d1c8a799996bf0265b98b5d48ab919")},
        {15, k15, iv15, p15, {}, c15, hex("b094dac5d93471bdec1a502270e3cc6c")},
        {16, k15, iv15, p15.left(60), hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), c15.left(60),
         hex("76fc6ece0f4e1768cddf8853bb2d551b")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        QByteArray ciphertext(c.plaintext.size(), '\0');
        QByteArray tag(16, '\0');
        GcmContext(c.key.constData(), GcmContext::Direction::seal)
            .seal(c.iv.constData(), c.aad.constData(), static_cast<std::size_t>(c.aad.size()),
                  c.plaintext.constData(), static_cast<std::size_t>(c.plaintext.size()),
                  ciphertext.data(), tag.data());
        EXPECT_EQ(ciphertext, c.ciphertext);
        EXPECT_EQ(tag, c.tag);

        GcmContext opener(c.key.constData(), GcmContext::Direction::open);
        QByteArray plaintext(c.ciphertext.size(), '\0');
        EXPECT_TRUE(opener.open(c.iv.constData(), c.aad.constData(),
                                static_cast<std::size_t>(c.aad.size()), c.ciphertext.constData(),
                                static_cast<std::size_t>(c.ciphertext.size()), c.tag.constData(),
                                plaintext.data()));
        EXPECT_EQ(plaintext, c.plaintext);
        QByteArray badTag = c.tag;
        badTag[15] = static_cast<char>(badTag[15] ^ 1);
        // The same context opens again after a failure: each message sets its own nonce.
        EXPECT_FALSE(opener.open(c.iv.constData(), c.aad.constData(),
                                 static_cast<std::size_t>(c.aad.size()), c.ciphertext.constData(),
                                 static_cast<std::size_t>(c.ciphertext.size()), badTag.constData(),
                                 plaintext.data()));
        EXPECT_TRUE(opener.open(c.iv.constData(), c.aad.constData(),
                                static_cast<std::size_t>(c.aad.size()), c.ciphertext.constData(),
                                static_cast<std::size_t>(c.ciphertext.size()), c.tag.constData(),
                                plaintext.data()));
    }
}

// Opens one chunk with plain EVP calls, independent of the code under test.
std::optional<QByteArray> openChunkIndependently(const QByteArray &key, const QByteArray &chunk,
                                                 const QByteArray &aad)
{
    // A 12-byte nonce and a 16-byte tag are the least a chunk can hold; anything shorter would
    // make m negative.
    if (chunk.size() < 28)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const unsigned char *>(chunk.constData());
    const int m = static_cast<int>(chunk.size() - 28);
    QByteArray out(m + 16, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int length = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // GCM needs this order: key and nonce, additional data (a null output marks it as such),
    // ciphertext, expected tag. The tag is compared in the final call, so until then out holds
    // unverified bytes, and they are dropped when any step fails.
    bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()), bytes) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &length,
                          reinterpret_cast<const unsigned char *>(aad.constData()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx, o, &length, bytes + 12, m) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                            const_cast<unsigned char *>(bytes + 12 + m)) == 1 &&
        EVP_DecryptFinal_ex(ctx, o + m, &length) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    return out.left(m);
}

// Returns nonce, ciphertext and tag in one piece. The nonce must be 12 bytes, GCM's default in
// OpenSSL, because no other length is set.
QByteArray sealChunkIndependently(const QByteArray &key, const QByteArray &nonce,
                                  const QByteArray &plaintext, const QByteArray &aad)
{
    QByteArray out(plaintext.size() + 16, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int length = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                       reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(nonce.constData()));
    EVP_EncryptUpdate(ctx, nullptr, &length,
                      reinterpret_cast<const unsigned char *>(aad.constData()),
                      static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, o, &length,
                      reinterpret_cast<const unsigned char *>(plaintext.constData()),
                      static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(ctx, o + plaintext.size(), &length);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + plaintext.size());
    EVP_CIPHER_CTX_free(ctx);
    return nonce + out;
}

// Five bytes that tie a chunk to its place: the last flag, then the index in big-endian order. A
// last chunk at index 258 gives 01 00 00 01 02.
QByteArray aad(bool last, quint32 index)
{
    QByteArray a(5, '\0');
    a[0] = last ? '\x01' : '\x00';
    for (int i = 0; i < 4; ++i)
        a[1 + i] = static_cast<char>(index >> (24 - 8 * i));
    return a;
}

// Byte i is 31 * i + 7 modulo 256: 07, 26, 45 in hex, and so on, repeating after 256 bytes. A full
// chunk holds 32740 bytes of text, not a multiple of 256, so neighbouring chunks start at
// different points and a swap would show.
QByteArray pattern(qsizetype n)
{
    QByteArray data(n, '\0');
    for (qsizetype i = 0; i < n; ++i)
        data[i] = static_cast<char>(i * 31 + 7);
    return data;
}

class AESGCMHelperFormat : public ::testing::Test
{
protected:
    // Declared ahead of m_helper because members are initialised in declaration order and the
    // helper is built from it.
    const QByteArray m_key = QByteArray(32, '\x5a');
    const AESGCMHelper m_helper{m_key};

    // Splits a file into its encrypted chunks by the encryptor's chunk size.
    static std::vector<QByteArray> chunks(const QByteArray &file)
    {
        std::vector<QByteArray> out;
        // Starts behind the two-byte header. mid stops at the end of the file, so the last chunk
        // may be shorter, and a file with the header alone gives no chunks.
        for (qsizetype offset = 2; offset < file.size(); offset += 32768)
            out.push_back(file.mid(offset, 32768));
        return out;
    }
    static QByteArray join(const std::vector<QByteArray> &chunks)
    {
        QByteArray file = hex("000f");
        for (const auto &chunk : chunks)
            file += chunk;
        return file;
    }
};

TEST_F(AESGCMHelperFormat, SizesChunkingAndAdditionalData)
{
    struct Case
    {
        qsizetype plaintext;
        // Sizes as stored, each 28 bytes more than its plaintext, so a full chunk carries 32740.
        // For 100000 bytes that leaves 1780 after three full chunks, stored as 1808.
        std::vector<qsizetype> chunkSizes;
    } cases[] = {
        {0, {}},
        {1, {29}},
        {32740, {32768}},
        {32741, {32768, 29}},
        {100000, {32768, 32768, 32768, 1808}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plaintext);
        const QByteArray plaintext = pattern(c.plaintext);
        const QByteArray file = m_helper.encryptData(plaintext);
        qsizetype expected = 2;
        for (qsizetype s : c.chunkSizes)
            expected += s;
        ASSERT_EQ(file.size(), expected);
        EXPECT_EQ(file.left(2), hex("000f"));
        const auto parts = chunks(file);
        ASSERT_EQ(parts.size(), c.chunkSizes.size());
        QByteArray reassembled;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].size(), c.chunkSizes[i]);
            const bool last = i + 1 == parts.size();
            const auto opened =
                openChunkIndependently(m_key, parts[i], aad(last, static_cast<quint32>(i)));
            ASSERT_TRUE(opened.has_value()) << "chunk " << i;
            // The other last flag does not open it: the flag is bound, not decorative.
            EXPECT_FALSE(
                openChunkIndependently(m_key, parts[i], aad(!last, static_cast<quint32>(i))));
            reassembled += *opened;
        }
        EXPECT_EQ(reassembled, plaintext);
        EXPECT_EQ(m_helper.decryptData(file), plaintext);
    }
}

TEST_F(AESGCMHelperFormat, DecryptsAFileBuiltElsewhere)
{
    // One full chunk and 100 bytes more. The first piece must be exactly 32740 bytes, since the
    // reader cuts the body every 32768.
    const QByteArray plaintext = pattern(32740 + 100);
    const QByteArray file =
        hex("000f") +
        sealChunkIndependently(m_key, QByteArray(12, '\x01'), plaintext.left(32740),
                               aad(false, 0)) +
        sealChunkIndependently(m_key, QByteArray(12, '\x02'), plaintext.mid(32740), aad(true, 1));
    EXPECT_EQ(m_helper.decryptData(file), plaintext);
    EXPECT_EQ(AESGCMHelper::decrypt(file, m_key), plaintext);
}

TEST_F(AESGCMHelperFormat, FreshNoncesEachTime)
{
    const QByteArray plaintext = pattern(1000);
    const QByteArray a = AESGCMHelper::encrypt(plaintext, m_key);
    const QByteArray b = AESGCMHelper::encrypt(plaintext, m_key);
    // The first chunk's nonce sits right behind the header. A nonce must not repeat under one key,
    // even for the same plaintext.
    EXPECT_NE(a.mid(2, 12), b.mid(2, 12));
    EXPECT_NE(a, b);
    EXPECT_EQ(m_helper.decryptData(a), plaintext);
    EXPECT_EQ(m_helper.decryptData(b), plaintext);
}

// Expects decryption to fail at the zero-based chunk index. With underlying given, the cause must
// be a CryptoError of that kind, such as a chunk too short; without it, the cause must be a
// PlatformCryptoError, as when the tag does not match.
void expectChunkFailure(const AESGCMHelper &helper, const QByteArray &file, std::int64_t index,
                        std::optional<CryptoError::Kind> underlying = std::nullopt)
{
    const auto error = expectCryptoError([&] { helper.decryptData(file); });
    ASSERT_EQ(error.kind(), CryptoError::Kind::chunkDecryptionFailed) << error.what();
    EXPECT_EQ(error.index(), index) << error.what();
    if (underlying) {
        ASSERT_NE(error.underlyingCryptoError(), nullptr) << error.what();
        EXPECT_EQ(error.underlyingCryptoError()->kind(), *underlying);
    } else {
        // An exception_ptr does not show its type, so it is rethrown to be checked.
        EXPECT_THROW(std::rethrow_exception(error.underlying()), PlatformCryptoError);
    }
}

TEST_F(AESGCMHelperFormat, EveryFlippedBitOfAChunkIsRejected)
{
    const QByteArray file = m_helper.encryptData(pattern(40));
    // Starts at 2 because header bits follow other rules: flipping 0x10 in the exponent turns 15
    // into 31, which still covers the whole body and decrypts.
    for (qsizetype byte = 2; byte < file.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray tampered = file;
            tampered[byte] = static_cast<char>(tampered[byte] ^ (1 << bit));
            SCOPED_TRACE(testing::Message() << "byte " << byte << " bit " << bit);
            expectChunkFailure(m_helper, tampered, 0);
        }
    }
}

TEST_F(AESGCMHelperFormat, FlippedBitsInLaterChunksNameThatChunk)
{
    const QByteArray file = m_helper.encryptData(pattern(2 * 32740 + 500));
    for (int chunk = 0; chunk < 3; ++chunk) {
        const qsizetype start = 2 + chunk * 32768;
        // The third chunk holds 500 bytes of text and is 528 long: offset 511 (length - 17) is its
        // last ciphertext byte and 512 the first of the tag.
        const qsizetype length = chunk < 2 ? 32768 : file.size() - start;
        // nonce, first and last ciphertext byte, tag
        for (qsizetype offset :
             {qsizetype(0), qsizetype(11), qsizetype(12), length - 17, length - 16, length - 1}) {
            QByteArray tampered = file;
            tampered[start + offset] = static_cast<char>(tampered[start + offset] ^ 0x80);
            SCOPED_TRACE(testing::Message() << "chunk " << chunk << " offset " << offset);
            expectChunkFailure(m_helper, tampered, chunk);
        }
    }
}

TEST_F(AESGCMHelperFormat, ReorderedDroppedOrAddedChunksAreRejected)
{
    const QByteArray file = m_helper.encryptData(pattern(3 * 32740 + 10));
    const auto parts = chunks(file);
    ASSERT_EQ(parts.size(), 4u);
    // The same text under the same key, but with nonces of its own. other[2] is sealed for index
    // 2, so it cannot open at index 3.
    const auto other = chunks(m_helper.encryptData(pattern(3 * 32740 + 10)));

    struct Case
    {
        const char *name;
        std::vector<QByteArray> chunks;
        // The first place where a chunk's sealed index or last flag differs from the place where
        // it is read. Without the last chunk, index 2 was sealed as not last but is now read as
        // last. A doubled last chunk is read as one piece of 76 bytes, twice 38, whose tag cannot
        // match.
        std::int64_t failingIndex;
    } cases[] = {
        {"swap first two", {parts[1], parts[0], parts[2], parts[3]}, 0},
        {"swap middle two", {parts[0], parts[2], parts[1], parts[3]}, 1},
        {"drop last", {parts[0], parts[1], parts[2]}, 2},
        {"drop first", {parts[1], parts[2], parts[3]}, 0},
        {"drop middle", {parts[0], parts[2], parts[3]}, 1},
        {"append a copy of the last", {parts[0], parts[1], parts[2], parts[3], parts[3]}, 3},
        {"append a chunk of another file", {parts[0], parts[1], parts[2], other[2], parts[3]}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectChunkFailure(m_helper, join(c.chunks), c.failingIndex);
    }
    // Cut inside the last chunk, and inside a middle chunk.
    expectChunkFailure(m_helper, file.left(file.size() - 1), 3);
    expectChunkFailure(m_helper, file.left(2 + 32768 + 100), 1);
}

TEST_F(AESGCMHelperFormat, WrongKeyFailsOnTheFirstChunk)
{
    const QByteArray file = m_helper.encryptData(pattern(50000));
    expectChunkFailure(AESGCMHelper(QByteArray(32, '\x5b')), file, 0);
}

TEST_F(AESGCMHelperFormat, HeaderHandling)
{
    // The header alone is the encryption of an empty file, whatever its exponent.
    EXPECT_EQ(m_helper.encryptData({}), hex("000f"));
    EXPECT_TRUE(m_helper.decryptData(hex("000f")).isEmpty());
    EXPECT_TRUE(m_helper.decryptData(hex("00ff")).isEmpty());

    // Shorter than the header: a failure, not the input handed back as plaintext.
    for (const QByteArray &input : {QByteArray(), hex("00"), hex("41")}) {
        EXPECT_EQ(expectCryptoError([&] { m_helper.decryptData(input); }).kind(),
                  CryptoError::Kind::inputTooShort);
    }
    // The first header byte has to be 00. The second input also carries a body long enough for a
    // chunk, so a chunk error here would mean the header was not checked first.
    for (const QByteArray &input : {hex("010f"), hex("ff0f") + QByteArray(40, '\0')}) {
        EXPECT_EQ(expectCryptoError([&] { m_helper.decryptData(input); }).kind(),
                  CryptoError::Kind::invalidHeader);
    }
}

TEST_F(AESGCMHelperFormat, ChunkSizeExponentFromTheHeader)
{
    const QByteArray file = m_helper.encryptData(pattern(1000)); // one chunk of 1028 bytes
    auto withExponent = [&file](unsigned char exponent) {
        QByteArray f = file;
        f[1] = static_cast<char>(exponent);
        return f;
    };
    // Chunks of 16 bytes or fewer, and exponents of 64 and above (chunk size 0), cannot hold
    // a nonce and tag: the first chunk fails as too short, and nothing loops or shifts out of
    // range.
    for (unsigned char exponent : {0, 1, 4, 64, 65, 127, 128, 255}) {
        SCOPED_TRACE(int(exponent));
        expectChunkFailure(m_helper, withExponent(exponent), 0, CryptoError::Kind::inputTooShort);
    }
    // Any chunk size that covers the whole body reads the same single chunk, up to 2^63.
    for (unsigned char exponent : {11, 15, 31, 32, 62, 63}) {
        SCOPED_TRACE(int(exponent));
        EXPECT_EQ(m_helper.decryptData(withExponent(exponent)), pattern(1000));
    }
    // A chunk size that cuts the chunk apart fails on its first segment.
    expectChunkFailure(m_helper, withExponent(10), 0);
    expectChunkFailure(m_helper, withExponent(5), 0);
}

TEST_F(AESGCMHelperFormat, KeyLength)
{
    // 16 is a valid AES key length, but the format is AES-256 and takes 32 bytes.
    for (qsizetype length : {0, 16, 31, 33}) {
        EXPECT_EQ(expectCryptoError([&] { AESGCMHelper(QByteArray(length, 'k')); }).kind(),
                  CryptoError::Kind::invalidKeyLength);
        EXPECT_EQ(
            expectCryptoError([&] { AESGCMHelper::encrypt("x", QByteArray(length, 'k')); }).kind(),
            CryptoError::Kind::invalidKeyLength);
        // A file with the header alone has no chunk to open, so the key length must be checked on
        // its own, or a bad key would return an empty result.
        EXPECT_EQ(expectCryptoError([&] {
                      AESGCMHelper::decrypt(hex("000f"), QByteArray(length, 'k'));
                  }).kind(),
                  CryptoError::Kind::invalidKeyLength);
    }
}

} // namespace
} // namespace palomet
