#pragma once

#include <google/protobuf/message.h>

#include <cstddef>

namespace palomet::schema {

// Two messages are equal when they are of one type and their deterministic binary forms are
// byte for byte the same. This covers presence (an absent message field differs from a
// present empty one), list order and the unknown fields in arrival order, which protobuf's
// MessageDifferencer would treat as equal when merely reordered.
bool equal(const google::protobuf::Message &a, const google::protobuf::Message &b);

// A hash over the same bytes, so equal messages hash alike. Valid within one process run
// only: never store or send it.
std::size_t hash(const google::protobuf::Message &message);

// Functors for unordered containers: std::unordered_set<M, MessageHash, MessageEqual>.
struct MessageHash
{
    std::size_t operator()(const google::protobuf::Message &message) const { return hash(message); }
};

struct MessageEqual
{
    bool operator()(const google::protobuf::Message &a, const google::protobuf::Message &b) const
    {
        return equal(a, b);
    }
};

} // namespace palomet::schema
