/*
 * Compares and hashes messages through their encoded bytes, so both follow one rule.
 */
#include "support/MessageEquality.h"

#include "support/MessageCodec.h"

#include <functional>
#include <string_view>

namespace palomet::schema {

bool equal(const google::protobuf::Message &a, const google::protobuf::Message &b)
{
    if (&a == &b) {
        return true;
    }
    // Empty messages of different types both encode to zero bytes, so bytes alone cannot separate
    // them.
    if (a.GetDescriptor() != b.GetDescriptor()) {
        return false;
    }
    return encode(a) == encode(b);
}

std::size_t hash(const google::protobuf::Message &message)
{
    return std::hash<std::string_view>{}(encode(message));
}

} // namespace palomet::schema
