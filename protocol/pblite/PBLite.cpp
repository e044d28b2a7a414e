#include "PBLite.h"

#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <typeinfo>

#include "PBLiteDecoder.h"
#include "PBLiteEncodingVisitor.h"
#include "PBLiteFastDecoder.h"
#include "PBLiteFastEncoder.h"
#include "PBLiteFastValueDecoder.h"
#include "PBLiteFieldTable.h"
#include "PBLiteJSONScanner.h"
#include "PBLiteJSONWriter.h"
#include "PBLiteTypedEncoders.h"

namespace palomet::PBLite {

namespace gp = google::protobuf;
using detail::MessageTable;
using nlohmann::json;

namespace {

// The JSON reader refuses deeper nesting, as the platform readers do; it also keeps any later
// deep copy or walk of a parsed value within a bounded stack. The quick road's lexer keeps the
// same limit.
constexpr size_t kMaxJSONDepth = PBLiteJSONScanner::maxDepth;

/// nlohmann's DOM builder with a nesting limit and without exceptions.
class BoundedDomParser
{
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit BoundedDomParser(json &result) : m_dom(result, false) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t &text)
    {
        return m_dom.number_float(value, text);
    }
    bool string(string_t &value) { return m_dom.string(value); }
    bool binary(binary_t &value) { return m_dom.binary(value); }
    bool start_object(std::size_t size)
    {
        return ++m_depth <= kMaxJSONDepth && m_dom.start_object(size);
    }
    bool key(string_t &value) { return m_dom.key(value); }
    bool end_object()
    {
        --m_depth;
        return m_dom.end_object();
    }
    bool start_array(std::size_t size)
    {
        return ++m_depth <= kMaxJSONDepth && m_dom.start_array(size);
    }
    bool end_array()
    {
        --m_depth;
        return m_dom.end_array();
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        return false;
    }

private:
    nlohmann::detail::json_sax_dom_parser<json> m_dom;
    size_t m_depth = 0;
};

json parseJSON(QByteArrayView bytes)
{
    json value;
    BoundedDomParser parser(value);
    const char *begin = bytes.data();
    const char *end = begin + bytes.size();
    if (!json::sax_parse(begin, end, &parser, nlohmann::detail::input_format_t::json, true)) {
        // The reader's own message quotes the input, which may be secret: keep only the kind.
        throw PBLiteError::invalidJSON();
    }
    // Like the platform reader, only an array or an object may stand at the top.
    if (!value.is_array() && !value.is_object()) {
        throw PBLiteError::invalidJSON();
    }
    return value;
}

// Working buffers kept per thread between calls, so that a call allocates only its result.
// A buffer grown past this is released after use rather than kept.
constexpr size_t kKeptBufferCapacity = size_t(1) << 20;

struct Buffers
{
    std::string wire;
    std::string text;
};

class BorrowedBuffers
{
public:
    BorrowedBuffers() : m_buffers(instance())
    {
        m_buffers.wire.clear();
        m_buffers.text.clear();
    }
    ~BorrowedBuffers()
    {
        for (std::string *buffer : {&m_buffers.wire, &m_buffers.text}) {
            if (buffer->capacity() > kKeptBufferCapacity) {
                std::string().swap(*buffer);
            }
        }
    }
    std::string &wire() { return m_buffers.wire; }
    std::string &text() { return m_buffers.text; }

private:
    static Buffers &instance()
    {
        thread_local Buffers buffers;
        return buffers;
    }
    Buffers &m_buffers;
};

// The quick encoder's binary form: kept per thread like the buffers above, and never cleared,
// since the serializer writes every byte of it.
class WireBuffer
{
public:
    explicit WireBuffer(size_t size) : m_storage(instance())
    {
        if (m_storage.capacity < size) {
            m_storage.bytes = std::make_unique_for_overwrite<char[]>(size);
            m_storage.capacity = size;
        }
    }
    ~WireBuffer()
    {
        if (m_storage.capacity > kKeptBufferCapacity) {
            m_storage.bytes.reset();
            m_storage.capacity = 0;
        }
    }
    char *data() { return m_storage.bytes.get(); }

private:
    struct Storage
    {
        std::unique_ptr<char[]> bytes;
        size_t capacity = 0;
    };
    static Storage &instance()
    {
        thread_local Storage storage;
        return storage;
    }
    Storage &m_storage;
};

void replaceWith(gp::Message &out, std::unique_ptr<gp::Message> decoded)
{
    out.GetReflection()->Swap(&out, decoded.get());
}

} // namespace

namespace detail {

void decodeArrayInto(const json &value, gp::Message &fresh)
{
    if (!value.is_array()) {
        throw PBLiteError::expectedJSONArray(value);
    }
    const auto &values = value.get_ref<const json::array_t &>();
    TableCache tables;
    const MessageTable &type = tables.tableFor(fresh.GetDescriptor());
    if (type.fastEligible) {
        BorrowedBuffers buffers;
        std::string &wire = buffers.wire();
        if (PBLiteFastValueDecoder::transcode(values, type, tables, wire) &&
            fresh.ParsePartialFromString(wire)) {
            return;
        }
        fresh.Clear();
    }
    PBLiteDecoder decoder(values, type, tables);
    decoder.decodeMessage(fresh);
}

void decodeInto(QByteArrayView bytes, gp::Message &fresh)
{
    TableCache tables;
    const MessageTable &type = tables.tableFor(fresh.GetDescriptor());
    if (type.fastEligible) {
        BorrowedBuffers buffers;
        std::string &wire = buffers.wire();
        if (PBLiteFastDecoder::transcode(std::string_view(bytes.data(), size_t(bytes.size())), type,
                                         tables, wire) &&
            fresh.ParsePartialFromString(wire)) {
            return;
        }
        // Whatever the quick road did not take, the field-by-field decoder decides, with the
        // exact error.
        fresh.Clear();
    }
    const json value = parseJSON(bytes);
    if (!value.is_array()) {
        throw PBLiteError::expectedJSONArray(value);
    }
    PBLiteDecoder decoder(value.get_ref<const json::array_t &>(), type, tables);
    decoder.decodeMessage(fresh);
}

} // namespace detail

namespace {

// Through the binary form: for fast-eligible types without a typed encoder (types of other
// pools, such as ones built at run time). Null where the field-by-field encoder must decide.
std::optional<QByteArray> encodeThroughWire(const gp::Message &message,
                                            const detail::MessageTable &type,
                                            detail::TableCache &tables)
{
    const size_t size = message.ByteSizeLong();
    if (size > size_t(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    // The binary form, with the sizes just computed, into a buffer that is not cleared first
    // and leaves the quick encoder its reading slack.
    WireBuffer wire(size + PBLiteJSONWriter::readSlack);
    auto *const bytes = reinterpret_cast<uint8_t *>(wire.data());
    const uint8_t *const written = message.SerializeWithCachedSizesToArray(bytes);
    std::memset(wire.data() + size, 0, PBLiteJSONWriter::readSlack);
    if (written != bytes + size) {
        return std::nullopt;
    }
    // PBLite text is about half as long again as the binary form; base64 and escapes make
    // the most of that.
    PBLiteJSONWriter json(size + size * 5 / 8 + 64);
    if (char *end =
            PBLiteFastEncoder::encode(std::string_view(wire.data(), size), type, tables, json)) {
        return json.take(end);
    }
    return std::nullopt;
}

QByteArray encodeByField(const gp::Message &message, const detail::MessageTable &type,
                         detail::TableCache &tables)
{
    BorrowedBuffers buffers;
    std::string &text = buffers.text();
    PBLiteEncodingVisitor visitor(type, text, tables);
    visitor.visit(message);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QByteArray encode(const gp::Message &message)
{
    // The class of the last message with a typed encoder, which answers without a descriptor
    // lookup (GetDescriptor goes through a once-only initialisation check on every call).
    struct LastTyped
    {
        const std::type_info *messageClass = nullptr;
        detail::TypedEncoder encode = nullptr;
    };
    thread_local LastTyped last;
    const std::type_info &messageClass = typeid(message);
    detail::TypedEncoder typed = last.messageClass == &messageClass ? last.encode : nullptr;
    detail::TableCache tables;
    const detail::MessageTable *type = nullptr;
    if (!typed) {
        type = &tables.tableFor(message.GetDescriptor());
        if (type->typed.encode && *type->typed.messageClass == messageClass) {
            typed = type->typed.encode;
            last = {&messageClass, typed};
        }
    }
    if (typed) {
        PBLiteJSONWriter json{PBLiteJSONWriter::ReusedBuffer{}};
        if (const char *end = typed(message, json, json.begin())) {
            return json.copy(end);
        }
        type = &tables.tableFor(message.GetDescriptor());
    } else if (type->fastEligible) {
        if (auto text = encodeThroughWire(message, *type, tables)) {
            return std::move(*text);
        }
    }
    return encodeByField(message, *type, tables);
}

namespace detail {

QByteArray encodeThroughBinaryForm(const gp::Message &message)
{
    TableCache tables;
    const MessageTable &type = tables.tableFor(message.GetDescriptor());
    if (type.fastEligible) {
        if (auto text = encodeThroughWire(message, type, tables)) {
            return std::move(*text);
        }
    }
    return encodeByField(message, type, tables);
}

} // namespace detail

void decode(QByteArrayView bytes, gp::Message &out)
{
    std::unique_ptr<gp::Message> decoded(out.New());
    detail::decodeInto(bytes, *decoded);
    replaceWith(out, std::move(decoded));
}

void decodeArray(const json &value, gp::Message &out)
{
    std::unique_ptr<gp::Message> decoded(out.New());
    detail::decodeArrayInto(value, *decoded);
    replaceWith(out, std::move(decoded));
}

} // namespace palomet::PBLite
