/*
 * Pins what callers see of a CryptoError: its kind, fixed message, status and, for a failed chunk,
 * the index and the cause. The random key generators are checked here as well, for length and for
 * differing between calls.
 */
#include "CryptoTestSupport.h"
#include "SecureRandom.h"

#include <string>

namespace palomet {
namespace {

TEST(CryptoError, DescriptionsAreTheFixedTexts)
{
    struct Case
    {
        CryptoError error;
        CryptoError::Kind kind;
        std::string text;
    } cases[] = {
        {CryptoError::encryptionFailed(-4301), CryptoError::Kind::encryptionFailed,
         "Encryption failed with status -4301"},
        {CryptoError::decryptionFailed(7), CryptoError::Kind::decryptionFailed,
         "Decryption failed with status 7"},
        {CryptoError::inputTooShort(), CryptoError::Kind::inputTooShort, "Input data is too short"},
        {CryptoError::hmacMismatch(), CryptoError::Kind::hmacMismatch, "HMAC verification failed"},
        {CryptoError::randomGenerationFailed(), CryptoError::Kind::randomGenerationFailed,
         "Failed to generate random bytes"},
        {CryptoError::invalidKeyLength(), CryptoError::Kind::invalidKeyLength,
         "Invalid key length"},
        {CryptoError::invalidHeader(), CryptoError::Kind::invalidHeader,
         "Invalid encrypted data header"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.what(), c.text);
    }
    // The status stays readable as a number, besides being part of the text.
    EXPECT_EQ(CryptoError::encryptionFailed(-4301).status(), -4301);
}

// The index is stored zero-based and written one-based, so index 0 reads as chunk #1 and index 2
// as #3. The message ends with the text of the wrapped exception.
TEST(CryptoError, ChunkFailureNamesTheChunkOneBasedAndKeepsTheCause)
{
    const auto first = CryptoError::chunkDecryptionFailed(
        0, std::make_exception_ptr(CryptoError::inputTooShort()));
    EXPECT_STREQ(first.what(), "Failed to decrypt chunk #1: Input data is too short");
    EXPECT_EQ(first.index(), 0);
    ASSERT_NE(first.underlyingCryptoError(), nullptr);
    EXPECT_EQ(first.underlyingCryptoError()->kind(), CryptoError::Kind::inputTooShort);

    const auto third = CryptoError::chunkDecryptionFailed(
        2, std::make_exception_ptr(PlatformCryptoError::authenticationFailure()));
    EXPECT_EQ(third.what(), std::string("Failed to decrypt chunk #3: ") +
                                PlatformCryptoError::authenticationFailure().what());
    // Null because the cause is not a CryptoError; callers have to test for that and can still
    // rethrow the cause from underlying().
    EXPECT_EQ(third.underlyingCryptoError(), nullptr);
    EXPECT_THROW(std::rethrow_exception(third.underlying()), PlatformCryptoError);
}

TEST(SecureRandom, GenerateKeyLengthsAndFreshness)
{
    EXPECT_TRUE(generateKey(0).isEmpty());
    const QByteArray a = generateKey(32);
    const QByteArray b = generateKey(32);
    EXPECT_EQ(a.size(), 32);
    // Two random 32-byte keys are equal with a chance of 1 in 2^256, so equality would mean the
    // generator repeats itself.
    EXPECT_NE(a, b);
    EXPECT_EQ(generateAESKey().size(), 32);
    EXPECT_NE(generateAESKey(), generateAESKey());
}

} // namespace
} // namespace palomet
