/*
 * Turns a protobuf message into compact JSON text through reflection, appending to a string the
 * caller owns. visit() lays out the array, that is brackets, commas and null padding, and hands
 * each set field to writeSingular or, element by element, to writeElement; these pass strings and
 * nested messages on to writeString and writeMessage. A nested message gets a new visitor that
 * appends to the same string and shares the table cache, so the text comes out strictly in order.
 * A failure is thrown as PBLiteError and leaves the text written so far in the string.
 */
#include "PBLiteEncodingVisitor.h"

#include <charconv>
#include <cmath>

#include <google/protobuf/descriptor.h>

#include "PBLiteError.h"
#include "PBLiteText.h"

namespace palomet::PBLite {

namespace gp = google::protobuf;
using detail::FieldInfo;
using detail::FieldKind;

// Table, string and cache are held by reference and must outlive the visitor. The table must also
// stay in place while nested visitors ask the cache for further ones.
PBLiteEncodingVisitor::PBLiteEncodingVisitor(const detail::MessageTable &messageType,
                                             std::string &result, detail::TableCache &tables)
    : m_messageType(messageType), m_result(result), m_tables(tables)
{}

void PBLiteEncodingVisitor::visit(const gp::Message &message)
{
    const gp::Reflection *reflection = message.GetReflection();
    m_result.push_back('[');
    int placed = 0; // highest field number written so far
    for (const FieldInfo &field : m_messageType.fields) {
        int count = 0;
        if (field.repeated) {
            count = reflection->FieldSize(message, field.field);
            if (count == 0) {
                continue;
            }
        } else if (!reflection->HasField(message, field.field)) {
            // Covers all three presence rules: a plain proto3 scalar reads as set only away
            // from its default, `optional` scalars and messages by presence, and a oneof
            // member only while it is the chosen one.
            continue;
        }
        // Tested only after the presence check, so an empty map is skipped like an unset field and
        // only a map with entries ends the encoding.
        if (field.kind == FieldKind::Map) {
            failOnMap(message, field);
        }
        if (placed > 0) {
            m_result.push_back(',');
        }
        // A field's place in the array is its number minus one, so the skipped numbers are padded.
        // With fields 1 and 4 set, placed is 1 and 4 - 1 - 1 = 2 nulls go in, giving
        // `[a,null,null,d]`. The value follows directly, so each null has to bring its own
        // trailing comma. This works only because the table is in ascending order: text already
        // written is never revisited.
        detail::appendNulls(m_result, field.number - placed - 1);
        placed = field.number;
        if (!field.repeated) {
            writeSingular(message, reflection, field);
            continue;
        }
        m_result.push_back('[');
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                m_result.push_back(',');
            }
            writeElement(message, reflection, field, i);
        }
        m_result.push_back(']');
    }
    m_result.push_back(']');
}

void PBLiteEncodingVisitor::writeSingular(const gp::Message &message,
                                          const gp::Reflection *reflection, const FieldInfo &field)
{
    const gp::FieldDescriptor *fd = field.field;
    switch (field.kind) {
    case FieldKind::Bool:
        m_result.append(reflection->GetBool(message, fd) ? "true" : "false");
        return;
    case FieldKind::Int32:
        detail::appendJSONInteger(m_result, int64_t(reflection->GetInt32(message, fd)));
        return;
    case FieldKind::Int64:
        detail::appendJSONInteger(m_result, int64_t(reflection->GetInt64(message, fd)));
        return;
    case FieldKind::UInt32:
        detail::appendJSONInteger(m_result, uint64_t(reflection->GetUInt32(message, fd)));
        return;
    case FieldKind::UInt64:
        // Unsigned kinds stay unsigned on the way to the text; through int64_t, 2^64 - 1 would
        // come out as -1.
        detail::appendJSONInteger(m_result, uint64_t(reflection->GetUInt64(message, fd)));
        return;
    case FieldKind::Float:
        // Widening to double is exact, so what gets written is the float's real value: 0.1f
        // arrives as about 0.100000001490116, not as 0.1.
        detail::appendJSONDouble(m_result, double(reflection->GetFloat(message, fd)));
        return;
    case FieldKind::Double:
        detail::appendJSONDouble(m_result, reflection->GetDouble(message, fd));
        return;
    case FieldKind::Enum:
        // Enums travel as their numbers, which also covers values that have no name in the enum
        // type.
        detail::appendJSONInteger(m_result, int64_t(reflection->GetEnumValue(message, fd)));
        return;
    case FieldKind::String:
    case FieldKind::Bytes:
        // The reference may point into the message or into m_scratch, so it has to be used up
        // before the next string is fetched.
        writeString(field, reflection->GetStringReference(message, fd, &m_scratch));
        return;
    case FieldKind::Message:
        writeMessage(field, reflection->GetMessage(message, fd));
        return;
    // visit() has already thrown for a map, and the value of a map entry cannot itself be a map.
    case FieldKind::Map:
        break;
    }
}

// Counterpart of writeSingular for one element of a repeated field: the same text per kind, read
// through the GetRepeated accessors. A change to how a kind is written belongs in both switches.
void PBLiteEncodingVisitor::writeElement(const gp::Message &message,
                                         const gp::Reflection *reflection, const FieldInfo &field,
                                         int index)
{
    const gp::FieldDescriptor *fd = field.field;
    switch (field.kind) {
    case FieldKind::Bool:
        m_result.append(reflection->GetRepeatedBool(message, fd, index) ? "true" : "false");
        return;
    case FieldKind::Int32:
        detail::appendJSONInteger(m_result,
                                  int64_t(reflection->GetRepeatedInt32(message, fd, index)));
        return;
    case FieldKind::Int64:
        detail::appendJSONInteger(m_result,
                                  int64_t(reflection->GetRepeatedInt64(message, fd, index)));
        return;
    case FieldKind::UInt32:
        detail::appendJSONInteger(m_result,
                                  uint64_t(reflection->GetRepeatedUInt32(message, fd, index)));
        return;
    case FieldKind::UInt64:
        detail::appendJSONInteger(m_result,
                                  uint64_t(reflection->GetRepeatedUInt64(message, fd, index)));
        return;
    case FieldKind::Float:
        detail::appendJSONDouble(m_result,
                                 double(reflection->GetRepeatedFloat(message, fd, index)));
        return;
    case FieldKind::Double:
        detail::appendJSONDouble(m_result, reflection->GetRepeatedDouble(message, fd, index));
        return;
    case FieldKind::Enum:
        detail::appendJSONInteger(m_result,
                                  int64_t(reflection->GetRepeatedEnumValue(message, fd, index)));
        return;
    case FieldKind::String:
    case FieldKind::Bytes:
        writeString(field, reflection->GetRepeatedStringReference(message, fd, index, &m_scratch));
        return;
    case FieldKind::Message:
        writeMessage(field, reflection->GetRepeatedMessage(message, fd, index));
        return;
    case FieldKind::Map:
        break;
    }
}

void PBLiteEncodingVisitor::writeString(const FieldInfo &field, const std::string &value)
{
    if (field.kind == FieldKind::String && !detail::isValidUTF8(value)) {
        // Text that is not UTF-8 could neither be written as a JSON string nor read back.
        throw PBLiteError::invalidUTF8();
    }
    // Strings marked binary share the base64 path with bytes. The UTF-8 test stands before this
    // branch so that it covers them too, while bytes fields may hold any content.
    if (field.kind == FieldKind::String && !field.binary) {
        detail::appendJSONString(m_result, value);
        return;
    }
    // Base64 output contains nothing that JSON would need escaped, so plain quotes around it are
    // enough.
    m_result.push_back('"');
    detail::appendBase64(m_result, value);
    m_result.push_back('"');
}

void PBLiteEncodingVisitor::writeMessage(const FieldInfo &field, const gp::Message &value)
{
    if (!field.binary) {
        PBLiteEncodingVisitor nested(m_tables.nestedTable(field), m_result, m_tables);
        nested.visit(value);
        return;
    }
    // SerializePartialToString does not look at required fields, so a missing one has to be caught
    // here. The array form above makes no such check.
    if (!value.IsInitialized()) {
        throw PBLiteError::binaryEncodingFailure();
    }
    std::string bytes;
    // Serialization can still fail on an initialized message, for instance when it exceeds
    // protobuf's 2 GB limit.
    if (!value.SerializePartialToString(&bytes)) {
        throw PBLiteError::binaryEncodingFailure();
    }
    m_result.push_back('"');
    detail::appendBase64(m_result, bytes);
    m_result.push_back('"');
}

// Never returns: it gathers the entries only to attach them to the error. A map from int32 to
// string holding 7 and "a" is reported as `{"7":"a"}`.
void PBLiteEncodingVisitor::failOnMap(const gp::Message &message, const FieldInfo &field)
{
    // The error carries the map as a JSON object: keys as text, values in their PBLite form.
    const gp::Reflection *reflection = message.GetReflection();
    const gp::Descriptor *entryType = field.field->message_type();
    const gp::FieldDescriptor *keyField = entryType->map_key();
    nlohmann::json object = nlohmann::json::object();
    const detail::MessageTable &entryTable = m_tables.tableFor(entryType);
    // Protobuf models a map as repeated entry messages with the key as field 1 and the value as
    // field 2, hence the lookup of 2 here and the element-wise access below.
    const FieldInfo *valueInfo = entryTable.find(2);
    const int count = reflection->FieldSize(message, field.field);
    for (int i = 0; i < count; ++i) {
        const gp::Message &entry = reflection->GetRepeatedMessage(message, field.field, i);
        const gp::Reflection *entryReflection = entry.GetReflection();
        std::string key;
        switch (keyField->cpp_type()) {
        case gp::FieldDescriptor::CPPTYPE_STRING:
            key = entryReflection->GetString(entry, keyField);
            break;
        case gp::FieldDescriptor::CPPTYPE_BOOL:
            key = entryReflection->GetBool(entry, keyField) ? "true" : "false";
            break;
        case gp::FieldDescriptor::CPPTYPE_INT32:
            key = std::to_string(entryReflection->GetInt32(entry, keyField));
            break;
        case gp::FieldDescriptor::CPPTYPE_INT64:
            key = std::to_string(entryReflection->GetInt64(entry, keyField));
            break;
        case gp::FieldDescriptor::CPPTYPE_UINT32:
            key = std::to_string(entryReflection->GetUInt32(entry, keyField));
            break;
        case gp::FieldDescriptor::CPPTYPE_UINT64:
            key = std::to_string(entryReflection->GetUInt64(entry, keyField));
            break;
        // Protobuf allows only integer, bool and string keys, so no valid map type gets here.
        default:
            break;
        }
        std::string valueText;
        try {
            // The value is written to a string of its own, leaving m_result alone. Calling
            // writeSingular directly skips the presence test of visit(), so a value of 0 shows up
            // as 0 instead of being dropped.
            PBLiteEncodingVisitor valueWriter(entryTable, valueText, m_tables);
            valueWriter.writeSingular(entry, entryReflection, *valueInfo);
            // With exceptions switched off, the parser returns a discarded value for malformed
            // text, so no foreign exception can replace the PBLiteError thrown at the end.
            object[key] = nlohmann::json::parse(valueText, nullptr, false);
        } catch (const PBLiteError &) {
            // A value that cannot be encoded becomes null, so that the map itself remains the
            // reported error.
            object[key] = nullptr;
        }
    }
    throw PBLiteError::expectedJSONArray(object);
}

} // namespace palomet::PBLite
