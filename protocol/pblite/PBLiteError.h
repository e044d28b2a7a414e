#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace palomet {

/// A failure of the PBLite (JSON-array) codec; kind() tells callers what went wrong.
///
/// The offending JSON value (or, for invalidBase64, the text) travels with the error for the
/// caller's own inspection; it may hold message content, so what() never includes it: the
/// description names only the value's JSON type.
class PBLiteError : public std::runtime_error
{
public:
    enum class Kind {
        expectedJSONArray,
        expectedString,
        expectedArray,
        invalidBase64,
        invalidUTF8,
        // The protobuf runtime's own JSON-decoding failures: a value that cannot be read into
        // its field, and a second member of one oneof.
        decodingFailure,
        conflictingOneof,
        // A field carried as base64 of its binary form that does not parse, or (encoding) a
        // message that cannot be serialized.
        binaryDecodingFailure,
        binaryEncodingFailure,
        // The JSON text itself is malformed (or nests deeper than the reader allows).
        invalidJSON,
    };

    static PBLiteError expectedJSONArray(const nlohmann::json &value);
    static PBLiteError expectedString(const nlohmann::json &value);
    static PBLiteError expectedArray(const nlohmann::json &value);
    static PBLiteError invalidBase64(std::string text);
    static PBLiteError invalidUTF8();
    static PBLiteError decodingFailure();
    static PBLiteError conflictingOneof();
    static PBLiteError binaryDecodingFailure();
    static PBLiteError binaryEncodingFailure();
    static PBLiteError invalidJSON();

    Kind kind() const noexcept { return m_kind; }
    /// The offending value for the expected* kinds, the undecodable text (as a JSON string) for
    /// invalidBase64, null otherwise.
    const nlohmann::json &value() const noexcept { return *m_value; }

private:
    PBLiteError(Kind kind, const std::string &description, nlohmann::json value);

    Kind m_kind;
    // Shared so that copying the exception (as throwing may do) never copies the value.
    std::shared_ptr<const nlohmann::json> m_value;
};

} // namespace palomet
