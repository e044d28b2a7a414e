#pragma once

#include <stdexcept>
#include <string>

namespace palomet {

// Failures of media transfer that are the media store's or the reply's fault. Cipher failures
// are not mapped here: they reach the caller as the cipher's own CryptoError.
class MediaError : public std::runtime_error
{
public:
    enum class Kind {
        uploadFailed,
        downloadFailed,
        invalidResponse,
        missingUploadURL,
        invalidUploadURL,
        encryptionFailed,
        decryptionFailed,
        invalidMimeType,
    };

    // "Upload failed with status code " and the status.
    static MediaError uploadFailed(int statusCode);
    // "Download failed with status code " and the status.
    static MediaError downloadFailed(int statusCode);
    // "Invalid response from server".
    static MediaError invalidResponse();
    // "Missing upload URL in response".
    static MediaError missingUploadURL();
    // "Invalid upload URL".
    static MediaError invalidUploadURL();
    // "Failed to encrypt media".
    static MediaError encryptionFailed();
    // "Failed to decrypt media".
    static MediaError decryptionFailed();
    // "Invalid MIME type": not of the form type/subtype (HTTP tokens), so it cannot travel in
    // a header.
    static MediaError invalidMimeType();

    Kind kind() const noexcept { return m_kind; }
    // The HTTP status of uploadFailed and downloadFailed, 0 otherwise.
    int statusCode() const noexcept { return m_statusCode; }

private:
    MediaError(Kind kind, const std::string &description, int statusCode = 0);

    Kind m_kind;
    int m_statusCode;
};

} // namespace palomet
