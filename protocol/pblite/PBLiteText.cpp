/*
 * Checks UTF-8, parses numbers given as text, and appends JSON tokens to a std::string. The two
 * integer parsers share their first steps, which separate the sign from the digits and turn the
 * digits into a 64-bit magnitude; each then applies its own range. Parsers report bad input as
 * nullopt, and the append functions only add to the end of what the caller passes. Strings are
 * escaped without checking their UTF-8, so a caller that needs well-formed output has to check the
 * text separately.
 */
#include "PBLiteText.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <locale.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace palomet::PBLite::detail {

// Needs p < end, since the first byte is read unconditionally. ASCII bytes also give 0, so callers
// must deal with bytes below 0x80 before calling.
size_t utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    const auto avail = static_cast<size_t>(end - p);
    const uint8_t c = p[0];
    // The bound is tested before the byte is read, so a truncated sequence fails without reading
    // past the end.
    const auto continuation = [&](size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only spell ASCII in two bytes: C1 BF would be
    // U+007F.
    if (c >= 0xC2 && c <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!continuation(1) || !continuation(2)) {
            return 0;
        }
        // E0 9F BF would spell U+07FF, which fits in two bytes, and ED A0 80 would spell U+D800.
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0)) {
            return 0; // overlong, or a surrogate
        }
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) {
            return 0;
        }
        // F0 8F BF BF would spell U+FFFF, which fits in three bytes, and F4 90 80 80 would spell
        // U+110000.
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90)) {
            return 0; // overlong, or above U+10FFFF
        }
        return 4;
    }
    return 0;
}

// Empty text is valid, and so are NUL and other control characters.
bool isValidUTF8(std::string_view text)
{
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const auto *end = s + text.size();
    while (s < end) {
        // Skip ASCII eight bytes at a time.
        while (end - s >= 8) {
            uint64_t chunk;
            std::memcpy(&chunk, s, 8);
            // A set high bit somewhere in the word means non-ASCII; the bytes before it are then
            // passed one by one below.
            if (chunk & 0x8080808080808080ULL) {
                break;
            }
            s += 8;
        }
        if (s >= end) {
            break;
        }
        if (*s < 0x80) {
            ++s;
            continue;
        }
        const size_t length = utf8SequenceLength(s, end);
        if (length == 0) {
            return false;
        }
        s += length;
    }
    return true;
}

namespace {

// Splits the integer text form into its sign and digits; nullopt when the form is wrong.
struct IntegerText
{
    bool negative;
    // A view into the caller's text, not a copy.
    std::string_view digits;
};

// One leading sign is optional and leading zeros are allowed, but spaces are not. A sign alone is
// refused, and a second sign fails the digit check.
std::optional<IntegerText> splitIntegerText(std::string_view text)
{
    IntegerText result{false, text};
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        result.negative = text.front() == '-';
        result.digits = text.substr(1);
    }
    if (result.digits.empty()) {
        return std::nullopt;
    }
    for (const char c : result.digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    return result;
}

std::optional<uint64_t> digitsValue(std::string_view digits)
{
    uint64_t value = 0;
    // from_chars reports overflow through ec, so 18446744073709551616 is refused rather than
    // wrapped.
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<int64_t> parseSignedText(std::string_view text)
{
    const auto parts = splitIntegerText(text);
    if (!parts) {
        return std::nullopt;
    }
    const auto magnitude = digitsValue(parts->digits);
    if (!magnitude) {
        return std::nullopt;
    }
    constexpr uint64_t maxPositive = uint64_t(std::numeric_limits<int64_t>::max());
    if (parts->negative) {
        // A negative number may reach 2^63, one more than a positive one, so that the smallest
        // int64 can be read. For "-5" the magnitude 5 becomes 2^64 - 5, which converts to -5.
        if (*magnitude > maxPositive + 1) {
            return std::nullopt;
        }
        // Two's complement negation of the magnitude, well defined on the unsigned type.
        return static_cast<int64_t>(~*magnitude + 1);
    }
    if (*magnitude > maxPositive) {
        return std::nullopt;
    }
    return static_cast<int64_t>(*magnitude);
}

std::optional<uint64_t> parseUnsignedText(std::string_view text)
{
    const auto parts = splitIntegerText(text);
    if (!parts) {
        return std::nullopt;
    }
    const auto magnitude = digitsValue(parts->digits);
    // "-0" is accepted as 0, while "-1" is refused.
    if (!magnitude || (parts->negative && *magnitude != 0)) {
        return std::nullopt;
    }
    return magnitude;
}

// Takes the forms strtod takes, including "NaN", "Infinity" and hexadecimal. Range errors are not
// reported, so "1e400" gives infinity.
std::optional<double> parseFloatingText(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    // strtod skips leading white space by itself, so the check of the end position would not
    // notice it.
    switch (text.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\0':
        return std::nullopt;
    default:
        break;
    }
    // strtod needs a terminated string and must not see the process locale's decimal point.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const std::string terminated(text);
    char *end = nullptr;
    const double value = strtod_l(terminated.c_str(), &end, cLocale);
    // Refuses text that strtod did not use up: trailing characters, no number at all, or an
    // embedded NUL, where strtod stops short of the full size.
    if (end != terminated.c_str() + terminated.size()) {
        return std::nullopt;
    }
    return value;
}

namespace {

// True when one of the eight bytes is '"', '\\' or a control character.
inline bool needsEscape(uint64_t x)
{
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    const auto hasZero = [](uint64_t v) { return (v - ones) & ~v & highs; };
    const uint64_t below20 = (x - ones * 0x20) & ~x & highs;
    return (below20 | hasZero(x ^ (ones * '"')) | hasZero(x ^ (ones * '\\'))) != 0;
}

} // namespace

void appendJSONInteger(std::string &out, int64_t value)
{
    // The longest int64 and uint64 texts have 20 characters, so to_chars cannot run out of room
    // and its error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendJSONInteger(std::string &out, uint64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendJSONDouble(std::string &out, double value)
{
    // JSON has no number form for NaN or the infinities, so they are written as strings.
    if (std::isnan(value)) {
        out.append("\"NaN\"");
    } else if (std::isinf(value)) {
        out.append(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    } else if (value == 0.0 && std::signbit(value)) {
        // to_chars would write "-0", which is an integer token in JSON; the fraction keeps it a
        // floating one.
        out.append("-0.0");
    } else {
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, at most 24 characters.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    }
}

void appendNulls(std::string &out, int count)
{
    static constexpr std::string_view kRun = "null,null,null,null,null,null,null,null,null,null,"
                                             "null,null,null,null,null,null,";
    constexpr int perRun = 16;
    // For 18 nulls one run of 80 bytes is appended, then the first 10 bytes of the run. The count
    // must not be negative, or the length below would become huge.
    while (count >= perRun) {
        out.append(kRun);
        count -= perRun;
    }
    out.append(kRun.data(), size_t(count) * 5);
}

void appendJSONString(std::string &out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    // Room for the text and its quotes when nothing needs escaping; escapes may make the string
    // grow further.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    // Bytes from runStart up to i are accepted but not yet copied. For `a"b` the quote at 1
    // flushes `a`, writes the escape and sets runStart to 2; the final append adds `b`.
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skip whole runs while none of their bytes needs an escape.
#ifdef __SSE2__
        while (text.size() - i >= 16) {
            const __m128i chunk =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + i));
            // The unsigned maximum equals 0x1F exactly for bytes up to 0x1F, so bytes of 0x80 and
            // above are not taken for control characters.
            const __m128i control =
                _mm_cmpeq_epi8(_mm_max_epu8(chunk, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
                             control);
            const int mask = _mm_movemask_epi8(special);
            if (mask != 0) {
                i += size_t(__builtin_ctz(static_cast<unsigned>(mask)));
                break;
            }
            i += 16;
        }
#endif
        while (text.size() - i >= 8) {
            uint64_t chunk;
            std::memcpy(&chunk, text.data() + i, 8);
            if (needsEscape(chunk)) {
                break;
            }
            i += 8;
        }
        // The skips can end exactly at the end of the text, where there is no byte to read.
        if (i >= text.size()) {
            break;
        }
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.data() + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escape, sizeof escape);
            break;
        }
        }
    }
    // Adds what follows the last escape, or the whole text when there was none.
    out.append(text.data() + runStart, text.size() - runStart);
    out.push_back('"');
}

} // namespace palomet::PBLite::detail
