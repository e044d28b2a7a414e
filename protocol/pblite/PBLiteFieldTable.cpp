/*
 * Builds flat lookup tables from protobuf descriptors, so that encode and decode loops need not
 * query the descriptors for each value. A table is filled field by field, sorted by number and
 * then indexed, and the cache decides how long it lives. Types of the generated pool go into a map
 * owned by the thread and can be linked from their parent's field; other types stay in the cache
 * object and are looked up each time. Nothing here locks, so a table must stay on the thread that
 * built it.
 */
#include "PBLiteFieldTable.h"

#include <algorithm>
#include <unordered_set>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/wire_format_lite.h>

#include "PBLite.h"
#include "PBLiteTypedEncoders.h"

namespace palomet::PBLite::detail {

namespace gp = google::protobuf;

namespace {

// The dense index spends two bytes on every number up to the highest, so this limit caps it at
// 1025 entries, about 2 KB per type.
constexpr int kDenseLimit = 1024;

FieldKind kindOf(const gp::FieldDescriptor *field)
{
    // This test must come first: protobuf represents a map as a repeated message field, so the
    // switch below would class it as Message.
    if (field->is_map()) {
        return FieldKind::Map;
    }
    switch (field->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_BOOL:
        return FieldKind::Bool;
    case gp::FieldDescriptor::CPPTYPE_INT32:
        return FieldKind::Int32;
    case gp::FieldDescriptor::CPPTYPE_INT64:
        return FieldKind::Int64;
    case gp::FieldDescriptor::CPPTYPE_UINT32:
        return FieldKind::UInt32;
    case gp::FieldDescriptor::CPPTYPE_UINT64:
        return FieldKind::UInt64;
    case gp::FieldDescriptor::CPPTYPE_FLOAT:
        return FieldKind::Float;
    case gp::FieldDescriptor::CPPTYPE_DOUBLE:
        return FieldKind::Double;
    case gp::FieldDescriptor::CPPTYPE_ENUM:
        return FieldKind::Enum;
    case gp::FieldDescriptor::CPPTYPE_STRING:
        // Strings and bytes share one C++ type in protobuf, so only the declared type tells them
        // apart.
        return field->type() == gp::FieldDescriptor::TYPE_BYTES ? FieldKind::Bytes
                                                                : FieldKind::String;
    case gp::FieldDescriptor::CPPTYPE_MESSAGE:
        return FieldKind::Message;
    }
    return FieldKind::Bytes;
}

bool allProto3(const gp::Descriptor *root)
{
    std::vector<const gp::Descriptor *> pending{root};
    // Message types may contain themselves or each other. Queuing each type only once is what
    // makes the walk end.
    std::unordered_set<const gp::Descriptor *> seen{root};
    while (!pending.empty()) {
        const gp::Descriptor *type = pending.back();
        pending.pop_back();
        if (type->file()->syntax() != gp::FileDescriptor::SYNTAX_PROTO3 ||
            type->extension_range_count() != 0) {
            return false;
        }
        for (int i = 0; i < type->field_count(); ++i) {
            const gp::Descriptor *nested = type->field(i)->message_type();
            // The message type is null for scalar and enum fields, which lead nowhere further.
            if (nested && seen.insert(nested).second) {
                pending.push_back(nested);
            }
        }
    }
    return true;
}

std::unique_ptr<MessageTable> buildTable(const gp::Descriptor *descriptor)
{
    auto table = std::make_unique<MessageTable>();
    table->descriptor = descriptor;
    const auto &binary = binaryFields();
    // The lookup goes by full name, so a type built at run time gets the same binary fields as a
    // generated type of that name.
    const auto binaryEntry = binary.find(descriptor->full_name());
    table->fields.reserve(descriptor->field_count());
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const gp::FieldDescriptor *field = descriptor->field(i);
        FieldInfo info;
        info.field = field;
        info.number = field->number();
        info.kind = kindOf(field);
        info.repeated = field->is_repeated();
        // The table only matters for strings and messages; bytes are always base64.
        info.binary = (info.kind == FieldKind::String || info.kind == FieldKind::Message) &&
                      binaryEntry != binary.end() && binaryEntry->second.count(info.number) != 0;
        info.openEnum = info.kind == FieldKind::Enum &&
                        field->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO3;
        info.oneof = field->real_containing_oneof();
        info.oneofIndex = info.oneof ? static_cast<int16_t>(info.oneof->index()) : int16_t(-1);
        info.type = static_cast<uint8_t>(field->type());
        info.wireType = static_cast<uint8_t>(gp::internal::WireFormatLite::WireTypeForFieldType(
            static_cast<gp::internal::WireFormatLite::FieldType>(field->type())));
        info.packable = info.repeated && field->is_packable();
        table->fields.push_back(info);
    }
    // Descriptors list fields in declaration order. Sorting must come before both indexes are
    // filled, since they store positions in this vector, and the binary search relies on the order
    // too.
    std::sort(table->fields.begin(), table->fields.end(),
              [](const FieldInfo &a, const FieldInfo &b) { return a.number < b.number; });
    // After sorting, the last entry has the highest number. Fields 1, 2 and 5 give six slots: 0,
    // 1, 2, 0, 0, 3. A single number above the limit leaves the index empty, and every lookup in
    // that type then uses the binary search.
    if (!table->fields.empty() && table->fields.back().number <= kDenseLimit) {
        table->byNumber.assign(table->fields.back().number + 1, 0);
        for (size_t i = 0; i < table->fields.size(); ++i) {
            table->byNumber[table->fields[i].number] = static_cast<uint16_t>(i + 1);
        }
    }
    table->fastEligible = allProto3(descriptor);
    // A typed encoder reads a generated class, so types from other pools are left without one.
    if (table->fastEligible && descriptor->file()->pool() == gp::DescriptorPool::generated_pool()) {
        table->typed = typedEncoder(descriptor);
    }
    for (size_t i = 0; i < table->fields.size(); ++i) {
        const FieldInfo &field = table->fields[i];
        // Field 15 with wire type 5 gives 15 << 3 | 5 = 125, which still fits the 128 entries;
        // field 16 would start at 128.
        if (field.number < 16) {
            // Sorted by number, these are among the first fifteen entries.
            table->byTag[std::size_t(field.number << 3 | field.wireType)] = uint8_t(i + 1);
        }
    }
    return table;
}

} // namespace

const FieldInfo *MessageTable::findSparse(int number) const
{
    // The search stops at the first number not below the wanted one, so equality must still be
    // checked: with fields 1 and 5000, looking for 3 lands on 5000.
    const auto it = std::lower_bound(fields.begin(), fields.end(), number,
                                     [](const FieldInfo &f, int n) { return f.number < n; });
    return it != fields.end() && it->number == number ? &*it : nullptr;
}

const MessageTable &TableCache::tableFor(const gp::Descriptor *descriptor)
{
    if (descriptor->file()->pool() == gp::DescriptorPool::generated_pool()) {
        // One cache per thread: built without locks, read without locks. Calls mostly come
        // for the same type again (a client encodes its envelopes one after the other), which
        // the last answer serves without a lookup.
        struct Generated
        {
            const gp::Descriptor *lastDescriptor = nullptr;
            const MessageTable *lastTable = nullptr;
            std::unordered_map<const gp::Descriptor *, std::unique_ptr<MessageTable>> tables;
        };
        thread_local Generated generated;
        // The remembered pointer stays good because entries are not removed from this map while
        // the thread runs.
        if (generated.lastDescriptor == descriptor) {
            return *generated.lastTable;
        }
        // A descriptor seen for the first time gets an empty slot, filled just below. The map
        // holds pointers, so a table keeps its address when the map grows, and references handed
        // out earlier remain valid.
        auto &slot = generated.tables[descriptor];
        if (!slot) {
            slot = buildTable(descriptor);
        }
        generated.lastDescriptor = descriptor;
        generated.lastTable = slot.get();
        return *slot;
    }
    // These tables are destroyed with this cache object, so a reference returned from here must
    // not be kept longer than the cache.
    auto &slot = m_transient[descriptor];
    if (!slot) {
        slot = buildTable(descriptor);
    }
    return *slot;
}

// Links are made when first asked for, not while the table is built, so a type that contains
// itself needs no special care: its field simply ends up pointing at its own table.
const MessageTable &TableCache::resolveNested(const FieldInfo &field)
{
    // The field must have a message type. For any other field this pointer is null, and the next
    // line dereferences it.
    const gp::Descriptor *type = field.field->message_type();
    if (type->file()->pool() == gp::DescriptorPool::generated_pool()) {
        // Both tables live in this thread's cache, so the link stays valid.
        field.nested = &tableFor(type);
        return *field.nested;
    }
    // Tables of transient types are not linked: the holder may outlive this cache.
    return tableFor(type);
}

} // namespace palomet::PBLite::detail
