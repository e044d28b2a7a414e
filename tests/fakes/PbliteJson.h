// The fake's own JSON-array ("PBLite") codec, written from the format's rules over protobuf
// reflection, so that the service judges the client's bodies with an independent reading.
#pragma once

#include <QByteArray>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace palomet::fakes::pblite {

// A body or element that is not valid PBLite for the expected type; `what()` says where.
class PbliteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Field n at index n - 1, null for absent fields, no trailing nulls, 64-bit integers as numbers,
// bytes as standard base64, the six binary-field pairs as base64 of their binary form.
nlohmann::json encode(const google::protobuf::Message &message);
QByteArray encodeText(const google::protobuf::Message &message);

// Strict reading into `message` (cleared first). Throws PbliteError.
void decode(const nlohmann::json &value, google::protobuf::Message *message);
void decodeText(const QByteArray &text, google::protobuf::Message *message);

// Decodes `text` and also requires it to be exactly the canonical array of what it decodes to:
// no trailing nulls, numbers as numbers, booleans as booleans, no elements the type lacks.
// Throws PbliteError naming the first difference.
void decodeCanonical(const QByteArray &text, google::protobuf::Message *message);

// Strict standard base64 (alphabet, "=" padding only at the end, length a multiple of 4).
bool decodeBase64Strict(const QByteArray &text, QByteArray *out);

} // namespace palomet::fakes::pblite
