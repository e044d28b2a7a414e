#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace palomet {

// Decoding a JSON form met a value of the right JSON type whose content is unusable (for
// instance a byte string that is not base64). It is one of nlohmann's exceptions, so a caller
// that decodes a whole document catches every decoding failure as nlohmann::json::exception;
// what() is exactly the description, without nlohmann's "[json.exception...]" prefix.
class DataCorruptedError : public nlohmann::json::exception
{
public:
    DataCorruptedError(const std::string &description, std::string codingPath)
        : nlohmann::json::exception(0, description.c_str()), m_codingPath(std::move(codingPath))
    {}

    // The member key whose value was refused, e.g. "d" or "aes_key".
    const std::string &codingPath() const noexcept { return m_codingPath; }

private:
    std::string m_codingPath;
};

} // namespace palomet
