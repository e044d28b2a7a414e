#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
class Message;
class OneofDescriptor;
} // namespace google::protobuf

namespace palomet::PBLite {
class PBLiteJSONWriter;
}

namespace palomet::PBLite::detail {

/// Writes the PBLite text of `message` (of the encoder's own type) at `p`; returns the end of
/// the text, or null where the field-by-field encoder must decide (a set map field, text that
/// is not UTF-8). One is written at build time for every type of the schema.
using TypedEncoder = char *(*)(const google::protobuf::Message &message, PBLiteJSONWriter &json,
                               char *p);
/// A typed encoder and the generated class it reads: a message of the same descriptor may be
/// of another class (a dynamic message), which the encoder must not be given.
struct TypedEncoding
{
    TypedEncoder encode = nullptr;
    const std::type_info *messageClass = nullptr;
};

/// How a field's values are written and read; one entry per protobuf kind family.
enum class FieldKind : uint8_t {
    Bool,
    Int32,
    Int64,
    UInt32,
    UInt64,
    Float,
    Double,
    Enum,
    String,
    Bytes,
    Message,
    Map,
};

struct MessageTable;

/// Everything the codec asks about a field, resolved once per message type so that the encode
/// and decode loops never go back to the descriptor.
struct FieldInfo
{
    // What the quick encoder reads for every field comes first, within a few bytes.
    int number = 0;
    FieldKind kind = FieldKind::Bool;
    bool repeated = false;
    // protobuf's declared type (zigzag and fixed-width forms matter on the wire).
    uint8_t type = 0;
    // A string or message field that travels as base64 of its bytes / binary form.
    bool binary = false;
    // In the binary form: the wire type of one value, and whether a list may come packed.
    uint8_t wireType = 0;
    bool packable = false;
    // Enum field that keeps values without a case (proto3); closed enums fall back to default.
    bool openEnum = false;
    // Index of the real oneof among the message's oneofs, -1 for none.
    int16_t oneofIndex = -1;
    const google::protobuf::FieldDescriptor *field = nullptr;
    // The real oneof this field belongs to; proto3 `optional` fields have none.
    const google::protobuf::OneofDescriptor *oneof = nullptr;
    // Table of the field's message type, resolved on first use by the thread that owns this
    // table (tables are never shared between threads).
    mutable const MessageTable *nested = nullptr;
};

struct MessageTable
{
    const google::protobuf::Descriptor *descriptor = nullptr;
    std::vector<FieldInfo> fields; // ascending field number
    // Field number -> index into fields + 1 (0: no such field), for numbers up to the dense
    // limit; larger numbers go through a binary search of `fields`.
    std::vector<uint16_t> byNumber;
    // Every type reachable from this one is proto3: no closed enums, no required fields, no
    // extensions. Only then may the binary-form fast paths stand in for the field-by-field code.
    bool fastEligible = false;
    // The type's own encoder, for fast-eligible types of the schema.
    TypedEncoding typed;
    // One-byte tags of the binary form (fields 1 to 15) -> index into fields + 1, when the
    // tag's wire type is the field's own (not its packed form); 0 otherwise. Bytes rather than
    // pointers: the quick encoder looks up every field here, and two cache lines stay warm
    // more easily than sixteen.
    std::array<uint8_t, 128> byTag{};

    const FieldInfo *find(int number) const
    {
        if (static_cast<unsigned>(number) < byNumber.size()) {
            const uint16_t slot = byNumber[static_cast<unsigned>(number)];
            return slot ? &fields[slot - 1] : nullptr;
        }
        return byNumber.empty() ? findSparse(number) : nullptr;
    }

private:
    const FieldInfo *findSparse(int number) const;
};

/// Resolves tables for one encode or decode call. Tables of the generated pool's types live for
/// the whole thread (their descriptors never die); tables of other pools' types live only as
/// long as this cache, since those descriptors may be freed and their addresses reused.
class TableCache
{
public:
    const MessageTable &tableFor(const google::protobuf::Descriptor *descriptor);
    const MessageTable &nestedTable(const FieldInfo &field)
    {
        return field.nested ? *field.nested : resolveNested(field);
    }

private:
    const MessageTable &resolveNested(const FieldInfo &field);

    std::unordered_map<const google::protobuf::Descriptor *, std::unique_ptr<MessageTable>>
        m_transient;
};

} // namespace palomet::PBLite::detail
