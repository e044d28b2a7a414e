/*
 * Converts between bytes and base64 text. Decoding has one core, decodeStandard, driven by a table
 * built at compile time; decodeURL first rewrites its input to the standard alphabet and padding,
 * then calls it.
 */
#include "Base64.h"

#include <array>
#include <string>

namespace palomet::base64 {

namespace {
constexpr std::array<signed char, 256> makeTable()
{
    std::array<signed char, 256> table{};
    // Zero is the value of 'A', so characters outside the alphabet need a negative mark.
    for (auto &v : table)
        v = -1;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}
constexpr auto kTable = makeTable();
} // namespace

std::optional<QByteArray> decodeStandard(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // Only the last two characters can count as padding. An '=' further forward stays in the data
    // and fails the table lookup.
    if (!text.empty() && text.back() == '=')
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    const std::size_t dataChars = text.size() - padding;

    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size() / 4 * 3));
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataChars; ++i) {
        const int value = kTable[static_cast<unsigned char>(text[i])];
        if (value < 0)
            return std::nullopt;
        // Old bits shift out of the top harmlessly, as at most 6 are still pending. "TWFu" yields
        // "Man".
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

QByteArray encodeURL(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> decodeURL(std::string_view text)
{
    std::string standard(text);
    for (char &c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // Length 6 gains two '=', length 8 none. Length 5 gains three, and decodeStandard rejects the
    // first of them.
    standard.append((4 - standard.size() % 4) % 4, '=');
    return decodeStandard(standard);
}

} // namespace palomet::base64
