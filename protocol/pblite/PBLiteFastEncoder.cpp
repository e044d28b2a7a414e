#include "PBLiteFastEncoder.h"

#include <charconv>
#include <cmath>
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
constexpr int kFixed64 = 1;
constexpr int kDelimited = 2;
constexpr int kFixed32 = 5;

bool readVarint(const char *&p, const char *end, uint64_t &value)
{
    value = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const auto byte = static_cast<uint8_t>(*p++);
        value |= uint64_t(byte & 0x7F) << shift;
        if (byte < 0x80) {
            return true;
        }
    }
    return false;
}

bool readFixed(const char *&p, const char *end, int size, uint64_t &value)
{
    if (end - p < size) {
        return false;
    }
    value = 0;
    for (int i = 0; i < size; ++i) {
        value |= uint64_t(static_cast<uint8_t>(p[i])) << (8 * i);
    }
    p += size;
    return true;
}

} // namespace

PBLiteFastEncoder::PBLiteFastEncoder(detail::TableCache &tables, PBLiteJSONWriter &json)
    : m_tables(tables), m_json(json)
{}

bool PBLiteFastEncoder::encode(std::string_view wire, const MessageTable &messageType,
                               detail::TableCache &tables, PBLiteJSONWriter &json)
{
    PBLiteFastEncoder encoder(tables, json);
    return encoder.message(wire.data(), wire.data() + wire.size(), messageType);
}

bool PBLiteFastEncoder::message(const char *p, const char *end, const MessageTable &type)
{
    m_json.put('[');
    int placed = 0;                  // highest field number written
    const FieldInfo *open = nullptr; // the list whose array is open
    while (p < end) {
        const FieldInfo *field = nullptr;
        bool packed = false;
        if (static_cast<uint8_t>(*p) < 0x80 && type.byTag[static_cast<uint8_t>(*p)]) {
            field = type.byTag[static_cast<uint8_t>(*p++)]; // fields 1 to 15: the usual case
        } else {
            uint64_t tag = 0;
            if (!readVarint(p, end, tag)) {
                return false;
            }
            const int wireType = static_cast<int>(tag & 7);
            field = type.find(static_cast<int>(tag >> 3));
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
        if (number < placed || (number == placed && field != open)) {
            break;
        }
        if (field->kind == FieldKind::Map) {
            return false;
        }
        if (field != open) {
            if (open) {
                m_json.put(']');
                open = nullptr;
            }
            if (placed > 0) {
                m_json.put(',');
            }
            m_json.putNulls(number - placed - 1);
            placed = number;
            if (field->repeated) {
                m_json.put('[');
                open = field;
            }
        } else {
            m_json.put(',');
        }
        if (packed) {
            uint64_t length = 0;
            if (!readVarint(p, end, length) || length > uint64_t(end - p)) {
                return false;
            }
            const char *packedEnd = p + length;
            const int elementWireType = field->wireType;
            bool first = true;
            while (p < packedEnd) {
                if (!first) {
                    m_json.put(',');
                }
                first = false;
                if (!scalar(*field, p, packedEnd, elementWireType)) {
                    return false;
                }
            }
            if (first) {
                return false; // an empty packed run: not what the serializer writes
            }
            continue;
        }
        if (field->wireType == kDelimited) {
            uint64_t length = 0;
            if (!readVarint(p, end, length) || length > uint64_t(end - p)) {
                return false;
            }
            if (!delimited(*field, std::string_view(p, length))) {
                return false;
            }
            p += length;
            continue;
        }
        if (!scalar(*field, p, end, field->wireType)) {
            return false;
        }
    }
    if (open) {
        m_json.put(']');
    }
    m_json.put(']');
    return true;
}

bool PBLiteFastEncoder::scalar(const FieldInfo &field, const char *&p, const char *end,
                               int wireType)
{
    uint64_t raw = 0;
    if (wireType == kVarint) {
        if (!readVarint(p, end, raw)) {
            return false;
        }
    } else if (!readFixed(p, end, wireType == kFixed32 ? 4 : 8, raw)) {
        return false;
    }
    switch (field.type) {
    case gp::FieldDescriptor::TYPE_BOOL:
        m_json.putRaw(raw != 0 ? "true" : "false");
        return true;
    case gp::FieldDescriptor::TYPE_INT32:
    case gp::FieldDescriptor::TYPE_SFIXED32:
    case gp::FieldDescriptor::TYPE_ENUM:
        m_json.putInteger(int64_t(int32_t(uint32_t(raw))));
        return true;
    case gp::FieldDescriptor::TYPE_SINT32: {
        const auto u = uint32_t(raw);
        m_json.putInteger(int64_t(int32_t((u >> 1) ^ (0u - (u & 1)))));
        return true;
    }
    case gp::FieldDescriptor::TYPE_INT64:
    case gp::FieldDescriptor::TYPE_SFIXED64:
        m_json.putInteger(static_cast<int64_t>(raw));
        return true;
    case gp::FieldDescriptor::TYPE_SINT64:
        m_json.putInteger(static_cast<int64_t>((raw >> 1) ^ (0 - (raw & 1))));
        return true;
    case gp::FieldDescriptor::TYPE_UINT32:
    case gp::FieldDescriptor::TYPE_FIXED32:
        m_json.putInteger(uint64_t(uint32_t(raw)));
        return true;
    case gp::FieldDescriptor::TYPE_UINT64:
    case gp::FieldDescriptor::TYPE_FIXED64:
        m_json.putInteger(raw);
        return true;
    case gp::FieldDescriptor::TYPE_FLOAT: {
        float value;
        const auto bits = uint32_t(raw);
        std::memcpy(&value, &bits, 4);
        m_json.putDouble(double(value));
        return true;
    }
    case gp::FieldDescriptor::TYPE_DOUBLE: {
        double value;
        std::memcpy(&value, &raw, 8);
        m_json.putDouble(value);
        return true;
    }
    default:
        return false;
    }
}

bool PBLiteFastEncoder::delimited(const FieldInfo &field, std::string_view bytes)
{
    switch (field.kind) {
    case FieldKind::String:
        if (!field.binary) {
            // Text that is not UTF-8: the field-by-field encoder reports it.
            return m_json.putString(bytes);
        }
        if (!detail::isValidUTF8(bytes)) {
            return false;
        }
        break;
    case FieldKind::Bytes:
        break;
    case FieldKind::Message:
        if (!field.binary) {
            return message(bytes.data(), bytes.data() + bytes.size(), m_tables.nestedTable(field));
        }
        // A base64-carried message is exactly these bytes: its binary encoding.
        break;
    default:
        return false;
    }
    m_json.putBase64(bytes);
    return true;
}

} // namespace palomet::PBLite
