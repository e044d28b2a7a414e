/*
 * Builds the crypto exceptions through named factories, so that each kind has one fixed message
 * form. A chunk failure also carries the exception that caused it: its text is folded into the
 * message, and the object itself stays reachable through underlyingCryptoError.
 */
#include "CryptoError.h"

#include <string>
#include <utility>

namespace palomet {

namespace {
// An exception_ptr cannot be inspected directly, so the exception is rethrown and caught here to
// read its text. A null pointer gives an empty string.
std::string describe(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}
} // namespace

CryptoError::CryptoError(Kind kind, const std::string &description, std::int32_t status,
                         std::int64_t index, std::exception_ptr underlying)
    : std::runtime_error(description), m_kind(kind), m_status(status), m_index(index),
      m_underlying(std::move(underlying))
{}

CryptoError CryptoError::encryptionFailed(std::int32_t status)
{
    return {Kind::encryptionFailed, "Encryption failed with status " + std::to_string(status),
            status};
}

CryptoError CryptoError::decryptionFailed(std::int32_t status)
{
    return {Kind::decryptionFailed, "Decryption failed with status " + std::to_string(status),
            status};
}

CryptoError CryptoError::chunkDecryptionFailed(std::int64_t index, std::exception_ptr underlying)
{
    // The braces matter: they evaluate their items from left to right, so describe reads
    // underlying before the move empties it. The stored index counts from 0 but the text from 1,
    // so index 0 reads "chunk #1".
    return {Kind::chunkDecryptionFailed,
            "Failed to decrypt chunk #" + std::to_string(index + 1) + ": " + describe(underlying),
            0, index, std::move(underlying)};
}

CryptoError CryptoError::inputTooShort()
{
    return {Kind::inputTooShort, "Input data is too short"};
}

CryptoError CryptoError::hmacMismatch()
{
    return {Kind::hmacMismatch, "HMAC verification failed"};
}

CryptoError CryptoError::randomGenerationFailed()
{
    return {Kind::randomGenerationFailed, "Failed to generate random bytes"};
}

CryptoError CryptoError::invalidKeyLength()
{
    return {Kind::invalidKeyLength, "Invalid key length"};
}

CryptoError CryptoError::invalidHeader()
{
    return {Kind::invalidHeader, "Invalid encrypted data header"};
}

// Returns null both without a cause and for a cause of another type. The pointer is borrowed: do
// not use it after this error and its copies are gone.
const CryptoError *CryptoError::underlyingCryptoError() const noexcept
{
    if (!m_underlying)
        return nullptr;
    // The exception object lives as long as m_underlying refers to it.
    try {
        std::rethrow_exception(m_underlying);
    } catch (const CryptoError &e) {
        return &e;
    } catch (...) {
        return nullptr;
    }
}

} // namespace palomet
