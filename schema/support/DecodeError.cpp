/*
 * Builds decode exceptions through factories that fix the kind and wording together, leaving
 * callers to supply names only.
 */
#include "support/DecodeError.h"

#include <utility>

namespace palomet::schema {

DecodeError::DecodeError(Kind kind, std::string typeName, const std::string &text)
    : std::runtime_error(text), m_kind(kind), m_typeName(std::move(typeName))
{}

DecodeError DecodeError::malformed(const std::string &typeName)
{
    return DecodeError(Kind::MalformedInput, typeName,
                       "Could not decode " + typeName + ": malformed binary input");
}

DecodeError DecodeError::invalidUtf8(const std::string &typeName, const std::string &fieldPath)
{
    // A path from firstInvalidUtf8Field already starts with the type name, so the text does not
    // repeat it.
    return DecodeError(Kind::InvalidUtf8, typeName, "Invalid UTF-8 in string field " + fieldPath);
}

DecodeError DecodeError::invalidUtf8Text()
{
    return DecodeError(Kind::InvalidUtf8, std::string(), "Invalid UTF-8");
}

} // namespace palomet::schema
