/*
 * Walks a parsed JSON array by position, index i holding field i + 1, and appends the matching
 * protobuf fields to the wire string. The array walk deals with nulls, oneofs and lists, while a
 * second method checks one value against its field's kind and appends it, calling the walk again
 * for a nested array. A false from either passes straight up, and the wire string may then hold
 * part of a message that must not be parsed. All nesting levels share that string and one buffer
 * for decoded base64.
 */
#include "PBLiteFastValueDecoder.h"

#include <limits>

#include "PBLiteDecoder.h"
#include "PBLiteText.h"
#include "PBLiteWire.h"

namespace palomet::PBLite {

using detail::FieldInfo;
using detail::FieldKind;
using detail::MessageTable;
using nlohmann::json;

namespace {

// The signed or unsigned 64-bit reading of PBLiteDecoder, for integers and integer text only.
bool readInteger(const json &value, bool isUnsigned, int64_t &s, uint64_t &u)
{
    switch (value.type()) {
    case json::value_t::number_integer: {
        const int64_t i = value.get_ref<const json::number_integer_t &>();
        if (isUnsigned && i < 0) {
            return false;
        }
        s = i;
        u = uint64_t(i);
        return true;
    }
    case json::value_t::number_unsigned: {
        u = value.get_ref<const json::number_unsigned_t &>();
        // Above 9223372036854775807 the value has no signed form, and the cast below would make it
        // negative.
        if (!isUnsigned && u > uint64_t(std::numeric_limits<int64_t>::max())) {
            return false;
        }
        s = int64_t(u);
        return true;
    }
    case json::value_t::string: {
        const std::string &text = value.get_ref<const std::string &>();
        // For text only one output is filled, u for unsigned fields and s for the others, so the
        // caller must pass the same isUnsigned on when it appends the value.
        if (isUnsigned) {
            const auto parsed = detail::parseUnsignedText(text);
            u = parsed.value_or(0);
            return parsed.has_value();
        }
        const auto parsed = detail::parseSignedText(text);
        s = parsed.value_or(0);
        return parsed.has_value();
    }
    default:
        return false; // doubles and everything else: the slow road
    }
}

} // namespace

PBLiteFastValueDecoder::PBLiteFastValueDecoder(detail::TableCache &tables, std::string &wire,
                                               std::string &decoded)
    : m_tables(tables), m_wire(wire), m_decoded(decoded)
{}

bool PBLiteFastValueDecoder::transcode(const json::array_t &values, const MessageTable &messageType,
                                       detail::TableCache &tables, std::string &wire)
{
    // Kept per thread so that its capacity is reused between calls. Sharing it across nesting
    // levels works because each decoded value is appended to the wire string before another is
    // decoded.
    thread_local std::string decoded;
    PBLiteFastValueDecoder decoder(tables, wire, decoded);
    return decoder.message(values, messageType, 0);
}

bool PBLiteFastValueDecoder::message(const json::array_t &values, const MessageTable &type,
                                     int depth)
{
    // One bit for each oneof of this message; a nested message starts with its own empty set.
    uint64_t oneofsSet = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const json &value = values[i];
        // Nulls are passed over before the oneof check, so a null member does not count as set.
        if (value.is_null()) {
            continue;
        }
        const FieldInfo *field = type.find(static_cast<int>(i + 1));
        // A position without a field is skipped whatever it holds, and the walk goes on.
        if (!field) {
            continue;
        }
        if (field->oneofIndex >= 0) {
            // Index 2 gives the bit 4, and a second non-null member of that oneof finds it taken
            // and gives up. An index of 64 or more has no bit in the mask, and shifting that far
            // is undefined, so it gives up too.
            const uint64_t bit = field->oneofIndex < 64 ? uint64_t(1) << field->oneofIndex : 0;
            if (bit == 0 || (oneofsSet & bit)) {
                return false;
            }
            oneofsSet |= bit;
        }
        if (!field->repeated) {
            if (!element(*field, value, depth)) {
                return false;
            }
            continue;
        }
        if (!value.is_array()) {
            return false;
        }
        // Each item is appended as a field of its own. An empty list therefore writes nothing,
        // which in the binary form is the same as a list that was never set. A null item gives up,
        // unlike a null in place of a whole field.
        for (const json &item : value.get_ref<const json::array_t &>()) {
            if (item.is_null() || !element(*field, item, depth)) {
                return false;
            }
        }
    }
    return true;
}

bool PBLiteFastValueDecoder::element(const FieldInfo &field, const json &value, int depth)
{
    switch (field.kind) {
    case FieldKind::Bool:
        if (value.is_boolean()) {
            return detail::appendIntegerField(m_wire, field, true, 0,
                                              value.get_ref<const json::boolean_t &>() ? 1 : 0);
        }
        if (value.is_number_integer()) { // signed and unsigned integers, not doubles
            // Any integer other than zero counts as true, so 2 and -3 are both written as 1.
            const bool nonZero = value.is_number_unsigned()
                                     ? value.get_ref<const json::number_unsigned_t &>() != 0
                                     : value.get_ref<const json::number_integer_t &>() != 0;
            return detail::appendIntegerField(m_wire, field, true, 0, nonZero ? 1 : 0);
        }
        return false;
    case FieldKind::Int32:
    case FieldKind::Int64:
    case FieldKind::UInt32:
    case FieldKind::UInt64:
    case FieldKind::Enum: {
        const bool isUnsigned = detail::isUnsignedKind(field);
        int64_t s = 0;
        uint64_t u = 0;
        return readInteger(value, isUnsigned, s, u) &&
               detail::appendIntegerField(m_wire, field, isUnsigned, s, u);
    }
    case FieldKind::String: {
        if (!value.is_string()) {
            return false;
        }
        const std::string &text = value.get_ref<const std::string &>();
        if (field.binary) {
            // The UTF-8 check has to follow the decoding, because the decoded bytes, not the
            // base64 text, become the string.
            if (!detail::decodeBase64(text, m_decoded) || !detail::isValidUTF8(m_decoded)) {
                return false;
            }
            detail::appendDelimited(m_wire, field.number, m_decoded);
            return true;
        }
        if (!detail::isValidUTF8(text)) {
            return false;
        }
        detail::appendDelimited(m_wire, field.number, text);
        return true;
    }
    case FieldKind::Bytes:
        if (!value.is_string() ||
            !detail::decodeBase64(value.get_ref<const std::string &>(), m_decoded)) {
            return false;
        }
        detail::appendDelimited(m_wire, field.number, m_decoded);
        return true;
    case FieldKind::Message: {
        if (field.binary) {
            // The text is the binary form itself; the parser checks it as part of the whole.
            if (!value.is_string() ||
                !detail::decodeBase64(value.get_ref<const std::string &>(), m_decoded)) {
                return false;
            }
            detail::appendDelimited(m_wire, field.number, m_decoded);
            return true;
        }
        // The outermost message has depth 0 and a nested one runs at depth + 1, which must stay
        // below maxDepth. This bounds the recursion.
        if (!value.is_array() || depth + 1 >= PBLiteDecoder::maxDepth) {
            return false;
        }
        // The length is known only once the content has been written, so its place is remembered
        // and completed afterwards. It is kept as an offset, which stays valid when the string
        // reallocates while growing. If the nested walk fails, endNested is not called.
        const size_t lengthAt = detail::beginNested(m_wire, field.number);
        return message(value.get_ref<const json::array_t &>(), m_tables.nestedTable(field),
                       depth + 1) &&
               detail::endNested(m_wire, lengthAt);
    }
    case FieldKind::Float:
    case FieldKind::Double:
    case FieldKind::Map:
        break;
    }
    return false;
}

} // namespace palomet::PBLite
