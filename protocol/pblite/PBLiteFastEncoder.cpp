#include "PBLiteFastEncoder.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <google/protobuf/descriptor.h>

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

int scalarWireType(const FieldInfo &field)
{
    switch (field.type) {
    case gp::FieldDescriptor::TYPE_FIXED64:
    case gp::FieldDescriptor::TYPE_SFIXED64:
    case gp::FieldDescriptor::TYPE_DOUBLE:
        return kFixed64;
    case gp::FieldDescriptor::TYPE_FIXED32:
    case gp::FieldDescriptor::TYPE_SFIXED32:
    case gp::FieldDescriptor::TYPE_FLOAT:
        return kFixed32;
    case gp::FieldDescriptor::TYPE_STRING:
    case gp::FieldDescriptor::TYPE_BYTES:
    case gp::FieldDescriptor::TYPE_MESSAGE:
        return kDelimited;
    default:
        return kVarint;
    }
}

} // namespace

PBLiteFastEncoder::PBLiteFastEncoder(detail::TableCache &tables, std::string &json)
    : m_tables(tables), m_json(json)
{}

bool PBLiteFastEncoder::encode(std::string_view wire, const MessageTable &messageType,
                               detail::TableCache &tables, std::string &json)
{
    PBLiteFastEncoder encoder(tables, json);
    return encoder.message(wire.data(), wire.data() + wire.size(), messageType);
}

bool PBLiteFastEncoder::message(const char *p, const char *end, const MessageTable &type)
{
    m_json.push_back('[');
    int placed = 0;                  // highest field number written
    const FieldInfo *open = nullptr; // the list whose array is open
    while (p < end) {
        uint64_t tag = 0;
        if (!readVarint(p, end, tag)) {
            return false;
        }
        const auto number = static_cast<int>(tag >> 3);
        const int wireType = static_cast<int>(tag & 7);
        const FieldInfo *field = type.find(number);
        const bool packed = field && field->repeated && wireType == kDelimited &&
                            scalarWireType(*field) != kDelimited;
        const bool known = field && (wireType == scalarWireType(*field) || packed) &&
                           (number > placed || (number == placed && field == open));
        if (!known) {
            break; // the unknown fields, which PBLite does not carry
        }
        if (field->kind == FieldKind::Map) {
            return false;
        }
        if (field != open) {
            if (open) {
                m_json.push_back(']');
                open = nullptr;
            }
            if (placed > 0) {
                m_json.push_back(',');
            }
            detail::appendNulls(m_json, number - placed - 1);
            placed = number;
            if (field->repeated) {
                m_json.push_back('[');
                open = field;
            }
        } else {
            m_json.push_back(',');
        }
        if (packed) {
            uint64_t length = 0;
            if (!readVarint(p, end, length) || length > uint64_t(end - p)) {
                return false;
            }
            const char *packedEnd = p + length;
            const int elementWireType = scalarWireType(*field);
            bool first = true;
            while (p < packedEnd) {
                if (!first) {
                    m_json.push_back(',');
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
        if (wireType == kDelimited) {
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
        if (!scalar(*field, p, end, wireType)) {
            return false;
        }
    }
    if (open) {
        m_json.push_back(']');
    }
    m_json.push_back(']');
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
        m_json.append(raw != 0 ? "true" : "false");
        return true;
    case gp::FieldDescriptor::TYPE_INT32:
    case gp::FieldDescriptor::TYPE_SFIXED32:
    case gp::FieldDescriptor::TYPE_ENUM:
        detail::appendJSONInteger(m_json, int64_t(int32_t(uint32_t(raw))));
        return true;
    case gp::FieldDescriptor::TYPE_SINT32: {
        const auto u = uint32_t(raw);
        detail::appendJSONInteger(m_json, int64_t(int32_t((u >> 1) ^ (0u - (u & 1)))));
        return true;
    }
    case gp::FieldDescriptor::TYPE_INT64:
    case gp::FieldDescriptor::TYPE_SFIXED64:
        detail::appendJSONInteger(m_json, static_cast<int64_t>(raw));
        return true;
    case gp::FieldDescriptor::TYPE_SINT64:
        detail::appendJSONInteger(m_json, static_cast<int64_t>((raw >> 1) ^ (0 - (raw & 1))));
        return true;
    case gp::FieldDescriptor::TYPE_UINT32:
    case gp::FieldDescriptor::TYPE_FIXED32:
        detail::appendJSONInteger(m_json, uint64_t(uint32_t(raw)));
        return true;
    case gp::FieldDescriptor::TYPE_UINT64:
    case gp::FieldDescriptor::TYPE_FIXED64:
        detail::appendJSONInteger(m_json, raw);
        return true;
    case gp::FieldDescriptor::TYPE_FLOAT: {
        float value;
        const auto bits = uint32_t(raw);
        std::memcpy(&value, &bits, 4);
        detail::appendJSONDouble(m_json, double(value));
        return true;
    }
    case gp::FieldDescriptor::TYPE_DOUBLE: {
        double value;
        std::memcpy(&value, &raw, 8);
        detail::appendJSONDouble(m_json, value);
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
        if (!detail::isValidUTF8(bytes)) {
            return false; // the field-by-field encoder reports it
        }
        if (!field.binary) {
            detail::appendJSONString(m_json, bytes);
            return true;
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
    m_json.push_back('"');
    detail::appendBase64(m_json, bytes);
    m_json.push_back('"');
    return true;
}

} // namespace palomet::PBLite
