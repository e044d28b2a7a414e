#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace palomet {

// A failure reported by the crypto library itself rather than by the helpers' own checks:
// a key that is not a valid P-256 key, a GCM tag that does not authenticate, or an OpenSSL call
// that refused to work. The helpers pass it on unchanged.
class PlatformCryptoError : public std::runtime_error
{
public:
    enum class Kind {
        authenticationFailure,
        invalidKey,
        underlyingFailure,
    };

    static PlatformCryptoError authenticationFailure();
    static PlatformCryptoError invalidKey();
    // status: the reason code of the library's error queue, -1 when it held none.
    static PlatformCryptoError underlyingFailure(std::int32_t status);

    Kind kind() const noexcept { return m_kind; }
    std::int32_t status() const noexcept { return m_status; }

private:
    PlatformCryptoError(Kind kind, const std::string &description, std::int32_t status = 0);

    Kind m_kind;
    std::int32_t m_status;
};

} // namespace palomet
