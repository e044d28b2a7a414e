#pragma once

// Writing the protobuf binary form, for the PBLite decoders that go through it.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>

#include "PBLiteFieldTable.h"

namespace palomet::PBLite::detail {

enum WireType : int { wireVarint = 0, wireFixed64 = 1, wireDelimited = 2, wireFixed32 = 5 };

inline void appendVarint(std::string &wire, uint64_t value)
{
    if (value < 0x80) {
        wire.push_back(char(value));
        return;
    }
    char buffer[10];
    int size = 0;
    while (value >= 0x80) {
        buffer[size++] = char(value | 0x80);
        value >>= 7;
    }
    buffer[size++] = char(value);
    wire.append(buffer, size);
}

inline void appendTag(std::string &wire, int number, WireType type)
{
    appendVarint(wire, (uint64_t(uint32_t(number)) << 3) | uint64_t(type));
}

inline void appendDelimited(std::string &wire, int number, std::string_view bytes)
{
    appendTag(wire, number, wireDelimited);
    appendVarint(wire, bytes.size());
    wire.append(bytes.data(), bytes.size());
}

/// Starts a length-delimited field whose length is not known yet: five bytes are kept for it.
inline size_t beginNested(std::string &wire, int number)
{
    appendTag(wire, number, wireDelimited);
    const size_t at = wire.size();
    wire.append(5, '\0');
    return at;
}

/// Fills in the kept bytes as a padded five-byte varint, which the parser reads like any other.
inline bool endNested(std::string &wire, size_t at)
{
    const size_t length = wire.size() - at - 5;
    if (length >= (size_t(1) << 31) - 64) {
        return false; // beyond what the parser takes
    }
    char *bytes = wire.data() + at;
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char(0x80 | ((length >> (7 * i)) & 0x7F));
    }
    bytes[4] = char(length >> 28);
    return true;
}

/// Writes an integer-kind field (int32/64, uint32/64 in all their encodings, enums, bool) from
/// its signed or unsigned 64-bit reading, as PBLiteDecoder would store it. False when the
/// reading does not fit the field (the slow road then reports it).
inline bool appendIntegerField(std::string &wire, const FieldInfo &field, bool isUnsigned,
                               int64_t s, uint64_t u)
{
    namespace gp = google::protobuf;
    uint64_t raw = 0;
    switch (field.kind) {
    case FieldKind::Bool:
        raw = (isUnsigned ? u : uint64_t(s)) != 0 ? 1 : 0;
        break;
    case FieldKind::Int32:
    case FieldKind::Enum:
        if (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max() ||
            (field.kind == FieldKind::Enum && !field.openEnum)) {
            return false;
        }
        if (field.type == gp::FieldDescriptor::TYPE_SINT32) {
            raw = (uint32_t(int32_t(s)) << 1) ^ uint32_t(int32_t(s) >> 31);
        } else if (field.type == gp::FieldDescriptor::TYPE_SFIXED32) {
            raw = uint32_t(int32_t(s));
        } else {
            raw = static_cast<uint64_t>(s); // negative int32s are sign-extended varints
        }
        break;
    case FieldKind::Int64:
        raw = field.type == gp::FieldDescriptor::TYPE_SINT64
                  ? (static_cast<uint64_t>(s) << 1) ^ static_cast<uint64_t>(s >> 63)
                  : static_cast<uint64_t>(s);
        break;
    case FieldKind::UInt32:
        if (u > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        raw = u;
        break;
    case FieldKind::UInt64:
        raw = u;
        break;
    default:
        return false;
    }
    switch (field.type) {
    case gp::FieldDescriptor::TYPE_FIXED32:
    case gp::FieldDescriptor::TYPE_SFIXED32:
    case gp::FieldDescriptor::TYPE_FIXED64:
    case gp::FieldDescriptor::TYPE_SFIXED64: {
        const bool narrow = field.type == gp::FieldDescriptor::TYPE_FIXED32 ||
                            field.type == gp::FieldDescriptor::TYPE_SFIXED32;
        appendTag(wire, field.number, narrow ? wireFixed32 : wireFixed64);
        char little[8];
        for (int i = 0; i < 8; ++i) {
            little[i] = char(raw >> (8 * i));
        }
        wire.append(little, narrow ? 4 : 8);
        return true;
    }
    default:
        appendTag(wire, field.number, wireVarint);
        appendVarint(wire, raw);
        return true;
    }
}

inline bool isUnsignedKind(const FieldInfo &field)
{
    return field.kind == FieldKind::UInt32 || field.kind == FieldKind::UInt64;
}

} // namespace palomet::PBLite::detail
