#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace palomet {

// The error of the crypto helpers: one kind per failure, each with its fixed user-facing text.
class CryptoError : public std::runtime_error
{
public:
    enum class Kind {
        encryptionFailed,
        decryptionFailed,
        chunkDecryptionFailed,
        inputTooShort,
        hmacMismatch,
        randomGenerationFailed,
        invalidKeyLength,
        invalidHeader,
    };

    static CryptoError encryptionFailed(std::int32_t status);
    static CryptoError decryptionFailed(std::int32_t status);
    // index is 0-based; the description names the chunk 1-based and appends the underlying
    // error's own description.
    static CryptoError chunkDecryptionFailed(std::int64_t index, std::exception_ptr underlying);
    static CryptoError inputTooShort();
    static CryptoError hmacMismatch();
    static CryptoError randomGenerationFailed();
    static CryptoError invalidKeyLength();
    static CryptoError invalidHeader();

    Kind kind() const noexcept { return m_kind; }
    // Status code of encryptionFailed / decryptionFailed, 0 otherwise.
    std::int32_t status() const noexcept { return m_status; }
    // 0-based chunk number of chunkDecryptionFailed, 0 otherwise.
    std::int64_t index() const noexcept { return m_index; }
    // The error a chunk raised (chunkDecryptionFailed only), null otherwise.
    std::exception_ptr underlying() const noexcept { return m_underlying; }
    // The underlying error when it is itself a CryptoError; null otherwise.
    const CryptoError *underlyingCryptoError() const noexcept;

private:
    CryptoError(Kind kind, const std::string &description, std::int32_t status = 0,
                std::int64_t index = 0, std::exception_ptr underlying = nullptr);

    Kind m_kind;
    std::int32_t m_status;
    std::int64_t m_index;
    std::exception_ptr m_underlying;
};

} // namespace palomet
