/*
 * Converts protobuf messages to and from JSON arrays through descriptors and reflection, so no
 * message type needs code of its own. Encoding runs from Encoder into encodeMessage, which hands
 * fields to singularValue or repeatedValue; both come back to encodeMessage for nested messages.
 * Decoding runs from PBLiteDecoder into decodeMessage, which hands array elements to readSingular
 * or readRepeated, and these recurse the same way with a depth count. The number and base64
 * readers return nothing for a value they cannot take: a singular field turns that into a
 * PBLiteError, while a list mostly skips the element.
 */
#include "ReducedPBLite.h"

#include "Base64.h"

#include <google/protobuf/descriptor.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <optional>
#include <string_view>

namespace palomet::extension::pblite {

namespace gp = google::protobuf;
using nlohmann::json;

namespace {

// The numbers leave through PBLiteError::code(), so renumbering an entry changes what callers see.
enum ErrorCode {
    notAnArray = 1,
    floating = 2,
    signedInteger = 3,
    unsignedInteger = 4,
    boolean = 5,
    string = 6,
    bytes = 7,
};

// The one field the extension sends whose strings travel as base64 of their UTF-8 bytes.
bool isBinaryField(const gp::Descriptor *container, const gp::FieldDescriptor *field)
{
    // Both directions ask with the descriptor of the message that holds the field, since a number
    // alone is not unique: field 9 of another message type is coded the normal way.
    return field->number() == 9 && container->full_name() == "rpc.OutgoingRPCMessage";
}

std::string base64Of(const std::string &data)
{
    // fromRawData does not copy, so the bytes of data must stay alive until toBase64 has built its
    // own array; both happen within this one expression.
    return QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()))
        .toBase64()
        .toStdString();
}

// ---- encoding ---------------------------------------------------------------------------------

json encodeMessage(const gp::Message &message);

// Chooses the reflection getter by the declared type, because protobuf treats a getter of the
// wrong C++ type as a fatal error. Integers are widened to 64 bits and stay JSON numbers, even the
// 64-bit kinds, for which the decoder would also take text.
json singularValue(const gp::Message &m, const gp::FieldDescriptor *f, bool binary)
{
    const gp::Reflection *r = m.GetReflection();
    switch (f->type()) {
    case gp::FieldDescriptor::TYPE_INT32:
    case gp::FieldDescriptor::TYPE_SINT32:
    case gp::FieldDescriptor::TYPE_SFIXED32:
        return std::int64_t(r->GetInt32(m, f));
    case gp::FieldDescriptor::TYPE_INT64:
    case gp::FieldDescriptor::TYPE_SINT64:
    case gp::FieldDescriptor::TYPE_SFIXED64:
        return std::int64_t(r->GetInt64(m, f));
    case gp::FieldDescriptor::TYPE_UINT32:
    case gp::FieldDescriptor::TYPE_FIXED32:
        return std::uint64_t(r->GetUInt32(m, f));
    case gp::FieldDescriptor::TYPE_UINT64:
    case gp::FieldDescriptor::TYPE_FIXED64:
        return std::uint64_t(r->GetUInt64(m, f));
    case gp::FieldDescriptor::TYPE_FLOAT:
        return double(r->GetFloat(m, f));
    case gp::FieldDescriptor::TYPE_DOUBLE:
        return r->GetDouble(m, f);
    case gp::FieldDescriptor::TYPE_BOOL:
        return r->GetBool(m, f);
    case gp::FieldDescriptor::TYPE_ENUM:
        // Written by number, so an enum value without a declared name is still encoded.
        return std::int64_t(r->GetEnumValue(m, f));
    case gp::FieldDescriptor::TYPE_STRING:
        return binary ? base64Of(r->GetString(m, f)) : r->GetString(m, f);
    case gp::FieldDescriptor::TYPE_BYTES:
        return base64Of(r->GetString(m, f));
    case gp::FieldDescriptor::TYPE_MESSAGE:
    case gp::FieldDescriptor::TYPE_GROUP: {
        const gp::Message &nested = r->GetMessage(m, f);
        // A nested message normally becomes a nested array. In the binary field it is serialized
        // to protobuf's wire format instead and travels as one base64 string.
        if (!binary)
            return encodeMessage(nested);
        std::string wire;
        if (!nested.SerializeToString(&wire))
            throw PBLiteError(bytes);
        return base64Of(wire);
    }
    }
    return nullptr;
}

// Applies the conversions of singularValue to a list, in order. Nothing is skipped, so n elements
// give n entries, and an empty nested message still takes its place as an empty array.
json repeatedValue(const gp::Message &m, const gp::FieldDescriptor *f, bool binary)
{
    const gp::Reflection *r = m.GetReflection();
    const int n = r->FieldSize(m, f);
    json out = json::array();
    for (int i = 0; i < n; ++i) {
        switch (f->type()) {
        case gp::FieldDescriptor::TYPE_INT32:
        case gp::FieldDescriptor::TYPE_SINT32:
        case gp::FieldDescriptor::TYPE_SFIXED32:
            out.push_back(std::int64_t(r->GetRepeatedInt32(m, f, i)));
            break;
        case gp::FieldDescriptor::TYPE_INT64:
        case gp::FieldDescriptor::TYPE_SINT64:
        case gp::FieldDescriptor::TYPE_SFIXED64:
            out.push_back(std::int64_t(r->GetRepeatedInt64(m, f, i)));
            break;
        case gp::FieldDescriptor::TYPE_UINT32:
        case gp::FieldDescriptor::TYPE_FIXED32:
            out.push_back(std::uint64_t(r->GetRepeatedUInt32(m, f, i)));
            break;
        case gp::FieldDescriptor::TYPE_UINT64:
        case gp::FieldDescriptor::TYPE_FIXED64:
            out.push_back(std::uint64_t(r->GetRepeatedUInt64(m, f, i)));
            break;
        case gp::FieldDescriptor::TYPE_FLOAT:
            out.push_back(double(r->GetRepeatedFloat(m, f, i)));
            break;
        case gp::FieldDescriptor::TYPE_DOUBLE:
            out.push_back(r->GetRepeatedDouble(m, f, i));
            break;
        case gp::FieldDescriptor::TYPE_BOOL:
            out.push_back(r->GetRepeatedBool(m, f, i));
            break;
        case gp::FieldDescriptor::TYPE_ENUM:
            out.push_back(std::int64_t(r->GetRepeatedEnumValue(m, f, i)));
            break;
        case gp::FieldDescriptor::TYPE_STRING: {
            const std::string &s = r->GetRepeatedString(m, f, i);
            out.push_back(binary ? json(base64Of(s)) : json(s));
            break;
        }
        case gp::FieldDescriptor::TYPE_BYTES:
            out.push_back(base64Of(r->GetRepeatedString(m, f, i)));
            break;
        case gp::FieldDescriptor::TYPE_MESSAGE:
        case gp::FieldDescriptor::TYPE_GROUP: {
            const gp::Message &nested = r->GetRepeatedMessage(m, f, i);
            if (!binary) {
                out.push_back(encodeMessage(nested));
                break;
            }
            std::string wire;
            if (!nested.SerializeToString(&wire))
                throw PBLiteError(bytes);
            out.push_back(base64Of(wire));
            break;
        }
        }
    }
    return out;
}

// Puts each written field at the index given by its number. With field 1 set to 7 and field 4 set
// to true, the result is [7,null,null,true]; with nothing set it is [].
json encodeMessage(const gp::Message &message)
{
    const gp::Reflection *r = message.GetReflection();
    std::vector<const gp::FieldDescriptor *> fields;
    // Only the set fields, as presence rules define them; a chosen oneof member counts even at
    // its default value. Unknown fields are not in this list.
    r->ListFields(message, &fields);
    // A default json value is null, not an array. Without this start an empty message would encode
    // as null, which the decoder reads as an absent field.
    json result = json::array();
    for (const gp::FieldDescriptor *f : fields) {
        // Protobuf reports a map field as repeated too, so it has to be left out before the choice
        // below. Its index stays null when a higher field follows.
        if (f->is_extension() || f->is_map())
            continue;
        const bool binary = isBinaryField(message.GetDescriptor(), f);
        json value = f->is_repeated() ? repeatedValue(message, f, binary)
                                      : singularValue(message, f, binary);
        // Field numbers start at 1 and indexes at 0. The loop pads the gap: with one entry
        // present, field 4 has index 3, so three nulls are appended and the last one is then
        // replaced by the value.
        const auto index = static_cast<std::size_t>(f->number() - 1);
        while (result.size() <= index)
            result.push_back(nullptr);
        result[index] = std::move(value);
    }
    while (!result.empty() && result.back().is_null())
        result.erase(result.end() - 1);
    return result;
}

// ---- decoding ---------------------------------------------------------------------------------

// An optional sign, then one or more ASCII digits and nothing else.
bool splitIntegerText(std::string_view text, bool *negative, std::string_view *digits)
{
    *negative = false;
    // "-12" gives negative = true and digits "12"; a sign alone fails below. The digits are a view
    // into the caller's text, so that text must outlive them.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        *negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *digits = text;
    return true;
}

// Expects digits only, as splitIntegerText leaves them. Returns nothing when the number does not
// fit in 64 bits; leading zeros do no harm.
std::optional<std::uint64_t> magnitudeOf(std::string_view digits)
{
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. At value
        // 1844674407370955161 a final digit 5 still passes and gives the largest 64-bit number,
        // while a 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// A JSON number (or, where allowed, integer text) as a signed 64-bit value. A number with a
// fraction or beyond the range does not read.
std::optional<std::int64_t> readSigned(const json &v, bool allowText)
{
    // The JSON parser stores integers without a minus sign as unsigned and negative ones as
    // signed, so both kinds must be handled for one field.
    switch (v.type()) {
    case json::value_t::number_integer:
        return v.get<std::int64_t>();
    case json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(u);
    }
    case json::value_t::number_float: {
        const double d = v.get<double>();
        // Casting a double outside the target range is undefined, so the range is checked first.
        // The lower bound, -2^63, is itself allowed; the upper bound is exclusive because 2^63 no
        // longer fits. 3.0 reads as 3, while 3.5 is refused.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
            d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    case json::value_t::string: {
        if (!allowText)
            return std::nullopt;
        bool negative = false;
        std::string_view digits;
        if (!splitIntegerText(v.get_ref<const std::string &>(), &negative, &digits))
            return std::nullopt;
        const auto magnitude = magnitudeOf(digits);
        if (!magnitude)
            return std::nullopt;
        // The negative side reaches one further than the positive, hence the + 1. The subtraction
        // is done unsigned, where wrapping is defined: for "-5" it gives 2^64 - 5, which converts
        // to -5, and a magnitude of 2^63 gives the minimum without overflowing.
        if (negative) {
            if (*magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1)
                return std::nullopt;
            return static_cast<std::int64_t>(0 - *magnitude);
        }
        if (*magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(*magnitude);
    }
    default:
        return std::nullopt;
    }
}

// The unsigned counterpart of readSigned: negative numbers, fractions and values of 2^64 or more
// do not read.
std::optional<std::uint64_t> readUnsigned(const json &v, bool allowText)
{
    switch (v.type()) {
    case json::value_t::number_unsigned:
        return v.get<std::uint64_t>();
    case json::value_t::number_integer: {
        const auto i = v.get<std::int64_t>();
        if (i < 0)
            return std::nullopt;
        return std::uint64_t(i);
    }
    case json::value_t::number_float: {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < 0 || d >= 18446744073709551616.0)
            return std::nullopt;
        return static_cast<std::uint64_t>(d);
    }
    case json::value_t::string: {
        if (!allowText)
            return std::nullopt;
        bool negative = false;
        std::string_view digits;
        if (!splitIntegerText(v.get_ref<const std::string &>(), &negative, &digits))
            return std::nullopt;
        const auto magnitude = magnitudeOf(digits);
        // A minus sign is accepted only before zero: "-0" reads as 0, "-1" does not read.
        if (!magnitude || (negative && *magnitude != 0))
            return std::nullopt;
        return *magnitude;
    }
    default:
        return std::nullopt;
    }
}

// strtod in the POSIX locale, whatever locale the process has chosen.
std::optional<double> readFloatingText(const std::string &text)
{
    // Created once, on the first call, and kept for the life of the process. With the process
    // locale, one that uses a decimal comma would stop reading "1.5" at the point.
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", nullptr);
    if (text.empty())
        return std::nullopt;
    const char first = text.front();
    // strtod skips leading white space by itself, so such text has to be refused here to keep "
    // 1.5" from reading.
    if (first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' ||
        first == '\r' || first == '\0')
        return std::nullopt;
    char *end = nullptr;
    const double d = strtod_l(text.c_str(), &end, posix);
    // The whole text must have been used. This refuses "1.5x", text with no number in it and text
    // with an embedded null character. What strtod itself knows, such as "inf", "nan" or
    // hexadecimal, does read.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return d;
}

// Integers are accepted as well; beyond 2^53 they may be rounded to the nearest double.
std::optional<double> readFloating(const json &v, bool allowText)
{
    if (v.is_number())
        return v.get<double>();
    if (allowText && v.is_string())
        return readFloatingText(v.get_ref<const std::string &>());
    return std::nullopt;
}

// Passes a missing value through, so it can wrap readSigned directly. A value out of range becomes
// missing instead of being cut: 2147483648 does not turn into a negative number.
std::optional<std::int32_t> toInt32(std::optional<std::int64_t> v)
{
    if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
        *v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(*v);
}

std::optional<std::uint32_t> toUInt32(std::optional<std::uint64_t> v)
{
    if (!v || *v > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return std::uint32_t(*v);
}

// The std::string here only holds bytes: the result may contain nulls and need not be text.
std::optional<std::string> readBase64(const json &v)
{
    if (!v.is_string())
        return std::nullopt;
    const auto decoded = base64::decodeStandard(v.get_ref<const std::string &>());
    if (!decoded)
        return std::nullopt;
    return decoded->toStdString();
}

// Turns a missing value into a PBLiteError with the given code, which ends the whole decode, not
// just the current field.
template <typename T> T require(std::optional<T> value, int code)
{
    if (!value)
        throw PBLiteError(code);
    return *value;
}

// Nesting deeper than protobuf's own binary limit is not followed: such a field stays unset.
constexpr int kMaxDepth = 100;

// Declared ahead because the two readers below and decodeMessage call each other.
void decodeMessage(const json &array, gp::Message *message, int depth);

// Sets one non-repeated field. Numbers may also arrive as text here, so "42" is fine for an
// integer field. A scalar of the wrong kind throws, whereas an ordinary nested message of the
// wrong kind is passed over.
void readSingular(const json &v, gp::Message *m, const gp::FieldDescriptor *f, bool binary,
                  int depth)
{
    const gp::Reflection *r = m->GetReflection();
    switch (f->type()) {
    case gp::FieldDescriptor::TYPE_INT32:
    case gp::FieldDescriptor::TYPE_SINT32:
    case gp::FieldDescriptor::TYPE_SFIXED32:
        r->SetInt32(m, f, require(toInt32(readSigned(v, true)), signedInteger));
        return;
    case gp::FieldDescriptor::TYPE_INT64:
    case gp::FieldDescriptor::TYPE_SINT64:
    case gp::FieldDescriptor::TYPE_SFIXED64:
        r->SetInt64(m, f, require(readSigned(v, true), signedInteger));
        return;
    case gp::FieldDescriptor::TYPE_UINT32:
    case gp::FieldDescriptor::TYPE_FIXED32:
        r->SetUInt32(m, f, require(toUInt32(readUnsigned(v, true)), unsignedInteger));
        return;
    case gp::FieldDescriptor::TYPE_UINT64:
    case gp::FieldDescriptor::TYPE_FIXED64:
        r->SetUInt64(m, f, require(readUnsigned(v, true), unsignedInteger));
        return;
    case gp::FieldDescriptor::TYPE_FLOAT:
        r->SetFloat(m, f, static_cast<float>(require(readFloating(v, true), floating)));
        return;
    case gp::FieldDescriptor::TYPE_DOUBLE:
        r->SetDouble(m, f, require(readFloating(v, true), floating));
        return;
    case gp::FieldDescriptor::TYPE_BOOL:
        // Numbers count as true unless they are 0, so 2 reads as true. Text such as "true" is an
        // error.
        if (v.is_boolean())
            r->SetBool(m, f, v.get<bool>());
        else if (v.is_number())
            r->SetBool(m, f, v.get<double>() != 0);
        else
            throw PBLiteError(boolean);
        return;
    case gp::FieldDescriptor::TYPE_ENUM:
        r->SetEnumValue(m, f, require(toInt32(readSigned(v, true)), signedInteger));
        return;
    case gp::FieldDescriptor::TYPE_STRING:
        // Strings of the binary field are taken as they are: only messages and encoding use it.
        if (!v.is_string())
            throw PBLiteError(string);
        r->SetString(m, f, v.get<std::string>());
        return;
    case gp::FieldDescriptor::TYPE_BYTES:
        r->SetString(m, f, require(readBase64(v), bytes));
        return;
    case gp::FieldDescriptor::TYPE_MESSAGE:
    case gp::FieldDescriptor::TYPE_GROUP:
        // The binary form is parsed by protobuf itself, so the depth count used for nested arrays
        // does not apply to it.
        if (binary) {
            const std::string wire = require(readBase64(v), bytes);
            if (!r->MutableMessage(m, f)->ParseFromString(wire))
                throw PBLiteError(bytes);
        } else if (v.is_array() && depth < kMaxDepth) {
            decodeMessage(v, r->MutableMessage(m, f), depth + 1);
        }
        // Any other value leaves the field unset.
        return;
    }
}

// Appends the readable elements of a list. Numbers as text are not accepted here, unlike in
// readSingular: [1,"2",3] gives 1 and 3 for an integer field. Skipped elements leave no gap, so
// later ones move up.
void readRepeated(const json &v, gp::Message *m, const gp::FieldDescriptor *f, bool binary,
                  int depth)
{
    if (!v.is_array())
        return;
    const gp::Reflection *r = m->GetReflection();
    for (const json &e : v) {
        switch (f->type()) {
        case gp::FieldDescriptor::TYPE_INT32:
        case gp::FieldDescriptor::TYPE_SINT32:
        case gp::FieldDescriptor::TYPE_SFIXED32:
            if (auto x = toInt32(readSigned(e, false)))
                r->AddInt32(m, f, *x);
            break;
        case gp::FieldDescriptor::TYPE_INT64:
        case gp::FieldDescriptor::TYPE_SINT64:
        case gp::FieldDescriptor::TYPE_SFIXED64:
            if (auto x = readSigned(e, false))
                r->AddInt64(m, f, *x);
            break;
        case gp::FieldDescriptor::TYPE_UINT32:
        case gp::FieldDescriptor::TYPE_FIXED32:
            if (auto x = toUInt32(readUnsigned(e, false)))
                r->AddUInt32(m, f, *x);
            break;
        case gp::FieldDescriptor::TYPE_UINT64:
        case gp::FieldDescriptor::TYPE_FIXED64:
            if (auto x = readUnsigned(e, false))
                r->AddUInt64(m, f, *x);
            break;
        case gp::FieldDescriptor::TYPE_FLOAT:
            if (auto x = readFloating(e, false))
                r->AddFloat(m, f, static_cast<float>(*x));
            break;
        case gp::FieldDescriptor::TYPE_DOUBLE:
            if (auto x = readFloating(e, false))
                r->AddDouble(m, f, *x);
            break;
        case gp::FieldDescriptor::TYPE_BOOL:
            // Anything that is neither a boolean nor a number counts as true.
            if (e.is_boolean())
                r->AddBool(m, f, e.get<bool>());
            else if (e.is_number())
                r->AddBool(m, f, e.get<double>() != 0);
            else
                r->AddBool(m, f, true);
            break;
        case gp::FieldDescriptor::TYPE_ENUM:
            if (auto x = toInt32(readSigned(e, false)))
                r->AddEnumValue(m, f, *x);
            break;
        case gp::FieldDescriptor::TYPE_STRING:
            if (e.is_string())
                r->AddString(m, f, e.get<std::string>());
            break;
        case gp::FieldDescriptor::TYPE_BYTES:
            // Bytes are stricter than the other scalars in a list: one element that does not
            // decode throws and fails the whole message.
            r->AddString(m, f, require(readBase64(e), bytes));
            break;
        case gp::FieldDescriptor::TYPE_MESSAGE:
        case gp::FieldDescriptor::TYPE_GROUP:
            if (binary) {
                const std::string wire = require(readBase64(e), bytes);
                if (!r->AddMessage(m, f)->ParseFromString(wire))
                    throw PBLiteError(bytes);
            } else if (e.is_array() && depth < kMaxDepth) {
                // AddMessage is called only once the element is known to be usable, so a skipped
                // one leaves no empty message behind. An empty array does add one.
                decodeMessage(e, r->AddMessage(m, f), depth + 1);
            }
            break;
        }
    }
}

// Index i holds field i + 1. Indexes are visited in rising order, so when several members of a
// oneof are given, the one with the highest number that gets set remains.
void decodeMessage(const json &array, gp::Message *message, int depth)
{
    const gp::Descriptor *descriptor = message->GetDescriptor();
    for (std::size_t i = 0; i < array.size(); ++i) {
        const json &v = array[i];
        // Null means absent and must be skipped here, because the singular readers would throw on
        // it. The second test keeps i + 1 within int for the lookup below.
        if (v.is_null() || i >= std::size_t(std::numeric_limits<int>::max()))
            continue;
        const gp::FieldDescriptor *f = descriptor->FindFieldByNumber(int(i + 1));
        // Fields this schema does not know are ignored, so longer arrays still decode. Map fields
        // are skipped as in encoding; otherwise they would be read as lists of messages.
        if (!f || f->is_map())
            continue;
        const bool binary = isBinaryField(descriptor, f);
        if (f->is_repeated())
            readRepeated(v, message, f, binary, depth);
        else
            readSingular(v, message, f, binary, depth);
    }
}

} // namespace

// what() has text for every code, for example "PBLite error 4", while description() stays empty
// except for code 1.
PBLiteError::PBLiteError(int code)
    : std::runtime_error(code == notAnArray ? "Expected JSON array"
                                            : "PBLite error " + std::to_string(code)),
      m_code(code), m_description(code == notAnArray ? "Expected JSON array" : "")
{}

json Encoder::encode(const gp::Message &message)
{
    return encodeMessage(message);
}

QByteArray Encoder::encodeBody(const gp::Message &message)
{
    // The arguments ask for one line without spaces and leave non-ASCII characters unescaped.
    // Invalid UTF-8 in a string is replaced by U+FFFD; the default handler would throw instead.
    return QByteArray::fromStdString(
        encodeMessage(message).dump(-1, ' ', false, json::error_handler_t::replace));
}

void PBLiteDecoder::decode(const json &value, gp::Message *message)
{
    // Cleared before the check, so the caller finds no old content even when the value is not an
    // array.
    message->Clear();
    if (!value.is_array())
        throw PBLiteError(notAnArray);
    // Fields set before a failure must not survive it. Every exception type is caught and passed
    // on unchanged, not only PBLiteError.
    try {
        decodeMessage(value, message, 0);
    } catch (...) {
        message->Clear();
        throw;
    }
}

} // namespace palomet::extension::pblite
