/*
 * Reads JSON text in place through one cursor, m_p, which moves only forward. Strings are first
 * checked and returned as raw slices of the input, and a separate step turns such a slice into
 * plain UTF-8, so text without escapes need not be rewritten. Numbers are either read as integers
 * or only checked, and skipValue combines the string, literal and number checks, calling itself
 * for nested arrays and objects. A false result may leave the cursor in the middle of a token, so
 * a caller that wants to read the text another way must start from a position it kept itself.
 */
#include "PBLiteJSONScanner.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

#include "PBLiteText.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace palomet::PBLite {

namespace {

// Numbers are read as JSON writes them, whatever the process's locale says about the decimal
// point.
locale_t cNumericLocale()
{
    // Built on the first call and kept until the process ends; a local static is initialised once
    // even when several threads arrive together.
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return c;
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Bytes that end a fast run inside a JSON string: '"', '\\', control characters, non-ASCII.
inline bool hasSpecialByte(uint64_t x)
{
    // A zero byte minus one borrows into its high bit, and ~v drops bytes that had that bit
    // already. A borrow can also mark a byte above a real hit, so the result tells whether there
    // is a hit, not where.
    const auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const uint64_t below20 = (x - kOnes * 0x20) & ~x & kHighs;
    return (below20 | hasZero(x ^ (kOnes * '"')) | hasZero(x ^ (kOnes * '\\')) | (x & kHighs)) != 0;
}

// Takes both letter cases; -1 cannot be mistaken for a digit, whose values are 0 to 15.
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Four hex digits at p (bounds already checked), or -1.
inline int hex4(const char *p)
{
    // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, 233.
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(p[i]);
        if (digit < 0) {
            return -1;
        }
        value = (value << 4) | digit;
    }
    return value;
}

// Does not look for surrogates, so the caller must join a pair into one code point first. U+00E9
// takes the two-byte form: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void appendUTF8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

// The loop alternates between skipping plain blocks and deciding on a single byte. `raw` excludes
// the quotes and points into the scanned text, so it is valid only as long as that text; it is set
// only on success, while `escaped` may change before a failure.
bool PBLiteJSONScanner::scanString(std::string_view &raw, bool &escaped)
{
    // At '"'. Accepts exactly what the JSON reader accepts: no raw control characters,
    // well-formed UTF-8, known escapes, \u escapes with surrogates in pairs.
    ++m_p;
    const char *start = m_p;
    escaped = false;
    for (;;) {
#ifdef __SSE2__
        // Full blocks only, so that the load never reads past m_end; shorter remainders go to the
        // loops below.
        while (m_end - m_p >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_p));
            // The signed compare also flags every byte of 0x80 and above.
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
                             _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20)));
            // Bit i of the mask stands for byte i, so the lowest set bit is the first byte to look
            // at: for text starting `ab"` that is bit 2, and the cursor moves by two.
            const int mask = _mm_movemask_epi8(special);
            if (mask != 0) {
                m_p += __builtin_ctz(static_cast<unsigned>(mask));
                break;
            }
            m_p += 16;
        }
#endif
        while (m_end - m_p >= 8) {
            uint64_t chunk;
            // Copying through memcpy allows any alignment of m_p.
            std::memcpy(&chunk, m_p, 8);
            if (hasSpecialByte(chunk)) {
                break;
            }
            m_p += 8;
        }
        // The text ended before a closing quote.
        if (m_p >= m_end) {
            return false;
        }
        const auto c = static_cast<unsigned char>(*m_p);
        if (c == '"') {
            raw = std::string_view(start, static_cast<size_t>(m_p - start));
            ++m_p;
            return true;
        }
        if (c == '\\') {
            escaped = true;
            // A backslash needs a character after it before m_p[1] may be read.
            if (m_end - m_p < 2) {
                return false;
            }
            switch (m_p[1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                m_p += 2;
                break;
            case 'u': {
                if (m_end - m_p < 6) {
                    return false;
                }
                const int unit = hex4(m_p + 2);
                // hex4's -1 and a low surrogate with no high one before it are both refused here.
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
                    return false;
                }
                m_p += 6;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u') {
                        return false;
                    }
                    const int low = hex4(m_p + 2);
                    // The lower bound also catches the -1 of bad hex digits.
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    m_p += 6;
                }
                break;
            }
            default:
                return false;
            }
            continue;
        }
        if (c < 0x20) {
            return false;
        }
        // Plain bytes get here one at a time when the word test found a special byte further on,
        // or when fewer than eight bytes remain.
        if (c < 0x80) {
            ++m_p;
            continue;
        }
        // The length is bounded by m_end, so a sequence cut off by the end of the text counts as
        // malformed.
        const size_t length =
            detail::utf8SequenceLength(reinterpret_cast<const unsigned char *>(m_p),
                                       reinterpret_cast<const unsigned char *>(m_end));
        if (length == 0) {
            return false;
        }
        m_p += length;
    }
}

void PBLiteJSONScanner::unescape(std::string_view raw, std::string &out)
{
    // `raw` has passed scanString, so every escape in it is complete and valid.
    out.clear();
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        const size_t next = raw.find('\\', i);
        if (next == std::string_view::npos) {
            out.append(raw.data() + i, raw.size() - i);
            break;
        }
        out.append(raw.data() + i, next - i);
        const char kind = raw[next + 1];
        // Stepping over both characters keeps the second backslash of an escaped backslash from
        // being taken for the start of another escape.
        i = next + 2;
        switch (kind) {
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'u': {
            uint32_t cp = static_cast<uint32_t>(hex4(raw.data() + i));
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // `i` is at the backslash of the second escape: two more characters reach its
                // digits, and six pass it whole.
                const auto low = static_cast<uint32_t>(hex4(raw.data() + i + 2));
                i += 6;
                // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUTF8(out, cp);
            break;
        }
        default: // '"', '\\', '/'
            out.push_back(kind);
            break;
        }
    }
}

// The results count only when this returns true. The sign is kept apart from the magnitude, so
// "-0" gives negative with magnitude 0.
bool PBLiteJSONScanner::integerToken(bool &negative, uint64_t &magnitude)
{
    negative = false;
    if (m_p < m_end && *m_p == '-') {
        negative = true;
        ++m_p;
    }
    if (m_p >= m_end || *m_p < '0' || *m_p > '9') {
        return false;
    }
    magnitude = 0;
    // A leading zero stands alone: of "012" only the 0 is consumed, and the rest is left for the
    // caller's next check.
    if (*m_p == '0') {
        ++m_p;
    } else {
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            const uint64_t digit = uint64_t(*m_p - '0');
            // Tested before multiplying, as unsigned overflow would wrap unnoticed. With magnitude
            // 1844674407370955161 a digit 5 still fits and gives the largest uint64, while a 6 is
            // refused.
            if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                return false; // the reader would make it a double
            }
            magnitude = magnitude * 10 + digit;
            ++m_p;
        }
    }
    if (m_p < m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E')) {
        return false; // a floating token
    }
    // Exactly 2^63 is let through, being the magnitude of the smallest int64.
    if (negative && magnitude > (uint64_t(1) << 63)) {
        return false; // below int64: a double to the reader
    }
    return true;
}

bool PBLiteJSONScanner::skipNumber()
{
    // RFC 8259 number grammar, as strict as the reader.
    const char *start = m_p;
    if (m_p < m_end && *m_p == '-') {
        ++m_p;
    }
    if (m_p >= m_end || *m_p < '0' || *m_p > '9') {
        return false;
    }
    if (*m_p == '0') {
        ++m_p;
    } else {
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            ++m_p;
        }
    }
    bool floating = false;
    if (m_p < m_end && *m_p == '.') {
        floating = true;
        ++m_p;
        if (m_p >= m_end || *m_p < '0' || *m_p > '9') {
            return false;
        }
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            ++m_p;
        }
    }
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
        floating = true;
        ++m_p;
        if (m_p < m_end && (*m_p == '+' || *m_p == '-')) {
            ++m_p;
        }
        if (m_p >= m_end || *m_p < '0' || *m_p > '9') {
            return false;
        }
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            ++m_p;
        }
    }
    // The reader makes fractions, exponents and integers beyond 64 bits doubles, and refuses
    // those that overflow to infinity, also where nobody reads the value.
    const auto digits = static_cast<size_t>(m_p - start);
    // The count includes a minus sign; eighteen nines are still below 2^63, so the conversion can
    // be left out.
    if (!floating && digits <= 18) {
        return true; // within int64 whatever its digits
    }
    // strtod_l needs a terminated string, and the token ends in the middle of the text. "1e400"
    // becomes infinity and is refused; "1e-400" underflows to a finite value and passes.
    const std::string token(start, digits);
    return std::isfinite(strtod_l(token.c_str(), nullptr, cNumericLocale()));
}

// Expects the cursor on the value's first character, with whitespace already skipped, and leaves
// it just after the value.
bool PBLiteJSONScanner::skipValue()
{
    if (m_p >= m_end) {
        return false;
    }
    switch (*m_p) {
    case '"': {
        std::string_view raw;
        bool escaped = false;
        return scanString(raw, escaped);
    }
    case 't':
        return literal("true");
    case 'f':
        return literal("false");
    case 'n':
        return literal("null");
    case '[':
    case '{': {
        const bool object = *m_p == '{';
        const char close = object ? '}' : ']';
        // Counting before the recursion bounds the stack depth on deeply nested input. The count
        // is lowered only on the accepting exits, so it stays raised after a failure.
        if (!enter()) {
            return false;
        }
        ++m_p;
        skipWhitespace();
        // Empty containers are accepted only here. In the loop a value or key must follow each
        // comma, which is why "[1,]" fails.
        if (m_p < m_end && *m_p == close) {
            ++m_p;
            leave();
            return true;
        }
        for (;;) {
            skipWhitespace();
            if (object) {
                std::string_view key;
                bool escaped = false;
                // The key is checked like any string and then dropped; duplicates are not noticed.
                if (m_p >= m_end || *m_p != '"' || !scanString(key, escaped)) {
                    return false;
                }
                skipWhitespace();
                if (m_p >= m_end || *m_p != ':') {
                    return false;
                }
                ++m_p;
                skipWhitespace();
            }
            if (!skipValue()) {
                return false;
            }
            skipWhitespace();
            if (m_p >= m_end) {
                return false;
            }
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            // Only the bracket that matches the opening one ends the container, so "[1}" is
            // refused.
            if (*m_p == close) {
                ++m_p;
                leave();
                return true;
            }
            return false;
        }
    }
    default:
        // Also the way out for characters that start no value: skipNumber refuses all but a minus
        // sign or a digit.
        return skipNumber();
    }
}

} // namespace palomet::PBLite
