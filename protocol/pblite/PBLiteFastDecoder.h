#pragma once

#include <string>
#include <string_view>

#include "PBLiteFieldTable.h"
#include "PBLiteJSONScanner.h"

namespace palomet::PBLite {

/// The quick way from PBLite text to a message: reads the JSON text in one pass and writes the
/// protobuf binary form of the same message, which the generated parser then turns into the
/// message. It has no error reporting of its own: on anything it does not take (any error, and
/// a few rare forms such as floating point fields, fractional numbers, a byte order mark) it
/// gives up, and the caller runs PBLiteDecoder over the parsed JSON, which decides.
///
/// So that its successes agree with PBLiteDecoder, it accepts only what the JSON reader
/// accepts (it validates skipped values too, with the same nesting limit) and only values that
/// PBLiteDecoder reads the same way.
class PBLiteFastDecoder
{
public:
    /// Appends the binary form to `wire`; false when the caller must take the slow road.
    static bool transcode(std::string_view json, const detail::MessageTable &messageType,
                          detail::TableCache &tables, std::string &wire);

private:
    PBLiteFastDecoder(std::string_view json, detail::TableCache &tables, std::string &wire,
                      std::string &scratch, std::string &decoded);

    bool message(const detail::MessageTable &type, int depth);
    // What follows an array element: another element, the array's end, or malformed input.
    enum class Separator { next, end, invalid };
    Separator afterElement();
    bool field(const detail::FieldInfo &field, int depth);
    bool element(const detail::FieldInfo &field, int depth);
    bool integer(const detail::FieldInfo &field);
    bool text(const detail::FieldInfo &field);
    bool bytes(const detail::FieldInfo &field);
    bool nested(const detail::FieldInfo &field, int depth);

    PBLiteJSONScanner m_scan;
    detail::TableCache &m_tables;
    std::string &m_wire;
    std::string &m_scratch;
    std::string &m_decoded;
};

} // namespace palomet::PBLite
