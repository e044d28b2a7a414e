/*
 * Checks text for valid UTF-8 both before it enters a message and after. checkedUtf8 tests raw
 * bytes on their way in, while requireValidUtf8 walks a finished message by reflection and throws
 * with the path of the first bad string. Both rest on isValidUtf8, and neither repairs or changes
 * what it checks.
 */
#include "support/Utf8Guard.h"

#include "support/DecodeError.h"

#include <vector>

namespace palomet::schema {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

bool isTextField(const FieldDescriptor *field)
{
    // Tests type() rather than cpp_type(), because bytes fields share the C++ string type and may
    // hold non-UTF-8 data.
    return field->type() == FieldDescriptor::TYPE_STRING;
}

// Recurses with the path built so far and stops at the first bad value. From path "T", element 0
// of a repeated field "f" becomes "T.f[0]", the prefix for anything nested in it.
std::optional<std::string> findInvalid(const Message &message, const std::string &path)
{
    const Reflection *reflection = message.GetReflection();
    std::vector<const FieldDescriptor *> fields;
    // Only set fields (present, non-default or non-empty) can hold bad bytes.
    reflection->ListFields(message, &fields);
    for (const FieldDescriptor *field : fields) {
        const std::string fieldPath = path + "." + field->name();
        if (field->is_repeated()) {
            const int count = reflection->FieldSize(message, field);
            for (int i = 0; i < count; ++i) {
                const std::string elementPath = fieldPath + "[" + std::to_string(i) + "]";
                if (isTextField(field)) {
                    // Reflection may return a reference to this buffer when the field is not
                    // stored as a std::string, so it has to outlive the check.
                    std::string scratch;
                    const std::string &value =
                        reflection->GetRepeatedStringReference(message, field, i, &scratch);
                    if (!isValidUtf8(value)) {
                        return elementPath;
                    }
                } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
                    if (auto found = findInvalid(reflection->GetRepeatedMessage(message, field, i),
                                                 elementPath)) {
                        return found;
                    }
                }
            }
        } else if (isTextField(field)) {
            std::string scratch;
            if (!isValidUtf8(reflection->GetStringReference(message, field, &scratch))) {
                return fieldPath;
            }
        } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
            if (auto found = findInvalid(reflection->GetMessage(message, field), fieldPath)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

} // namespace

bool isValidUtf8(QByteArrayView bytes)
{
    return bytes.isValidUtf8();
}

std::string checkedUtf8(QByteArrayView bytes)
{
    if (!isValidUtf8(bytes)) {
        throw DecodeError::invalidUtf8Text();
    }
    // The explicit size keeps embedded NUL bytes, which are valid UTF-8.
    return std::string(bytes.data(), static_cast<size_t>(bytes.size()));
}

std::optional<std::string> firstInvalidUtf8Field(const Message &message)
{
    return findInvalid(message, message.GetDescriptor()->full_name());
}

void requireValidUtf8(const Message &message)
{
    if (auto path = firstInvalidUtf8Field(message)) {
        throw DecodeError::invalidUtf8(message.GetDescriptor()->full_name(), *path);
    }
}

} // namespace palomet::schema
