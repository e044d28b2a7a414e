/*
 * Translates PBLite JSON text straight into protobuf wire bytes, without building a JSON tree or a
 * message. transcode() starts the top-level array, message() maps array positions to field
 * numbers, field() unrolls repeated fields, and element() picks the writer for a value, with
 * nested() leading back into message(). All of them advance one scanner and append to one wire
 * buffer, so each must leave the scanner just behind what it consumed. A false result means only
 * that this path gives up: it carries no reason, and the wire buffer may hold partial output.
 */
#include "PBLiteFastDecoder.h"

#include <cstring>
#include <limits>

#include <google/protobuf/descriptor.h>

#include "PBLiteDecoder.h"
#include "PBLiteText.h"
#include "PBLiteWire.h"

namespace palomet::PBLite {

namespace gp = google::protobuf;
using detail::FieldInfo;
using detail::FieldKind;
using detail::MessageTable;

PBLiteFastDecoder::PBLiteFastDecoder(std::string_view json, detail::TableCache &tables,
                                     std::string &wire, std::string &scratch, std::string &decoded)
    : m_scan(json), m_tables(tables), m_wire(wire), m_scratch(scratch), m_decoded(decoded)
{}

// Appends to `wire` and returns true only if the whole input was one array with nothing but
// whitespace around it. After false, whatever was appended must be discarded.
bool PBLiteFastDecoder::transcode(std::string_view json, const MessageTable &messageType,
                                  detail::TableCache &tables, std::string &wire)
{
    // Buffers for unescaped and base64-decoded values, kept per thread between calls.
    thread_local std::string scratch;
    thread_local std::string decoded;
    PBLiteFastDecoder decoder(json, tables, wire, scratch, decoded);
    wire.reserve(wire.size() + json.size());
    decoder.m_scan.skipWhitespace();
    if (!decoder.m_scan.more() || decoder.m_scan.current() != '[') {
        return false; // objects, scalars, a byte order mark, empty input
    }
    if (!decoder.message(messageType, 0)) {
        return false;
    }
    decoder.m_scan.skipWhitespace();
    return !decoder.m_scan.more();
}

// Consumes the separator behind a value. On ']' it also calls leave(), which pairs with the
// enter() made by message() or field() when the array was opened; the empty-array shortcuts there
// have to do both steps themselves.
PBLiteFastDecoder::Separator PBLiteFastDecoder::afterElement()
{
    m_scan.skipWhitespace();
    if (!m_scan.more()) {
        return Separator::invalid;
    }
    if (m_scan.current() == ',') {
        m_scan.skip();
        return Separator::next;
    }
    if (m_scan.current() == ']') {
        m_scan.skip();
        m_scan.leave();
        return Separator::end;
    }
    return Separator::invalid;
}

bool PBLiteFastDecoder::message(const MessageTable &type, int depth)
{
    // At '['.
    if (!m_scan.enter()) {
        return false;
    }
    m_scan.skip();
    m_scan.skipWhitespace();
    if (m_scan.more() && m_scan.current() == ']') {
        m_scan.skip();
        m_scan.leave();
        return true;
    }
    // One bit per oneof that already has a member. With oneofIndex 2 the bit is 4, and a second
    // member of that oneof finds it set. An index of 64 or more does not fit the mask and makes
    // this path give up.
    uint64_t oneofsSet = 0;
    // The position is the field number: in `[5,null,7]` the 5 belongs to field 1 and the 7 to
    // field 3.
    for (int number = 1;; ++number) {
        m_scan.skipWhitespace();
        if (!m_scan.more()) {
            return false;
        }
        // Tested before the field lookup, so a null counts as absent: it writes nothing and does
        // not claim its oneof.
        if (m_scan.current() == 'n') {
            if (!m_scan.literal("null")) {
                return false;
            }
        } else if (const FieldInfo *info = type.find(number)) {
            if (info->oneofIndex >= 0) {
                const uint64_t bit = info->oneofIndex < 64 ? uint64_t(1) << info->oneofIndex : 0;
                if (bit == 0 || (oneofsSet & bit)) {
                    return false; // a conflict: the slow road reports it
                }
                oneofsSet |= bit;
            }
            if (!field(*info, depth)) {
                return false;
            }
        } else if (!m_scan.skipValue()) {
            return false;
        }
        switch (afterElement()) {
        case Separator::next:
            continue;
        case Separator::end:
            return true;
        case Separator::invalid:
            return false;
        }
    }
}

bool PBLiteFastDecoder::field(const FieldInfo &info, int depth)
{
    // These kinds are refused as soon as a non-null value appears, even an empty one.
    if (info.kind == FieldKind::Map || info.kind == FieldKind::Float ||
        info.kind == FieldKind::Double) {
        return false;
    }
    if (!info.repeated) {
        return element(info, depth);
    }
    // The array of a repeated field counts towards the scanner's nesting through enter(), but not
    // towards `depth`, which counts message arrays only.
    if (m_scan.current() != '[' || !m_scan.enter()) {
        return false;
    }
    m_scan.skip();
    m_scan.skipWhitespace();
    if (m_scan.more() && m_scan.current() == ']') {
        m_scan.skip();
        m_scan.leave();
        return true;
    }
    for (;;) {
        m_scan.skipWhitespace();
        if (!m_scan.more() || m_scan.current() == 'n' || !element(info, depth)) {
            return false; // a null element is an error of the slow road's
        }
        switch (afterElement()) {
        case Separator::next:
            continue;
        case Separator::end:
            return true;
        case Separator::invalid:
            return false;
        }
    }
}

bool PBLiteFastDecoder::element(const FieldInfo &info, int depth)
{
    switch (info.kind) {
    case FieldKind::Bool: {
        if (m_scan.current() == 't' || m_scan.current() == 'f') {
            const bool value = m_scan.current() == 't';
            if (!m_scan.literal(value ? "true" : "false")) {
                return false;
            }
            return detail::appendIntegerField(m_wire, info, true, 0, value ? 1 : 0);
        }
        // A number is accepted for a bool too. Only its magnitude is passed on; the sign is
        // dropped.
        bool negative = false;
        uint64_t magnitude = 0;
        if (!m_scan.integerToken(negative, magnitude)) {
            return false;
        }
        return detail::appendIntegerField(m_wire, info, true, 0, magnitude);
    }
    case FieldKind::Int32:
    case FieldKind::Int64:
    case FieldKind::UInt32:
    case FieldKind::UInt64:
    case FieldKind::Enum:
        return integer(info);
    case FieldKind::String:
        return text(info);
    case FieldKind::Bytes:
        return bytes(info);
    case FieldKind::Message:
        return nested(info, depth);
    case FieldKind::Float:
    case FieldKind::Double:
    case FieldKind::Map:
        break;
    }
    return false;
}

// Accepts a bare number or one in quotes. Just one of s and u is filled, and isUnsigned tells
// appendIntegerField which of them to read.
bool PBLiteFastDecoder::integer(const FieldInfo &info)
{
    // Read the value the way PBLiteDecoder does, as a signed or an unsigned 64-bit reading.
    const bool isUnsigned = detail::isUnsignedKind(info);
    int64_t s = 0;
    uint64_t u = 0;
    if (m_scan.current() == '"') {
        std::string_view raw;
        bool escaped = false;
        if (!m_scan.scanString(raw, escaped)) {
            return false;
        }
        if (escaped) {
            // Without escapes `raw` points into the input and nothing is copied; with them it
            // points into m_scratch and holds only until that buffer is next written.
            PBLiteJSONScanner::unescape(raw, m_scratch);
            raw = m_scratch;
        }
        if (isUnsigned) {
            const auto parsed = detail::parseUnsignedText(raw);
            if (!parsed) {
                return false;
            }
            u = *parsed;
        } else {
            const auto parsed = detail::parseSignedText(raw);
            if (!parsed) {
                return false;
            }
            s = *parsed;
        }
    } else {
        bool negative = false;
        uint64_t magnitude = 0;
        if (!m_scan.integerToken(negative, magnitude)) {
            return false;
        }
        if (isUnsigned) {
            // For unsigned kinds -0 still passes as 0, while any other negative number is refused.
            if (negative && magnitude != 0) {
                return false;
            }
            u = negative ? 0 : magnitude;
        } else if (negative) {
            // Negates in unsigned arithmetic, so that 2^63 yields the lowest int64_t without
            // signed overflow; a magnitude of 5 becomes 2^64 - 5, which is -5 once cast.
            s = static_cast<int64_t>(~magnitude + 1); // magnitude <= 2^63
        } else {
            if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) {
                return false;
            }
            s = static_cast<int64_t>(magnitude);
        }
    }
    return detail::appendIntegerField(m_wire, info, isUnsigned, s, u);
}

bool PBLiteFastDecoder::text(const FieldInfo &info)
{
    if (m_scan.current() != '"') {
        return false;
    }
    std::string_view raw;
    bool escaped = false;
    if (!m_scan.scanString(raw, escaped)) {
        return false;
    }
    if (escaped) {
        PBLiteJSONScanner::unescape(raw, m_scratch);
        raw = m_scratch;
    }
    if (info.binary) {
        // `raw` may be a view of m_scratch at this point, so the decoded bytes need a second
        // buffer. They also need their own UTF-8 check, since the scan vouches only for the base64
        // text.
        if (!detail::decodeBase64(raw, m_decoded) || !detail::isValidUTF8(m_decoded)) {
            return false;
        }
        raw = m_decoded;
    }
    // A JSON string that the scan accepted is well-formed UTF-8, escapes included.
    detail::appendDelimited(m_wire, info.number, raw);
    return true;
}

bool PBLiteFastDecoder::bytes(const FieldInfo &info)
{
    if (m_scan.current() != '"') {
        return false;
    }
    std::string_view raw;
    bool escaped = false;
    if (!m_scan.scanString(raw, escaped)) {
        return false;
    }
    if (escaped) {
        PBLiteJSONScanner::unescape(raw, m_scratch);
        raw = m_scratch;
    }
    if (!detail::decodeBase64(raw, m_decoded)) {
        return false;
    }
    detail::appendDelimited(m_wire, info.number, m_decoded);
    return true;
}

bool PBLiteFastDecoder::nested(const FieldInfo &info, int depth)
{
    if (info.binary) {
        // The text is the binary form itself; the parser checks it as part of the whole.
        return bytes(info);
    }
    // The top-level array has depth 0, so with a maxDepth of 100 the deepest message accepted has
    // depth 99, which makes 100 arrays in all.
    if (m_scan.current() != '[' || depth + 1 >= PBLiteDecoder::maxDepth) {
        return false;
    }
    // The length is unknown until the content is written, so endNested completes it afterwards,
    // and only if message() succeeded. Its place is kept as an offset because the buffer may move
    // as it grows.
    const size_t lengthAt = detail::beginNested(m_wire, info.number);
    return message(m_tables.nestedTable(info), depth + 1) && detail::endNested(m_wire, lengthAt);
}

} // namespace palomet::PBLite
