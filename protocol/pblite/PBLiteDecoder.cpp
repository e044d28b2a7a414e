/*
 * Fills a protobuf message from a parsed JSON array by way of reflection. The constructor notes
 * which positions are not null, nextField steps through them, and decodeMessage hands those found
 * in the message's table to readField. From there repeated fields go element by element to
 * readElement and single ones to readSingular, and both use the same value readers. A nested array
 * gets a decoder of its own, one level deeper, with the same table cache. A value that cannot be
 * read throws PBLiteError and leaves the fields set so far in place, so callers decode into a
 * fresh message.
 */
#include "PBLiteDecoder.h"

#include <cmath>
#include <limits>

#include <google/protobuf/descriptor.h>

#include "PBLiteError.h"
#include "PBLiteText.h"

namespace palomet::PBLite {

namespace gp = google::protobuf;
using detail::FieldInfo;
using detail::FieldKind;
using nlohmann::json;

namespace {

// 2^63 and 2^64 as doubles: the exclusive upper bounds of integral doubles that fit.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// Takes any JSON number or string that stands for a whole number within int64_t; null, booleans,
// arrays and objects fall to the default case and throw.
int64_t readSigned(const json &value)
{
    switch (value.type()) {
    case json::value_t::number_integer:
        return value.get_ref<const json::number_integer_t &>();
    case json::value_t::number_unsigned: {
        const uint64_t u = value.get_ref<const json::number_unsigned_t &>();
        // The JSON parser stores non-negative integers as unsigned, so an ordinary 5 arrives here;
        // only values above 2^63 - 1 are refused.
        if (u <= uint64_t(std::numeric_limits<int64_t>::max())) {
            return int64_t(u);
        }
        break;
    }
    case json::value_t::number_float: {
        // Integral values only (1e3 reads 1000); fractions and values out of range fail.
        const double d = value.get_ref<const json::number_float_t &>();
        // The upper bound is exclusive because 2^63 has an exact double and 2^63 - 1 has none. NaN
        // fails the comparisons as well, so the cast, undefined outside the range, never sees it.
        if (d >= -kTwoPow63 && d < kTwoPow63 && std::trunc(d) == d) {
            return int64_t(d);
        }
        break;
    }
    case json::value_t::string:
        if (const auto parsed = detail::parseSignedText(value.get_ref<const std::string &>())) {
            return *parsed;
        }
        break;
    default:
        break;
    }
    throw PBLiteError::decodingFailure();
}

uint64_t readUnsigned(const json &value)
{
    switch (value.type()) {
    case json::value_t::number_unsigned:
        return value.get_ref<const json::number_unsigned_t &>();
    case json::value_t::number_integer: {
        const int64_t i = value.get_ref<const json::number_integer_t &>();
        // A negative number must not reach the cast, which would turn -1 into
        // 18446744073709551615.
        if (i >= 0) {
            return uint64_t(i);
        }
        break;
    }
    case json::value_t::number_float: {
        const double d = value.get_ref<const json::number_float_t &>();
        // Excludes 2^64 itself and NaN, for which the conversion would be undefined; 1.5 fails the
        // trunc test.
        if (d >= 0.0 && d < kTwoPow64 && std::trunc(d) == d) {
            return uint64_t(d);
        }
        // -0.0 compares equal to 0.0 and is caught above.
        break;
    }
    case json::value_t::string:
        if (const auto parsed = detail::parseUnsignedText(value.get_ref<const std::string &>())) {
            return *parsed;
        }
        break;
    default:
        break;
    }
    throw PBLiteError::decodingFailure();
}

// Integers are accepted but may lose precision: beyond 2^53 not each one has a double, so
// 9007199254740993 reads as 9007199254740992.
double readDouble(const json &value)
{
    switch (value.type()) {
    case json::value_t::number_integer:
        return double(value.get_ref<const json::number_integer_t &>());
    case json::value_t::number_unsigned:
        return double(value.get_ref<const json::number_unsigned_t &>());
    case json::value_t::number_float:
        return value.get_ref<const json::number_float_t &>();
    case json::value_t::string:
        if (const auto parsed = detail::parseFloatingText(value.get_ref<const std::string &>())) {
            return *parsed;
        }
        break;
    default:
        break;
    }
    throw PBLiteError::decodingFailure();
}

// NaN fails both range comparisons and passes through the plain cast at the end, staying NaN.
float narrowToFloat(double value)
{
    // Out of float's range the conversion is undefined in C++; IEEE rounding gives infinity.
    constexpr double maxFloat = std::numeric_limits<float>::max();
    if (value > maxFloat || value < -maxFloat) {
        // Values that round to FLT_MAX still do so; beyond half an ulp they overflow.
        const double limit = maxFloat + std::ldexp(1.0, 103); // FLT_MAX + half an ulp
        // The limit itself lies halfway to the next step and rounds to infinity, hence >= here.
        // For example, 3.4028235e38 is just above FLT_MAX but below the limit and gives FLT_MAX,
        // while 3.5e38 gives infinity.
        if (value >= limit) {
            return std::numeric_limits<float>::infinity();
        }
        if (value <= -limit) {
            return -std::numeric_limits<float>::infinity();
        }
        return value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    }
    return static_cast<float>(value);
}

// Unlike the number readers, this one takes no strings: "true" and "1" both throw.
bool readBool(const json &value)
{
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get_ref<const json::boolean_t &>();
    case json::value_t::number_integer:
        return value.get_ref<const json::number_integer_t &>() != 0;
    case json::value_t::number_unsigned:
        return value.get_ref<const json::number_unsigned_t &>() != 0;
    case json::value_t::number_float:
        // The number's integer part decides: 0.5 reads false.
        return std::trunc(value.get_ref<const json::number_float_t &>()) != 0.0;
    default:
        throw PBLiteError::decodingFailure();
    }
}

// Reads at full width first, so that 2147483648 is seen as out of range rather than wrapping to a
// negative number.
int32_t readInt32(const json &value)
{
    const int64_t v = readSigned(value);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        // Never stored cut to 32 bits.
        throw PBLiteError::decodingFailure();
    }
    return int32_t(v);
}

uint32_t readUInt32(const json &value)
{
    const uint64_t v = readUnsigned(value);
    // Negative input has already been refused by readUnsigned, so only the upper bound is left to
    // check.
    if (v > std::numeric_limits<uint32_t>::max()) {
        throw PBLiteError::decodingFailure();
    }
    return uint32_t(v);
}

int readEnum(const FieldInfo &field, const json &value)
{
    // Enum numbers are 32-bit on the wire; a wider reading cannot be kept as it is.
    const int32_t number = readInt32(value);
    // A closed enum cannot hold a number it does not declare, so the field's default takes its
    // place without an error. In a repeated field this keeps the element count and the positions
    // of the others. An open enum keeps the unknown number.
    if (!field.openEnum && !field.field->enum_type()->FindValueByNumber(number)) {
        return field.field->default_value_enum()->number();
    }
    return number;
}

// The reference points into value and is valid only as long as value is left alone.
const std::string &expectString(const json &value)
{
    if (!value.is_string()) {
        throw PBLiteError::expectedString(value);
    }
    return value.get_ref<const std::string &>();
}

// A value that is not a string and a string that is not base64 raise different errors, so the type
// is checked first.
std::string readBase64(const json &value)
{
    const std::string &text = expectString(value);
    std::string bytes;
    if (!detail::decodeBase64(text, bytes)) {
        throw PBLiteError::invalidBase64(text);
    }
    return bytes;
}

std::string readText(const FieldInfo &field, const json &value)
{
    // The base64 text is plain ASCII whatever it carries, so it is the decoded bytes that have to
    // be checked as UTF-8.
    if (field.binary) {
        std::string text = readBase64(value);
        if (!detail::isValidUTF8(text)) {
            throw PBLiteError::invalidUTF8();
        }
        return text;
    }
    const std::string &text = expectString(value);
    // The JSON reader only yields UTF-8, but a caller-built value may hold anything.
    if (!detail::isValidUTF8(text)) {
        throw PBLiteError::invalidUTF8();
    }
    return text;
}

} // namespace

// Collects the field numbers of the values present, in ascending order: [null, 5, null, "x"] gives
// 2 and 4. Null thus means absent, and such a position is never looked at again.
PBLiteDecoder::PBLiteDecoder(const json::array_t &values, const detail::MessageTable &messageType,
                             detail::TableCache &tables, int depth)
    : m_values(values), m_messageType(messageType), m_tables(tables), m_depth(depth)
{
    m_fieldNumbers.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (!values[i].is_null()) {
            m_fieldNumbers.push_back(static_cast<int>(i + 1));
        }
    }
}

// Sets the current number and value together, so the two always belong to each other. Nothing here
// rewinds m_fieldIndex, so a decoder serves for one pass over its array.
bool PBLiteDecoder::nextField()
{
    if (m_fieldIndex >= m_fieldNumbers.size()) {
        return false;
    }
    m_currentFieldNumber = m_fieldNumbers[m_fieldIndex++];
    // Field numbers start at 1 and array indexes at 0.
    m_currentValue = &m_values[m_currentFieldNumber - 1];
    return true;
}

void PBLiteDecoder::decodeMessage(gp::Message &message)
{
    const gp::Reflection *reflection = message.GetReflection();
    while (nextField()) {
        if (const FieldInfo *field = m_messageType.find(m_currentFieldNumber)) {
            readField(message, reflection, *field);
        }
        // Positions the message does not know (extra elements included) are ignored.
    }
}

void PBLiteDecoder::readField(gp::Message &message, const gp::Reflection *reflection,
                              const FieldInfo &field)
{
    const json &value = *m_currentValue;
    // Map fields have no array form here. A null at such a position was already skipped by the
    // constructor, so a message type with a map still decodes as long as the map is absent.
    if (field.kind == FieldKind::Map) {
        throw PBLiteError::decodingFailure();
    }
    if (field.repeated) {
        if (!value.is_array()) {
            throw PBLiteError::expectedArray(value);
        }
        // Nulls inside a repeated field are not skipped: each element goes to a reader, and all of
        // them refuse null. An empty array simply adds nothing.
        for (const json &element : value.get_ref<const json::array_t &>()) {
            readElement(message, reflection, field, element);
        }
        return;
    }
    // Each position is visited once, so in a fresh message a member already set must be another
    // field of the same oneof. With fields 1 and 2 in one oneof, [1, 2] throws at the second.
    if (field.oneof && reflection->GetOneofFieldDescriptor(message, field.oneof)) {
        // The member's own value is read first, so its read failure comes before the conflict.
        std::unique_ptr<gp::Message> scratch(message.New());
        // The scratch message has the same type, so the same reflection object works on it, and
        // the member set earlier in message is not replaced.
        readSingular(*scratch, reflection, field, value);
        throw PBLiteError::conflictingOneof();
    }
    readSingular(message, reflection, field, value);
}

// The value is read before the setter runs, so for everything but nested messages a failed read
// leaves the field untouched.
void PBLiteDecoder::readSingular(gp::Message &message, const gp::Reflection *reflection,
                                 const FieldInfo &field, const json &value)
{
    const gp::FieldDescriptor *fd = field.field;
    switch (field.kind) {
    case FieldKind::Bool:
        reflection->SetBool(&message, fd, readBool(value));
        return;
    case FieldKind::Int32:
        reflection->SetInt32(&message, fd, readInt32(value));
        return;
    case FieldKind::Int64:
        reflection->SetInt64(&message, fd, readSigned(value));
        return;
    case FieldKind::UInt32:
        reflection->SetUInt32(&message, fd, readUInt32(value));
        return;
    case FieldKind::UInt64:
        reflection->SetUInt64(&message, fd, readUnsigned(value));
        return;
    case FieldKind::Float:
        reflection->SetFloat(&message, fd, narrowToFloat(readDouble(value)));
        return;
    case FieldKind::Double:
        reflection->SetDouble(&message, fd, readDouble(value));
        return;
    case FieldKind::Enum:
        reflection->SetEnumValue(&message, fd, readEnum(field, value));
        return;
    case FieldKind::String:
        reflection->SetString(&message, fd, readText(field, value));
        return;
    case FieldKind::Bytes:
        // Reflection uses SetString for bytes fields as well; unlike text, the content is not
        // checked for UTF-8.
        reflection->SetString(&message, fd, readBase64(value));
        return;
    case FieldKind::Message:
        // MutableMessage marks the field as present before anything is read, so an empty array
        // yields a nested message that is set but empty.
        readNested(*reflection->MutableMessage(&message, fd), field, value);
        return;
    case FieldKind::Map:
        // Not reached through readField, which refuses maps first.
        throw PBLiteError::decodingFailure();
    }
}

// The counterpart of readSingular for one element: the same readers, but the value is appended, so
// the order of the JSON array is kept.
void PBLiteDecoder::readElement(gp::Message &message, const gp::Reflection *reflection,
                                const FieldInfo &field, const json &value)
{
    const gp::FieldDescriptor *fd = field.field;
    switch (field.kind) {
    case FieldKind::Bool:
        reflection->AddBool(&message, fd, readBool(value));
        return;
    case FieldKind::Int32:
        reflection->AddInt32(&message, fd, readInt32(value));
        return;
    case FieldKind::Int64:
        reflection->AddInt64(&message, fd, readSigned(value));
        return;
    case FieldKind::UInt32:
        reflection->AddUInt32(&message, fd, readUInt32(value));
        return;
    case FieldKind::UInt64:
        reflection->AddUInt64(&message, fd, readUnsigned(value));
        return;
    case FieldKind::Float:
        reflection->AddFloat(&message, fd, narrowToFloat(readDouble(value)));
        return;
    case FieldKind::Double:
        reflection->AddDouble(&message, fd, readDouble(value));
        return;
    case FieldKind::Enum:
        reflection->AddEnumValue(&message, fd, readEnum(field, value));
        return;
    case FieldKind::String:
        reflection->AddString(&message, fd, readText(field, value));
        return;
    case FieldKind::Bytes:
        reflection->AddString(&message, fd, readBase64(value));
        return;
    case FieldKind::Message:
        // Check the element before adding it, so that a failure leaves no empty element.
        if (field.binary ? !value.is_string() : !value.is_array()) {
            throw field.binary ? PBLiteError::expectedString(value)
                               : PBLiteError::expectedArray(value);
        }
        // An error deeper inside the element can still leave it added and partly filled.
        readNested(*reflection->AddMessage(&message, fd), field, value);
        return;
    case FieldKind::Map:
        throw PBLiteError::decodingFailure();
    }
}

// A binary field leaves the array form altogether: its bytes go to protobuf's own parser, which
// applies its own nesting limit, so m_depth plays no part on that branch.
void PBLiteDecoder::readNested(gp::Message &target, const FieldInfo &field, const json &value)
{
    if (field.binary) {
        const std::string bytes = readBase64(value);
        // Default binary options: not partial, the runtime's nesting limit, unknown fields kept.
        // (The partial parse plus the check is the same test without the runtime's log line.)
        if (!target.ParsePartialFromString(bytes) || !target.IsInitialized()) {
            throw PBLiteError::binaryDecodingFailure();
        }
        return;
    }
    if (!value.is_array()) {
        throw PBLiteError::expectedArray(value);
    }
    // Each nested array recurses through decodeMessage, readField and back to here, so this check
    // bounds the stack. It comes before the nested decoder is built: one at depth maxDepth - 1 can
    // still read its own fields, but no array message inside it.
    if (m_depth + 1 >= maxDepth) {
        throw PBLiteError::decodingFailure();
    }
    PBLiteDecoder nested(value.get_ref<const json::array_t &>(), m_tables.nestedTable(field),
                         m_tables, m_depth + 1);
    nested.decodeMessage(target);
}

} // namespace palomet::PBLite
