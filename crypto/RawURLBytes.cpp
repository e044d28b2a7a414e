/*
 * Converts between bytes and base64url text through the base64 helpers, turning a failed decode
 * into an exception that is given the coding path.
 */
#include "RawURLBytes.h"

#include "Base64.h"
#include "DataCorruptedError.h"

namespace palomet {

std::string RawURLBytes::toBase64URL() const
{
    return base64::encodeURL(m_data).toStdString();
}

RawURLBytes RawURLBytes::fromBase64URL(std::string_view text, const std::string &codingPath)
{
    auto decoded = base64::decodeURL(text);
    if (!decoded)
        throw DataCorruptedError("Invalid base64url string", codingPath);
    return RawURLBytes(std::move(*decoded));
}

} // namespace palomet
