/*
 * Turns protobuf binary bytes into PBLite JSON text in one forward pass. The walk looks up each
 * tag in the type's MessageTable, then sends the value to the scalar writer or to the delimited
 * one, which calls the walk again for a nested message. One output pointer runs through it all:
 * each step takes the current end of the text and returns the new end, so an older pointer must
 * not be used after a call. Null means giving up and passes straight up to the caller.
 */
#include "PBLiteFastEncoder.h"

#include <cstring>

#include <google/protobuf/descriptor.h>

#include "PBLiteJSONWriter.h"
#include "PBLiteText.h"

namespace palomet::PBLite {

namespace gp = google::protobuf;
using detail::FieldInfo;
using detail::FieldKind;
using detail::MessageTable;

namespace {

constexpr int kVarint = 0;
constexpr int kDelimited = 2;
constexpr int kFixed32 = 5;

// Room for one step of the walk: the brackets and commas around a value, and the value when it
// is a number.
constexpr std::size_t kStepRoom = PBLiteJSONWriter::numberRoom + 8;

inline bool readVarint(const char *&p, const char *end, uint64_t &value)
{
    // Values below 128 take a single byte and skip the loop.
    if (p < end && static_cast<uint8_t>(*p) < 0x80) {
        value = static_cast<uint8_t>(*p++);
        return true;
    }
    value = 0;
    // Each byte carries seven bits, lowest group first: AC 02 gives 0x2C | 2 << 7 = 300. The shift
    // runs from 0 to 63, so at most ten bytes are read. Input that ends early, or still continues
    // after the tenth byte, fails.
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const auto byte = static_cast<uint8_t>(*p++);
        value |= uint64_t(byte & 0x7F) << shift;
        if (byte < 0x80) {
            return true;
        }
    }
    return false;
}

inline bool readFixed(const char *&p, const char *end, int size, uint64_t &value)
{
    if (end - p < size) {
        return false;
    }
    // Assembling the value byte by byte, lowest first, gives the same result on any host byte
    // order and needs no alignment of p.
    value = 0;
    for (int i = 0; i < size; ++i) {
        value |= uint64_t(static_cast<uint8_t>(p[i])) << (8 * i);
    }
    p += size;
    return true;
}

// One scalar value read from the binary form and written as JSON at `out`, which has
// kStepRoom bytes of room; null when the input ends early or the type has no scalar form.
inline char *scalar(const FieldInfo &field, const char *&p, const char *end, int wireType,
                    char *out)
{
    uint64_t raw = 0;
    // Anything that is not a varint or fixed32 is read as eight bytes, so delimited fields must be
    // branched off before this call, as the walk does.
    if (wireType == kVarint) {
        if (!readVarint(p, end, raw)) {
            return nullptr;
        }
    } else if (!readFixed(p, end, wireType == kFixed32 ? 4 : 8, raw)) {
        return nullptr;
    }
    switch (field.type) {
    case gp::FieldDescriptor::TYPE_BOOL:
        if (raw != 0) {
            std::memcpy(out, "true", 4);
            return out + 4;
        }
        std::memcpy(out, "false", 5);
        return out + 5;
    case gp::FieldDescriptor::TYPE_INT32:
    case gp::FieldDescriptor::TYPE_SFIXED32:
    case gp::FieldDescriptor::TYPE_ENUM:
        // A negative int32 travels sign-extended to 64 bits. Cutting to the low 32 bits and then
        // widening as signed brings it back: all ones becomes 0xFFFFFFFF, then -1.
        return PBLiteJSONWriter::putInteger(out, int64_t(int32_t(uint32_t(raw))));
    case gp::FieldDescriptor::TYPE_SINT32: {
        const auto u = uint32_t(raw);
        // Zigzag keeps the sign in the lowest bit: 3 gives 1 ^ 0xFFFFFFFF = 0xFFFFFFFE, which is
        // -2, and 4 gives 2.
        return PBLiteJSONWriter::putInteger(out, int64_t(int32_t((u >> 1) ^ (0u - (u & 1)))));
    }
    case gp::FieldDescriptor::TYPE_INT64:
    case gp::FieldDescriptor::TYPE_SFIXED64:
        return PBLiteJSONWriter::putInteger(out, static_cast<int64_t>(raw));
    case gp::FieldDescriptor::TYPE_SINT64:
        return PBLiteJSONWriter::putInteger(out,
                                            static_cast<int64_t>((raw >> 1) ^ (0 - (raw & 1))));
    case gp::FieldDescriptor::TYPE_UINT32:
    case gp::FieldDescriptor::TYPE_FIXED32:
        return PBLiteJSONWriter::putInteger(out, uint64_t(uint32_t(raw)));
    case gp::FieldDescriptor::TYPE_UINT64:
    case gp::FieldDescriptor::TYPE_FIXED64:
        return PBLiteJSONWriter::putInteger(out, raw);
    case gp::FieldDescriptor::TYPE_FLOAT: {
        float value;
        const auto bits = uint32_t(raw);
        // Copying the bytes reads the bit pattern as a float without breaking the aliasing rules;
        // widening it to double afterwards loses nothing.
        std::memcpy(&value, &bits, 4);
        return PBLiteJSONWriter::putDouble(out, double(value));
    }
    case gp::FieldDescriptor::TYPE_DOUBLE: {
        double value;
        std::memcpy(&value, &raw, 8);
        return PBLiteJSONWriter::putDouble(out, value);
    }
    default:
        return nullptr;
    }
}

} // namespace

PBLiteFastEncoder::PBLiteFastEncoder(detail::TableCache &tables, PBLiteJSONWriter &json)
    : m_tables(tables), m_json(json)
{}

char *PBLiteFastEncoder::encode(std::string_view wire, const MessageTable &messageType,
                                detail::TableCache &tables, PBLiteJSONWriter &json)
{
    PBLiteFastEncoder encoder(tables, json);
    return encoder.message(wire.data(), wire.data() + wire.size(), messageType, json.begin());
}

// Turns an already bounded value into text. The caller checks the length against the input before
// the call and steps over the bytes after it, so nothing here moves the read position.
char *PBLiteFastEncoder::delimited(const FieldInfo &field, std::string_view bytes, char *p)
{
    switch (field.kind) {
    case FieldKind::String:
        if (!field.binary) {
            // Text that is not UTF-8: the field-by-field encoder reports it.
            return m_json.putString(p, bytes);
        }
        // Base64 takes any bytes and would hide text that is not UTF-8, so a binary string has to
        // be checked before it is encoded.
        if (!detail::isValidUTF8(bytes)) {
            return nullptr;
        }
        break;
    case FieldKind::Bytes:
        break;
    case FieldKind::Message:
        if (!field.binary) {
            return message(bytes.data(), bytes.data() + bytes.size(), m_tables.nestedTable(field),
                           p);
        }
        // A base64-carried message is exactly these bytes: its binary encoding.
        break;
    default:
        return nullptr;
    }
    return m_json.putBase64(p, bytes);
}

char *PBLiteFastEncoder::message(const char *in, const char *end, const MessageTable &type, char *p)
{
    p = m_json.ensure(p, kStepRoom);
    *p++ = '[';
    const FieldInfo *const fields = type.fields.data();
    int placed = 0;                  // highest field number written
    const FieldInfo *open = nullptr; // the list whose array is open
    while (in < end) {
        const FieldInfo *field = nullptr;
        bool packed = false;
        const auto first = static_cast<uint8_t>(*in);
        // The key is the whole tag, so a hit settles the wire type as well: a string field 2 has
        // the tag 2 << 3 | 2 = 18. A packed list misses here, since its tag carries wire type 2
        // and not that of its elements, and goes through the longer branch.
        if (first < 0x80 && type.byTag[first] != 0) {
            field = &fields[type.byTag[first] - 1]; // fields 1 to 15: the usual case
            ++in;
        } else {
            uint64_t tag = 0;
            if (!readVarint(in, end, tag)) {
                return nullptr;
            }
            const int wireType = static_cast<int>(tag & 7);
            field = type.find(static_cast<int>(tag >> 3));
            // Leaving the loop is not giving up: the brackets are closed below and the text so far
            // is returned, while a null return drops it.
            if (!field) {
                break;
            }
            if (wireType != field->wireType) {
                if (!field->packable || wireType != kDelimited) {
                    break;
                }
                packed = true;
            }
        }
        // What does not continue the ascending order of known fields with their proper wire
        // types is the unknown fields, which PBLite does not carry.
        const int number = field->number;
        // Only a further element of the open list may repeat a number; otherwise numbers must
        // rise.
        if (field != open && number <= placed) {
            break;
        }
        if (field->kind == FieldKind::Map) {
            return nullptr;
        }
        // One check for the nulls before this field, the separators and a scalar value.
        p = m_json.ensure(p, std::size_t(number - placed) * 5 + kStepRoom);
        // A new field first closes the previous list, then adds the comma and the nulls for the
        // numbers skipped. With field 1 = 5 and field 4 = [7,8], placed is 1 when 4 arrives, so 4
        // - 1 - 1 = 2 nulls are written and the text is [5,null,null,[7,8]].
        if (field != open) {
            if (open) {
                *p++ = ']';
                open = nullptr;
            }
            if (placed > 0) {
                *p++ = ',';
            }
            p = PBLiteJSONWriter::putNulls(p, number - placed - 1);
            placed = number;
            if (field->repeated) {
                *p++ = '[';
                open = field;
            }
        } else {
            *p++ = ',';
        }
        if (packed) {
            uint64_t length = 0;
            // The length is compared with the bytes left before it is added to the pointer, so
            // packedEnd cannot pass the end of the input.
            if (!readVarint(in, end, length) || length == 0 || length > uint64_t(end - in)) {
                return nullptr; // an empty packed run is not what the serializer writes
            }
            const char *const packedEnd = in + length;
            const int elementWireType = field->wireType;
            // The first element uses the room reserved above, and each later one asks for its own.
            // Reading stops at packedEnd, so an element cut off by the end of the run gives null
            // instead of taking bytes from the next field.
            p = scalar(*field, in, packedEnd, elementWireType, p);
            while (p && in < packedEnd) {
                p = m_json.ensure(p, kStepRoom);
                *p++ = ',';
                p = scalar(*field, in, packedEnd, elementWireType, p);
            }
            if (!p) {
                return nullptr;
            }
            continue;
        }
        if (field->wireType == kDelimited) {
            uint64_t length = 0;
            if (!readVarint(in, end, length) || length > uint64_t(end - in)) {
                return nullptr;
            }
            p = delimited(*field, std::string_view(in, length), p);
            if (!p) {
                return nullptr;
            }
            in += length;
            continue;
        }
        p = scalar(*field, in, end, field->wireType, p);
        if (!p) {
            return nullptr;
        }
    }
    // The last value may have used up the room reserved earlier. Two bytes suffice: a list that
    // ends the message is still open here, because lists are otherwise closed only when another
    // field starts.
    p = m_json.ensure(p, 2);
    if (open) {
        *p++ = ']';
    }
    *p++ = ']';
    return p;
}

} // namespace palomet::PBLite
