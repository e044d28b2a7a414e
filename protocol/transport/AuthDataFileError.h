#pragma once

#include <stdexcept>
#include <string>

namespace palomet {

// A failure of reading or writing "auth_data.json". The description names the member concerned
// (its coding path) and never any of the file's values.
class AuthDataFileError : public std::runtime_error
{
public:
    enum class Kind {
        // The file system refused: creating the directory, reading, writing, replacing or
        // removing the file.
        fileSystem,
        // The text is not JSON, or a value is unreadable (not base64, not a UUID or date, a
        // number out of range).
        dataCorrupted,
        // A required member is missing.
        keyNotFound,
        // A required member is null.
        valueNotFound,
        // A member holds a value of the wrong JSON type.
        typeMismatch,
        // A value could not be written as JSON.
        encodingFailed,
    };

    AuthDataFileError(Kind kind, std::string codingPath, const std::string &description);

    static AuthDataFileError fileSystem(const std::string &description);
    static AuthDataFileError notJSON();
    static AuthDataFileError dataCorrupted(const std::string &codingPath);
    static AuthDataFileError keyNotFound(const std::string &codingPath);
    static AuthDataFileError valueNotFound(const std::string &codingPath);
    static AuthDataFileError typeMismatch(const std::string &codingPath, const char *expected);
    static AuthDataFileError encodingFailed(const std::string &codingPath);

    Kind kind() const noexcept { return m_kind; }
    // Dotted path of the member concerned ("cookies", "requestCrypto.aes_key"); empty for the
    // whole file.
    const std::string &codingPath() const noexcept { return m_codingPath; }

private:
    Kind m_kind;
    std::string m_codingPath;
};

} // namespace palomet
