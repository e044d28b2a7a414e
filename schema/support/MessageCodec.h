#pragma once

#include "support/DecodeError.h"

#include <QByteArrayView>
#include <google/protobuf/message.h>

#include <optional>
#include <string>
#include <type_traits>

namespace palomet::schema {

// The binary form of a message: known fields in ascending field-number order, then the
// unknown fields. Deterministic, so equal values give equal bytes. Never fails for the
// protocol's messages (only a message over 2 GiB throws std::length_error).
std::string encode(const google::protobuf::Message &message);

// Replaces `target` with the message decoded from `bytes`. All or nothing: on failure it
// throws DecodeError and `target` keeps its value, unknown fields included.
void decodeInto(google::protobuf::Message &target, QByteArrayView bytes);

// Applies `bytes` on top of the fields `target` already holds (the binary merge rules: last
// scalar occurrence wins, messages merge, lists append, unknown fields append). All or
// nothing, like decodeInto.
void mergeInto(google::protobuf::Message &target, QByteArrayView bytes);

// A new message of type M from its binary form; throws DecodeError.
template <class M>
requires std::is_base_of_v<google::protobuf::Message, M> M decode(QByteArrayView bytes)
{
    M message;
    decodeInto(message, bytes);
    return message;
}

// Like decode(), for callers that only need to know whether the input was well-formed.
template <class M>
requires std::is_base_of_v<google::protobuf::Message, M> std::optional<M>
tryDecode(QByteArrayView bytes)
{
    try {
        return decode<M>(bytes);
    } catch (const DecodeError &) {
        return std::nullopt;
    }
}

} // namespace palomet::schema
