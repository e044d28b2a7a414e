#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_enum_reflection.h>

#include <type_traits>
#include <vector>

namespace palomet::schema {

// Every enum of the protocol is open: a field holds any int32 number, named or not, and writes
// it back unchanged. A generated C++ enum type can hold every int32 (protoc adds INT_MIN/INT_MAX
// sentinels), so an unnamed number simply stays in the enum value.

template <class E>
concept ProtoEnum = std::is_enum_v<E> && google::protobuf::is_proto_enum<E>::value;

// Whether `number` is one of the enum's named values.
bool isKnownNumber(const google::protobuf::EnumDescriptor *descriptor, int number);

// The numbers of the named values in the order the schema declares them (not sorted).
std::vector<int> knownNumbers(const google::protobuf::EnumDescriptor *descriptor);

template <ProtoEnum E> int rawValue(E value)
{
    return static_cast<int>(value);
}

// The value for a number: the named value when there is one, else the unnamed number as it is.
// Never fails.
template <ProtoEnum E> E fromNumber(int number)
{
    return static_cast<E>(number);
}

template <ProtoEnum E> bool isKnown(E value)
{
    return isKnownNumber(google::protobuf::GetEnumDescriptor<E>(), rawValue(value));
}

// The named values in declaration order; unnamed numbers are never among them.
template <ProtoEnum E> std::vector<E> allCases()
{
    std::vector<E> cases;
    for (int number : knownNumbers(google::protobuf::GetEnumDescriptor<E>())) {
        cases.push_back(fromNumber<E>(number));
    }
    return cases;
}

} // namespace palomet::schema
