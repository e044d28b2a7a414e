#pragma once

// Text-level helpers of the PBLite codec: strict base64, UTF-8 validation, the integer and
// floating text forms accepted for numeric fields, and JSON string writing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palomet::PBLite::detail {

/// Standard alphabet with padding, no line breaks.
void appendBase64(std::string &out, std::string_view bytes);
/// The same into `dst`, which has room for (bytes.size() + 2) / 3 * 4 characters; returns the
/// end of what was written.
char *writeBase64(char *dst, std::string_view bytes);

/// Strict decoding: standard alphabet only, length a multiple of four, at most two trailing '=',
/// and zero bits where the last group is padded (so every byte string has exactly one accepted
/// text). Returns false, leaving `out` unspecified, on any other input.
bool decodeBase64(std::string_view text, std::string &out);
/// As decodeBase64, appending to `out`; on failure `out` holds unspecified extra bytes.
bool appendDecodedBase64(std::string_view text, std::string &out);

/// Scalar forms of the two, which the vectorised code must match (exposed for tests).
void appendBase64Scalar(std::string &out, std::string_view bytes);
bool appendDecodedBase64Scalar(std::string_view text, std::string &out);

/// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(std::string_view text);

/// Length of the well-formed multi-byte UTF-8 sequence that starts at `p` (whose first byte is
/// 0x80 or above), or 0 when it is malformed or runs past `end`.
size_t utf8SequenceLength(const unsigned char *p, const unsigned char *end);

/// Optional '+' or '-', then one or more ASCII digits, nothing else; the value must fit.
std::optional<int64_t> parseSignedText(std::string_view text);
/// As parseSignedText; a '-' is accepted only when every digit is '0'.
std::optional<uint64_t> parseUnsignedText(std::string_view text);
/// What strtod (POSIX locale) consumes entirely; empty text or leading whitespace/NUL fails.
std::optional<double> parseFloatingText(std::string_view text);

/// JSON numbers: integers with all their digits; doubles in their shortest exact form, with
/// NaN and the infinities as the strings "NaN", "Infinity" and "-Infinity" (which the floating
/// text form reads back) and negative zero as -0.0 (so that it stays a floating value).
void appendJSONInteger(std::string &out, int64_t value);
void appendJSONInteger(std::string &out, uint64_t value);
void appendJSONDouble(std::string &out, double value);

/// Appends `count` times "null," (the positions of absent fields before a present one).
void appendNulls(std::string &out, int count);

/// Appends `text` as a JSON string literal (quotes included). `text` must be valid UTF-8.
void appendJSONString(std::string &out, std::string_view text);

} // namespace palomet::PBLite::detail
