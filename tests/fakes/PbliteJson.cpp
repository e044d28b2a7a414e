/*
 * Converts protobuf messages to and from nested JSON arrays in which field number n sits at index
 * n - 1 and null marks an absent field. Both directions work through reflection: encode calls
 * encodeSingle for each value and decode calls readValue, and these two call back for nested
 * messages. One table names the fields that travel as base64 instead. Malformed input is reported
 * by throwing PbliteError, and a message may be partly filled by then. decodeCanonical adds a
 * check that the input is exactly what encode would write.
 */
#include "PbliteJson.h"

#include <google/protobuf/descriptor.h>

#include <QStringDecoder>

#include <map>
#include <set>
#include <string>

namespace palomet::fakes::pblite {

namespace gp = google::protobuf;
using nlohmann::json;

namespace {

// (message full name, field number) pairs whose values travel as base64 of their binary form.
bool isBinaryField(const gp::Descriptor *type, int number)
{
    // Both directions consult this table, so a new entry changes encoding and decoding together.
    // Keys are full names with the package: field 9 of rpc.OutgoingRPCMessage, for example,
    // becomes one base64 string.
    static const std::map<std::string, std::set<int>> table = {
        {"rpc.OutgoingRPCMessage", {9}},
        {"authentication.SignInGaiaRequest.Inner", {36}},
        {"authentication.SignInGaiaResponse", {2}},
        {"authentication.RPCGaiaData.UnknownContainer.Item2.Item1", {1}},
        {"authentication.RPCGaiaData.UnknownContainer.Item4", {1, 8}},
    };
    const auto it = table.find(type->full_name());
    return it != table.end() && it->second.count(number) > 0;
}

std::string b64(const std::string &bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

std::string where(const gp::Descriptor *type, const gp::FieldDescriptor *field)
{
    return type->full_name() + " field " + std::to_string(field->number()) + " (" + field->name() +
           ")";
}

// Turns one value into JSON; index matters only for repeated fields. Integers of every width
// become JSON numbers, not strings, and enums are written as their numbers.
json encodeSingle(const gp::Message &msg, const gp::Reflection *r, const gp::FieldDescriptor *f,
                  int index)
{
    const bool rep = f->is_repeated();
    const bool binary = isBinaryField(msg.GetDescriptor(), f->number());
    switch (f->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_INT32:
        return json(std::int64_t(rep ? r->GetRepeatedInt32(msg, f, index) : r->GetInt32(msg, f)));
    case gp::FieldDescriptor::CPPTYPE_INT64:
        return json(std::int64_t(rep ? r->GetRepeatedInt64(msg, f, index) : r->GetInt64(msg, f)));
    case gp::FieldDescriptor::CPPTYPE_UINT32:
        return json(
            std::uint64_t(rep ? r->GetRepeatedUInt32(msg, f, index) : r->GetUInt32(msg, f)));
    case gp::FieldDescriptor::CPPTYPE_UINT64:
        return json(
            std::uint64_t(rep ? r->GetRepeatedUInt64(msg, f, index) : r->GetUInt64(msg, f)));
    case gp::FieldDescriptor::CPPTYPE_DOUBLE:
        return json(rep ? r->GetRepeatedDouble(msg, f, index) : r->GetDouble(msg, f));
    case gp::FieldDescriptor::CPPTYPE_FLOAT:
        return json(double(rep ? r->GetRepeatedFloat(msg, f, index) : r->GetFloat(msg, f)));
    case gp::FieldDescriptor::CPPTYPE_BOOL:
        return json(rep ? r->GetRepeatedBool(msg, f, index) : r->GetBool(msg, f));
    case gp::FieldDescriptor::CPPTYPE_ENUM:
        return json(
            std::int64_t(rep ? r->GetRepeatedEnumValue(msg, f, index) : r->GetEnumValue(msg, f)));
    // This C++ type covers both string and bytes fields, so the declared type is checked as well:
    // bytes become base64 because a JSON string cannot hold arbitrary bytes.
    case gp::FieldDescriptor::CPPTYPE_STRING: {
        const std::string s = rep ? r->GetRepeatedString(msg, f, index) : r->GetString(msg, f);
        if (f->type() == gp::FieldDescriptor::TYPE_BYTES || binary)
            return json(b64(s));
        return json(s);
    }
    case gp::FieldDescriptor::CPPTYPE_MESSAGE: {
        const gp::Message &sub = rep ? r->GetRepeatedMessage(msg, f, index) : r->GetMessage(msg, f);
        // A listed message field is serialized to protobuf's binary form and sent as base64 text;
        // the others recurse into a nested array.
        if (binary)
            return json(b64(sub.SerializeAsString()));
        return encode(sub);
    }
    }
    throw PbliteError("unsupported field kind at " + where(msg.GetDescriptor(), f));
}

// Reads an optional sign and decimal digits, nothing else: "", "+", " 5" and "1.5" all fail. On
// success only one output is written, uv when isUnsigned is set and sv otherwise.
bool parseIntegerText(const std::string &s, bool isUnsigned, std::int64_t *sv, std::uint64_t *uv)
{
    if (s.empty())
        return false;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size())
        return false;
    // 128 bits leave room to notice overflow after the step: value is at most UINT64_MAX before
    // it, so ten times that plus 9 still fits. "18446744073709551616" is one too large and is
    // refused.
    unsigned __int128 value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + unsigned(s[i] - '0');
        if (value > (unsigned __int128)(UINT64_MAX))
            return false;
    }
    if (isUnsigned) {
        // "-0" still passes as 0.
        if (negative && value != 0)
            return false;
        *uv = std::uint64_t(value);
        return true;
    }
    if (negative) {
        // INT64_MIN has the magnitude 9223372036854775808, one more than INT64_MAX, so it cannot
        // be made by negating a positive int64 and is handled by itself.
        if (value > (unsigned __int128)(INT64_MAX) + 1)
            return false;
        *sv = value == (unsigned __int128)(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(value);
    } else {
        if (value > (unsigned __int128)(INT64_MAX))
            return false;
        *sv = std::int64_t(value);
    }
    return true;
}

std::int64_t readSigned(const json &v, const std::string &at)
{
    // Must come before the next test, because is_number_integer is also true for unsigned values.
    // Without it 9223372036854775808 would be converted to a negative number instead of being
    // refused.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            throw PbliteError(at + ": integer out of range");
        return std::int64_t(v.get<std::uint64_t>());
    }
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    std::int64_t s = 0;
    std::uint64_t uv = 0;
    if (v.is_string() && parseIntegerText(v.get<std::string>(), false, &s, &uv))
        return s;
    throw PbliteError(at + ": expected an integer, got " + v.dump());
}

std::uint64_t readUnsigned(const json &v, const std::string &at)
{
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        if (v.get<std::int64_t>() < 0)
            throw PbliteError(at + ": negative value for an unsigned field");
        return std::uint64_t(v.get<std::int64_t>());
    }
    std::int64_t s = 0;
    std::uint64_t uv = 0;
    if (v.is_string() && parseIntegerText(v.get<std::string>(), true, &s, &uv))
        return uv;
    throw PbliteError(at + ": expected an unsigned integer, got " + v.dump());
}

std::string readBase64(const json &v, const std::string &at)
{
    if (!v.is_string())
        throw PbliteError(at + ": expected a base64 string, got " + v.dump());
    QByteArray out;
    if (!decodeBase64Strict(QByteArray::fromStdString(v.get<std::string>()), &out))
        throw PbliteError(at + ": invalid base64");
    return out.toStdString();
}

void readValue(const json &v, gp::Message *msg, const gp::FieldDescriptor *f)
{
    const gp::Reflection *r = msg->GetReflection();
    const bool rep = f->is_repeated();
    const bool binary = isBinaryField(msg->GetDescriptor(), f->number());
    const std::string at = where(msg->GetDescriptor(), f);
    switch (f->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_INT32: {
        const std::int64_t x = readSigned(v, at);
        if (x < INT32_MIN || x > INT32_MAX)
            throw PbliteError(at + ": value outside int32");
        rep ? r->AddInt32(msg, f, std::int32_t(x)) : r->SetInt32(msg, f, std::int32_t(x));
        return;
    }
    case gp::FieldDescriptor::CPPTYPE_INT64: {
        const std::int64_t x = readSigned(v, at);
        rep ? r->AddInt64(msg, f, x) : r->SetInt64(msg, f, x);
        return;
    }
    case gp::FieldDescriptor::CPPTYPE_UINT32: {
        const std::uint64_t x = readUnsigned(v, at);
        if (x > UINT32_MAX)
            throw PbliteError(at + ": value outside uint32");
        rep ? r->AddUInt32(msg, f, std::uint32_t(x)) : r->SetUInt32(msg, f, std::uint32_t(x));
        return;
    }
    case gp::FieldDescriptor::CPPTYPE_UINT64: {
        const std::uint64_t x = readUnsigned(v, at);
        rep ? r->AddUInt64(msg, f, x) : r->SetUInt64(msg, f, x);
        return;
    }
    case gp::FieldDescriptor::CPPTYPE_DOUBLE:
    case gp::FieldDescriptor::CPPTYPE_FLOAT: {
        // Takes integers as well as decimals but, unlike the integer fields, no number written as
        // a string.
        if (!v.is_number())
            throw PbliteError(at + ": expected a number, got " + v.dump());
        const double d = v.get<double>();
        if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_FLOAT)
            rep ? r->AddFloat(msg, f, float(d)) : r->SetFloat(msg, f, float(d));
        else
            rep ? r->AddDouble(msg, f, d) : r->SetDouble(msg, f, d);
        return;
    }
    case gp::FieldDescriptor::CPPTYPE_BOOL: {
        bool b = false;
        if (v.is_boolean())
            b = v.get<bool>();
        else if (v.is_number_integer())
            b = v.get<std::int64_t>() != 0;
        else
            throw PbliteError(at + ": expected a boolean, got " + v.dump());
        rep ? r->AddBool(msg, f, b) : r->SetBool(msg, f, b);
        return;
    }
    case gp::FieldDescriptor::CPPTYPE_ENUM: {
        const std::int64_t x = readSigned(v, at);
        if (x < INT32_MIN || x > INT32_MAX)
            throw PbliteError(at + ": enum value outside int32");
        rep ? r->AddEnumValue(msg, f, int(x)) : r->SetEnumValue(msg, f, int(x));
        return;
    }
    case gp::FieldDescriptor::CPPTYPE_STRING: {
        std::string s;
        if (f->type() == gp::FieldDescriptor::TYPE_BYTES) {
            s = readBase64(v, at);
        } else if (binary) {
            s = readBase64(v, at);
            // Stateless makes a sequence cut off at the end count as an error. The decoder works
            // lazily, so the conversion to QString is what runs it; without that variable hasError
            // would have nothing to report.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            [[maybe_unused]] const QString text =
                utf8(QByteArrayView(s.data(), qsizetype(s.size())));
            if (utf8.hasError())
                throw PbliteError(at + ": base64 text is not UTF-8");
        } else {
            if (!v.is_string())
                throw PbliteError(at + ": expected a string, got " + v.dump());
            s = v.get<std::string>();
        }
        rep ? r->AddString(msg, f, s) : r->SetString(msg, f, s);
        return;
    }
    case gp::FieldDescriptor::CPPTYPE_MESSAGE: {
        // Creating the child first marks a singular field as present even when its array is empty,
        // so [] and null decode differently.
        gp::Message *sub = rep ? r->AddMessage(msg, f) : r->MutableMessage(msg, f);
        if (binary) {
            if (!sub->ParseFromString(readBase64(v, at)))
                throw PbliteError(at + ": base64 does not hold a binary " +
                                  f->message_type()->full_name());
            return;
        }
        if (!v.is_array())
            throw PbliteError(at + ": expected an array, got " + v.dump());
        decode(v, sub);
        return;
    }
    }
    throw PbliteError(at + ": unsupported field kind");
}

} // namespace

// Accepts only padded base64 in the standard alphabet and leaves out untouched on failure. "Zg=="
// gives "f"; "Zg" fails on its length, and "Zg==Zg==" fails because a letter follows padding.
// Empty text is valid and gives empty bytes.
bool decodeBase64Strict(const QByteArray &text, QByteArray *out)
{
    if (text.size() % 4 != 0)
        return false;
    int padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
            continue;
        }
        if (!alpha || padding > 0)
            return false;
    }
    if (padding > 2)
        return false;
    // Without this flag Qt skips invalid characters instead of reporting them.
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    *out = *result;
    return true;
}

// ListFields returns only the fields that are set, in rising number order, so the array grows from
// left to right. With field 1 = 7 and field 3 = "a", the slot for field 2 is padded with null and
// the result is [7,null,"a"].
json encode(const gp::Message &message)
{
    const gp::Reflection *r = message.GetReflection();
    std::vector<const gp::FieldDescriptor *> fields;
    r->ListFields(message, &fields);
    json result = json::array();
    for (const gp::FieldDescriptor *f : fields) {
        // Refused outright, because a map would otherwise pass as a repeated field.
        if (f->is_map())
            throw PbliteError("map fields have no PBLite form");
        json value;
        if (f->is_repeated()) {
            value = json::array();
            for (int i = 0; i < r->FieldSize(message, f); ++i)
                value.push_back(encodeSingle(message, r, f, i));
        } else {
            value = encodeSingle(message, r, f, 0);
        }
        while (result.size() < size_t(f->number()))
            result.push_back(nullptr);
        result[size_t(f->number() - 1)] = std::move(value);
    }
    while (!result.empty() && result.back().is_null())
        result.erase(result.end() - 1);
    return result;
}

QByteArray encodeText(const gp::Message &message)
{
    return QByteArray::fromStdString(encode(message).dump());
}

// Clears the message first, so nothing from earlier use remains. Nulls and positions without a
// matching field are skipped, which lets input with unknown fields through.
void decode(const json &value, gp::Message *message)
{
    message->Clear();
    if (!value.is_array())
        throw PbliteError(message->GetDescriptor()->full_name() + ": expected a JSON array, got " +
                          value.dump().substr(0, 80));
    const gp::Descriptor *type = message->GetDescriptor();
    const gp::Reflection *r = message->GetReflection();
    for (size_t i = 0; i < value.size(); ++i) {
        const json &v = value[i];
        if (v.is_null())
            continue;
        const gp::FieldDescriptor *f = type->FindFieldByNumber(int(i + 1));
        if (!f)
            continue;
        // Setting a second member would silently clear the first, so the clash is caught before
        // the value is read. The "real" variant leaves out the artificial oneof that protobuf
        // wraps around a proto3 optional field.
        if (const gp::OneofDescriptor *oneof = f->real_containing_oneof()) {
            if (r->HasOneof(*message, oneof))
                throw PbliteError(type->full_name() + ": two members of oneof " + oneof->name() +
                                  " are present");
        }
        // Null stands for absence only at field level: inside a repeated array it reaches
        // readValue, which refuses it for every type.
        if (f->is_repeated()) {
            if (!v.is_array())
                throw PbliteError(where(type, f) + ": repeated field is not an array");
            for (const json &e : v)
                readValue(e, message, f);
        } else {
            readValue(v, message, f);
        }
    }
}

void decodeText(const QByteArray &text, gp::Message *message)
{
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value and
    // callers see a PbliteError. The message is not yet touched then.
    json value = json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (value.is_discarded())
        throw PbliteError("body is not JSON");
    decode(value, message);
}

// Stricter than decodeText: it refuses input that decode tolerates but encode would write
// differently. For an int32 field 1, both ["5"] and [5,null] decode to 5, yet the canonical form
// is [5], so both throw.
void decodeCanonical(const QByteArray &text, gp::Message *message)
{
    json value = json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (value.is_discarded())
        throw PbliteError("body is not JSON");
    decode(value, message);
    const json canonical = encode(*message);
    // JSON numbers compare by value, so a parsed unsigned 5 equals the signed 5 that encode
    // produces.
    if (canonical != value)
        throw PbliteError("body is not the canonical PBLite array of its " +
                          message->GetDescriptor()->full_name() + ": got " +
                          value.dump().substr(0, 200) + ", expected " +
                          canonical.dump().substr(0, 200));
}

} // namespace palomet::fakes::pblite
