#pragma once

#include <stdexcept>
#include <string>

namespace palomet::schema {

// Binary input (or outside text) that cannot become a message value. The text names the
// message type or field only, never any of the input.
class DecodeError : public std::runtime_error
{
public:
    enum class Kind {
        // The bytes break the wire format: truncation, a length past the end of the input
        // or of the enclosing message, an over-long varint, a bad wire type, or a string
        // field whose bytes are not UTF-8 (protobuf's parser does not tell these apart).
        MalformedInput,
        // Text meant for a string field is not valid UTF-8 (checked before it gets there).
        InvalidUtf8,
    };

    DecodeError(Kind kind, std::string typeName, const std::string &text);

    Kind kind() const noexcept { return m_kind; }
    // Full schema name of the message type concerned; empty when no message is involved.
    const std::string &typeName() const noexcept { return m_typeName; }

    static DecodeError malformed(const std::string &typeName);
    static DecodeError invalidUtf8(const std::string &typeName, const std::string &fieldPath);
    static DecodeError invalidUtf8Text();

private:
    Kind m_kind;
    std::string m_typeName;
};

} // namespace palomet::schema
