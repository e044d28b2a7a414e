#pragma once

#include <QByteArrayView>
#include <google/protobuf/message.h>

#include <optional>
#include <string>

namespace palomet::schema {

// protobuf's C++ encoder only logs when a string field holds bytes that are not UTF-8 and
// writes them anyway, so the peer would reject what we send. Outside bytes therefore pass
// through these checks before they become string fields.

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF; the same rule
// protobuf's parser applies to string fields.
bool isValidUtf8(QByteArrayView bytes);

// `bytes` as the value of a string field; throws DecodeError (kind InvalidUtf8) when they are
// not UTF-8. Use as `device.set_sourceid(checkedUtf8(outside))`.
std::string checkedUtf8(QByteArrayView bytes);

// The path of the first string field (in field-number order, depth first) of `message` or of
// any message nested in it whose value is not UTF-8, such as
// "conversations.Message.messageInfo[0].messageContent.content"; none when all are valid.
// Unknown fields are raw bytes and are not looked at.
std::optional<std::string> firstInvalidUtf8Field(const google::protobuf::Message &message);

// Throws DecodeError (kind InvalidUtf8) naming the first invalid string field.
void requireValidUtf8(const google::protobuf::Message &message);

} // namespace palomet::schema
