#pragma once

// What the encoders written at build time from the schema (one per message type, reading the
// message through its generated accessors) share, and how PBLite::encode finds them.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include <google/protobuf/message.h>

#include "PBLiteFieldTable.h"
#include "PBLiteJSONWriter.h"

namespace palomet::PBLite::detail {

using TypedEncoderMap = std::unordered_map<const google::protobuf::Descriptor *, TypedEncoding>;

/// The typed encoder of a generated schema type; none for any other type.
TypedEncoding typedEncoder(const google::protobuf::Descriptor *descriptor);

// Room for one step: the brackets and commas around a value, and the value when it is a number.
inline constexpr std::size_t kStepRoom = PBLiteJSONWriter::numberRoom + 8;

/// Starts field `number` after the highest one written (`placed`): its comma, the nulls of the
/// absent fields between them, and room for a scalar value. Inlined: the generated file is
/// large enough that the compiler would otherwise call it for every field.
[[gnu::always_inline]] inline char *beginField(PBLiteJSONWriter &json, char *p, int &placed,
                                               int number)
{
    p = json.ensure(p, std::size_t(number - placed) * 5 + kStepRoom);
    if (placed > 0) {
        *p++ = ',';
    }
    p = PBLiteJSONWriter::putNulls(p, number - placed - 1);
    placed = number;
    return p;
}

inline char *putBool(char *p, bool value)
{
    std::memcpy(p, value ? "true " : "false", 5);
    return p + (value ? 4 : 5);
}

/// A floating field with implicit presence is written when its bits are not all zero, as the
/// binary serializer does (so -0.0 is written).
inline bool hasBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits != 0;
}
inline bool hasBits(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits != 0;
}

/// Text carried as base64 of its bytes; null when it is not UTF-8.
char *putBase64Text(PBLiteJSONWriter &json, char *p, std::string_view text);
/// A message carried as base64 of its binary encoding.
char *putBinaryMessage(PBLiteJSONWriter &json, char *p, const google::protobuf::Message &value);

} // namespace palomet::PBLite::detail
