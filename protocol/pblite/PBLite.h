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

#include "PBLiteError.h"

namespace palomet::PBLite {

using Error = PBLiteError;

/// Full proto message name -> field numbers whose values travel as base64: string fields as
/// base64 of their UTF-8 bytes, message fields as base64 of their binary encoding. Built once.
const std::map<std::string, std::set<int>, std::less<>> &binaryFields();

/// The compact JSON text of the message's array. Throws PBLiteError (a set map field: its
/// kind is expectedJSONArray; a string that is not UTF-8: invalidUTF8).
QByteArray encode(const google::protobuf::Message &message);

/// Parses JSON text and decodes its top-level array into `out`. On success `out` holds exactly
/// the decoded message; on failure it is left unchanged and PBLiteError is thrown.
void decode(QByteArrayView bytes, google::protobuf::Message &out);

/// Decodes an already parsed JSON value into `out`, with the same guarantees as decode().
void decodeArray(const nlohmann::json &value, google::protobuf::Message &out);

namespace detail {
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
