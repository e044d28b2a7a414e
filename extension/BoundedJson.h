#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace palomet::extension {

// JSON text that the extension cannot take: malformed, or nested deeper than kMaxJsonDepth.
class JsonTextError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Deeper than any push a relay sends, and shallow enough that copying, comparing and writing
// the value (recursive in the JSON library) stay far from the end of the stack.
inline constexpr int kMaxJsonDepth = 512;

// Reads JSON text from outside into a value that keeps the members' order, in time linear in
// the text: the library's own ordered parse looks for each new key among all earlier ones,
// which a request with a hundred thousand keys turns into minutes of work. A key given twice
// keeps its first place and its last value, as the library's parse does.
nlohmann::ordered_json parseBoundedJson(const QByteArray &text);

} // namespace palomet::extension
