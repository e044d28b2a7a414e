/*
 * Builds the media failures, pairing a kind that callers can branch on with a readable text for
 * what(). The constructor is private, so other code goes through the named factories, which keep
 * kind and text matched. Only the two factories for failed transfers pass a status; the rest leave
 * it at 0.
 */
#include "MediaError.h"

namespace palomet {

MediaError::MediaError(Kind kind, const std::string &description, int statusCode)
    : std::runtime_error(description), m_kind(kind), m_statusCode(statusCode)
{}

MediaError MediaError::uploadFailed(int statusCode)
{
    // Status 503 gives "Upload failed with status code 503", and statusCode() returns 503.
    return MediaError(Kind::uploadFailed,
                      "Upload failed with status code " + std::to_string(statusCode), statusCode);
}

MediaError MediaError::downloadFailed(int statusCode)
{
    return MediaError(Kind::downloadFailed,
                      "Download failed with status code " + std::to_string(statusCode), statusCode);
}

MediaError MediaError::invalidResponse()
{
    return MediaError(Kind::invalidResponse, "Invalid response from server");
}

MediaError MediaError::missingUploadURL()
{
    return MediaError(Kind::missingUploadURL, "Missing upload URL in response");
}

MediaError MediaError::invalidUploadURL()
{
    return MediaError(Kind::invalidUploadURL, "Invalid upload URL");
}

MediaError MediaError::encryptionFailed()
{
    return MediaError(Kind::encryptionFailed, "Failed to encrypt media");
}

MediaError MediaError::decryptionFailed()
{
    return MediaError(Kind::decryptionFailed, "Failed to decrypt media");
}

MediaError MediaError::invalidMimeType()
{
    return MediaError(Kind::invalidMimeType, "Invalid MIME type");
}

} // namespace palomet
