#pragma once

#include <QByteArray>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

// The extension's own reduced copy of the JSON-array ("PBLite") message codec: field n at index
// n - 1, null for an absent field, nested messages as nested arrays, bytes as standard base64.
// It writes the same arrays as the protocol library's codec, knows only the one binary field the
// extension sends (the registration identifiers of the request envelope) and reads leniently:
// values of a wrong kind inside lists and messages are skipped instead of failing the element.
namespace palomet::extension::pblite {

// A failure of the reduced codec: domain "PBLite" and a code per kind of value that could not be
// read (1 the top level is not an array, 2 floating point, 3 signed integer or enum, 4 unsigned
// integer, 5 bool, 6 string, 7 bytes or a binary-carried message). Only code 1 has a text.
class PBLiteError : public std::runtime_error
{
public:
    static constexpr const char *kDomain = "PBLite";

    explicit PBLiteError(int code);

    int code() const noexcept { return m_code; }
    // The description, empty for every code but 1.
    const std::string &description() const noexcept { return m_description; }

private:
    int m_code;
    std::string m_description;
};

// Encoding through the message's set fields.
class Encoder
{
public:
    // The message's array, trailing nulls dropped (also in every nested array). Map fields,
    // unknown fields and extensions are not written. Throws PBLiteError only for a
    // binary-carried message that protobuf cannot serialize.
    static nlohmann::json encode(const google::protobuf::Message &message);
    // The compact JSON text of encode(): a request body.
    static QByteArray encodeBody(const google::protobuf::Message &message);
};

class PBLiteDecoder
{
public:
    // Fills `message` (cleared first) from an already parsed array. On failure the message is
    // left cleared and PBLiteError is thrown.
    static void decode(const nlohmann::json &value, google::protobuf::Message *message);
};

} // namespace palomet::extension::pblite
