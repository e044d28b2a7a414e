#pragma once

#include <string_view>

#include "PBLiteFieldTable.h"

namespace palomet::PBLite {

class PBLiteJSONWriter;

/// The quick way from a message to PBLite text for types without an encoder of their own (types
/// built at run time; see PBLiteTypedEncoders.h): reads the message's binary form, which the
/// generated serializer writes with the set fields in ascending number order, each list's
/// elements together, and the unknown fields last, and writes the PBLite array from it.
///
/// It gives up (false) where PBLiteEncodingVisitor must decide: a map field, text that is not
/// UTF-8. Unknown fields are recognised as what follows the last field that continues the
/// ascending order of known fields with their proper wire types; for proto3 types (the only
/// ones it is used for) a parsed message never keeps a known field among its unknown ones.
class PBLiteFastEncoder
{
public:
    /// Writes the PBLite text of the message whose binary form is `wire`, which must be
    /// followed by PBLiteJSONWriter::readSlack readable bytes; returns the end of the text.
    static char *encode(std::string_view wire, const detail::MessageTable &messageType,
                        detail::TableCache &tables, PBLiteJSONWriter &json);

private:
    PBLiteFastEncoder(detail::TableCache &tables, PBLiteJSONWriter &json);

    char *message(const char *in, const char *end, const detail::MessageTable &type, char *p);
    // Part of every string and nested message's step: kept inside the walk's own loop.
    [[gnu::always_inline]] inline char *delimited(const detail::FieldInfo &field,
                                                  std::string_view bytes, char *p);

    detail::TableCache &m_tables;
    PBLiteJSONWriter &m_json;
};

} // namespace palomet::PBLite
