#pragma once

// PBLite: the JSON-array form of protobuf messages used by the service's web protocol for
// request and response bodies ("application/json+protobuf") and for the long-poll elements.
// Field number n sits at index n - 1, null marks an absent field, nested messages are nested
// arrays, and a fixed set of (message, field) pairs travel as base64 of their binary form.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QByteArrayView>
#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include "PBLiteBinaryFields.h"
#include "PBLiteError.h"

namespace palomet::PBLite {

using Error = PBLiteError;

/// The compact JSON text of the message's array. Throws PBLiteError (a set map field: its
/// kind is expectedJSONArray; a string that is not UTF-8: invalidUTF8).
QByteArray encode(const google::protobuf::Message &message);

/// Parses JSON text and decodes its top-level array into `out`. On success `out` holds exactly
/// the decoded message; on failure it is left unchanged and PBLiteError is thrown.
void decode(QByteArrayView bytes, google::protobuf::Message &out);

/// Decodes an already parsed JSON value into `out`, with the same guarantees as decode().
void decodeArray(const nlohmann::json &value, google::protobuf::Message &out);

namespace detail {
// encode() through the message's binary form, which serves types without an encoder of their
// own; exposed so that tests can hold it to the same text.
QByteArray encodeThroughBinaryForm(const google::protobuf::Message &message);
// Decode into a message that is still at its defaults; on failure it is left partly filled.
void decodeInto(QByteArrayView bytes, google::protobuf::Message &fresh);
void decodeArrayInto(const nlohmann::json &value, google::protobuf::Message &fresh);
} // namespace detail

template <class T> T decode(QByteArrayView bytes)
{
    T message;
    detail::decodeInto(bytes, message);
    return message;
}

template <class T> T decodeArray(const nlohmann::json &value)
{
    T message;
    detail::decodeArrayInto(value, message);
    return message;
}

} // namespace palomet::PBLite
