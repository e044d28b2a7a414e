/*
 * Builds the exceptions that report trouble with the credentials file. Each factory fixes the Kind
 * and composes the sentence that what() will return, while the coding path is also stored apart
 * from the text, so a caller can branch on the kind and member without parsing the message. The
 * factories return the exception by value, and nothing is thrown until the caller does so.
 */
#include "AuthDataFileError.h"

namespace palomet {

AuthDataFileError::AuthDataFileError(Kind kind, std::string codingPath,
                                     const std::string &description)
    : std::runtime_error(description), m_kind(kind), m_codingPath(std::move(codingPath))
{}

// The caller's text becomes the message unchanged, so it should already name the operation and the
// file; the coding path stays empty because no JSON member is concerned.
AuthDataFileError AuthDataFileError::fileSystem(const std::string &description)
{
    return AuthDataFileError(Kind::fileSystem, {}, description);
}

AuthDataFileError AuthDataFileError::notJSON()
{
    return AuthDataFileError(Kind::dataCorrupted, {},
                             "The data couldn't be read because it isn't valid JSON.");
}

AuthDataFileError AuthDataFileError::dataCorrupted(const std::string &codingPath)
{
    return AuthDataFileError(Kind::dataCorrupted, codingPath,
                             "The value of \"" + codingPath + "\" is not in the correct format.");
}

AuthDataFileError AuthDataFileError::keyNotFound(const std::string &codingPath)
{
    return AuthDataFileError(Kind::keyNotFound, codingPath,
                             "No value associated with key \"" + codingPath + "\".");
}

AuthDataFileError AuthDataFileError::valueNotFound(const std::string &codingPath)
{
    return AuthDataFileError(Kind::valueNotFound, codingPath,
                             "Expected a value for key \"" + codingPath + "\" but found null.");
}

// `expected` carries its own article: typeMismatch("cookies", "an object") gives: Expected an
// object for key "cookies" but found another type.
AuthDataFileError AuthDataFileError::typeMismatch(const std::string &codingPath,
                                                  const char *expected)
{
    return AuthDataFileError(Kind::typeMismatch, codingPath,
                             "Expected " + std::string(expected) + " for key \"" + codingPath +
                                 "\" but found another type.");
}

AuthDataFileError AuthDataFileError::encodingFailed(const std::string &codingPath)
{
    return AuthDataFileError(Kind::encodingFailed, codingPath,
                             "The value of \"" + codingPath + "\" cannot be written as JSON.");
}

} // namespace palomet
