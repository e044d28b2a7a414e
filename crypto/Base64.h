#pragma once

#include <QByteArray>

#include <optional>
#include <string_view>

// Strict base64 decoders for the JSON forms of keys. Qt's decoder tolerates missing padding and
// stray characters; these accept only what the forms allow.
namespace palomet::base64 {

// Standard alphabet (RFC 4648 section 4) with "=" padding; the length must be a multiple of 4
// and no whitespace or other character is allowed. nullopt on any fault.
std::optional<QByteArray> decodeStandard(std::string_view text);

// Unpadded base64url (RFC 4648 section 5): "-" and "_" in place of "+" and "/", no "=".
QByteArray encodeURL(const QByteArray &data);

// Base64url with or without padding; standard base64 with or without padding is also
// accepted. nullopt on any fault.
std::optional<QByteArray> decodeURL(std::string_view text);

} // namespace palomet::base64
