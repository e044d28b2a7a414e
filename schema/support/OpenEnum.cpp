#include "support/OpenEnum.h"

namespace palomet::schema {

bool isKnownNumber(const google::protobuf::EnumDescriptor *descriptor, int number)
{
    return descriptor->FindValueByNumber(number) != nullptr;
}

std::vector<int> knownNumbers(const google::protobuf::EnumDescriptor *descriptor)
{
    // The descriptor keeps the values in the order of the .proto file, which is the schema's
    // declaration order (two enums of the schema are not in numeric order).
    std::vector<int> numbers;
    numbers.reserve(static_cast<size_t>(descriptor->value_count()));
    for (int i = 0; i < descriptor->value_count(); ++i) {
        numbers.push_back(descriptor->value(i)->number());
    }
    return numbers;
}

} // namespace palomet::schema
