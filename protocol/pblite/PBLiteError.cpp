/*
 * Builds the codec's exceptions, one factory per kind, all going through the private constructor.
 * The description is made of fixed text plus, for the expected* kinds, the JSON type name, as in
 * "Expected string, got number"; the value itself goes only into value().
 */
#include "PBLiteError.h"

namespace palomet {

// m_value is always given an object here, which is what lets value() dereference it without a
// check.
PBLiteError::PBLiteError(Kind kind, const std::string &description, nlohmann::json value)
    : std::runtime_error(description), m_kind(kind),
      m_value(std::make_shared<const nlohmann::json>(std::move(value)))
{}

PBLiteError PBLiteError::expectedJSONArray(const nlohmann::json &value)
{
    // The value is copied into the error, so it stays readable after the parsed document has been
    // destroyed during unwinding.
    return PBLiteError(Kind::expectedJSONArray,
                       std::string("Expected JSON array, got ") + value.type_name(), value);
}

PBLiteError PBLiteError::expectedString(const nlohmann::json &value)
{
    return PBLiteError(Kind::expectedString,
                       std::string("Expected string, got ") + value.type_name(), value);
}

PBLiteError PBLiteError::expectedArray(const nlohmann::json &value)
{
    return PBLiteError(Kind::expectedArray, std::string("Expected array, got ") + value.type_name(),
                       value);
}

PBLiteError PBLiteError::invalidBase64(std::string text)
{
    return PBLiteError(Kind::invalidBase64, "Invalid base64", nlohmann::json(std::move(text)));
}

PBLiteError PBLiteError::invalidUTF8()
{
    // The nullptr becomes a JSON null, not a null pointer, so value() is valid for these kinds as
    // well.
    return PBLiteError(Kind::invalidUTF8, "Invalid UTF-8", nullptr);
}

PBLiteError PBLiteError::decodingFailure()
{
    return PBLiteError(Kind::decodingFailure, "JSON decoding failed", nullptr);
}

PBLiteError PBLiteError::conflictingOneof()
{
    return PBLiteError(Kind::conflictingOneof, "More than one member of a oneof is set", nullptr);
}

PBLiteError PBLiteError::binaryDecodingFailure()
{
    return PBLiteError(Kind::binaryDecodingFailure, "Binary decoding failed", nullptr);
}

PBLiteError PBLiteError::binaryEncodingFailure()
{
    return PBLiteError(Kind::binaryEncodingFailure, "Binary encoding failed", nullptr);
}

PBLiteError PBLiteError::invalidJSON()
{
    return PBLiteError(Kind::invalidJSON, "Invalid JSON", nullptr);
}

} // namespace palomet
