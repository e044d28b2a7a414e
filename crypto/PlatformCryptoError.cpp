/*
 * Builds the library's failures through one factory per kind, which fixes the kind and the
 * message. Only underlyingFailure passes a status; the others keep the default 0.
 */
#include "PlatformCryptoError.h"

#include <string>

namespace palomet {

PlatformCryptoError::PlatformCryptoError(Kind kind, const std::string &description,
                                         std::int32_t status)
    : std::runtime_error(description), m_kind(kind), m_status(status)
{}

PlatformCryptoError PlatformCryptoError::authenticationFailure()
{
    return {Kind::authenticationFailure, "The data could not be authenticated"};
}

PlatformCryptoError PlatformCryptoError::invalidKey()
{
    return {Kind::invalidKey, "The key is not a valid P-256 key"};
}

PlatformCryptoError PlatformCryptoError::underlyingFailure(std::int32_t status)
{
    // Status -1 reads "The crypto library failed with status -1".
    return {Kind::underlyingFailure,
            "The crypto library failed with status " + std::to_string(status), status};
}

} // namespace palomet
