#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace palomet {

// Reads one complete long-poll element as JSON. Accepts exactly what nlohmann::json::parse
// accepts (strict JSON, well-formed UTF-8, valid surrogate pairs) and builds the same value
// (integers as unsigned when not negative, signed when negative, double when they do not fit or
// have a fraction or exponent; the last of duplicate object keys wins), but scans strings in bulk:
// elements are mostly long base64 strings, where the generic reader spends its time.
// Returns nothing when the text is not one JSON value (surrounding whitespace allowed), or when
// it holds more than `maxValues` values (arrays, objects and their members each count one).
std::optional<nlohmann::json> readJsonElement(std::string_view text,
                                              std::size_t maxValues = SIZE_MAX);

} // namespace palomet
