/*
 * Turns one JSON text into a tree by recursive descent. A single cursor moves forward over the
 * text, and the reading methods either step past what they accept or return false, which ends the
 * whole read with no result. Arrays and objects call back into the value reader with a greater
 * depth, while one budget of values is shared by the whole document. Numbers and strings are
 * checked against the grammar before anything is converted or copied into the result.
 */
#include "JsonElementReader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace palomet {

namespace {

class Reader
{
public:
    Reader(std::string_view text, std::size_t maxValues)
        : m_p(text.data()), m_end(text.data() + text.size()), m_valuesLeft(maxValues)
    {}

    std::optional<nlohmann::json> document()
    {
        // Whitespace is skipped here and around array and object members, so readValue can expect
        // the cursor to stand on the first character of a value.
        skipSpace();
        nlohmann::json value;
        if (!readValue(value, 0))
            return std::nullopt;
        skipSpace();
        // Anything left after the first value refuses the whole text: "1 2" reads the 1 and then
        // stops here at the 2.
        if (m_p != m_end)
            return std::nullopt;
        return value;
    }

private:
    // Deeper nesting is refused: it bounds the recursion (the stream parser drops such
    // elements before they get here).
    static constexpr int kMaxDepth = 4096;

    // Takes just the four whitespace characters JSON allows, so isspace, which also accepts
    // vertical tab and form feed, would be too lenient.
    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    bool literal(const char *word, std::size_t length)
    {
        // The length is compared first, so memcmp never reads beyond the end of the text. What
        // follows the word is left to the caller: "nullx" passes here and is refused at the x.
        if (static_cast<std::size_t>(m_end - m_p) < length || std::memcmp(m_p, word, length) != 0)
            return false;
        m_p += length;
        return true;
    }

    bool readValue(nlohmann::json &out, int depth)
    {
        // The end check must come before the cursor is read below. The outermost value has depth
        // 0. The budget counts containers as well as their members but not object keys, so [1,2]
        // takes three, and with a limit of two it fails at the 2.
        if (m_p == m_end || depth > kMaxDepth || m_valuesLeft == 0)
            return false;
        --m_valuesLeft;
        switch (*m_p) {
        case '[':
            return readArray(out, depth);
        case '{':
            return readObject(out, depth);
        case '"': {
            std::string text;
            if (!readString(text))
                return false;
            out = std::move(text);
            return true;
        }
        case 't':
            // The result is set before the word is verified. That does no harm, because a false
            // return makes document() discard the whole tree.
            out = true;
            return literal("true", 4);
        case 'f':
            out = false;
            return literal("false", 5);
        case 'n':
            out = nullptr;
            return literal("null", 4);
        default:
            // Any other character lands here, including a stray ']' or ','. readNumber refuses
            // whatever does not start with a minus sign or a digit.
            return readNumber(out);
        }
    }

    bool readArray(nlohmann::json &out, int depth)
    {
        ++m_p;
        out = nlohmann::json::array();
        // Refers to the array inside `out`, which stays valid through the loop because `out` is
        // not assigned again.
        auto &array = out.get_ref<nlohmann::json::array_t &>();
        skipSpace();
        // The empty array needs its own check, since the loop below demands a value first. For the
        // same reason "[1,]" fails: after the comma, readValue meets the ']'.
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        while (true) {
            skipSpace();
            // The element is built in place, inside the array. Nested reads add only to their own
            // containers, so the reference from back() holds until the call returns.
            array.emplace_back();
            if (!readValue(array.back(), depth + 1))
                return false;
            skipSpace();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == ']') {
                ++m_p;
                return true;
            }
            return false;
        }
    }

    bool readObject(nlohmann::json &out, int depth)
    {
        ++m_p;
        out = nlohmann::json::object();
        auto &object = out.get_ref<nlohmann::json::object_t &>();
        skipSpace();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        while (true) {
            skipSpace();
            // A key must follow the opening brace or a comma, so a trailing comma as in {"a":1,}
            // is refused at the closing brace.
            if (m_p == m_end || *m_p != '"')
                return false;
            std::string key;
            if (!readString(key))
                return false;
            skipSpace();
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            skipSpace();
            nlohmann::json value;
            if (!readValue(value, depth + 1))
                return false;
            object[std::move(key)] = std::move(value); // the last duplicate wins
            skipSpace();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == '}') {
                ++m_p;
                return true;
            }
            return false;
        }
    }

    static bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

    // Checks one multi-byte UTF-8 sequence at m_p (first byte >= 0x80), as RFC 3629 restricts it.
    bool utf8Sequence()
    {
        const auto *p = reinterpret_cast<const unsigned char *>(m_p);
        const auto left = m_end - m_p;
        const unsigned char c = p[0];
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // The second byte has a narrower range after some first bytes. After E0 it starts at
            // A0, which shuts out overlong forms of code points below 0x800; after ED it ends at
            // 9F, which shuts out the surrogates D800 to DFFF.
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            // After F0 the range starts at 90, shutting out overlong forms of code points below
            // 0x10000. After F4 it ends at 8F, so nothing above 0x10FFFF gets through.
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The remaining length is tested before p[1] is read, which also covers the later bytes
        // read in the loop.
        if (left < length || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if (!isContinuation(p[i]))
                return false;
        }
        m_p += length;
        return true;
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits, most significant first, and moves the cursor only when all
    // four are good. For "00e9" the last two steps give 14, then 14 * 16 + 9 = 233.
    bool hex4(unsigned &out)
    {
        if (m_end - m_p < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = hex(m_p[i]);
            if (v < 0)
                return false;
            out = out * 16 + unsigned(v);
        }
        m_p += 4;
        return true;
    }

    // Expects a code point up to 0x10FFFF that is not a surrogate; readString sorts those out
    // beforehand. 0xE9 becomes the two bytes C3 A9.
    static void appendUtf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Each round copies a plain run, possibly empty, and then deals with the one character that
    // stopped it: the closing quote, a control character, a multi-byte sequence or an escape. Text
    // that ends before the closing quote is refused.
    bool readString(std::string &out)
    {
        ++m_p; // opening quote
        while (true) {
            // Plain ASCII runs are copied in bulk.
            const char *run = m_p;
            while (m_p != m_end) {
                const auto c = static_cast<unsigned char>(*m_p);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++m_p;
            }
            out.append(run, static_cast<std::size_t>(m_p - run));
            if (m_p == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            // JSON wants control characters escaped, so a raw newline or tab inside a string is an
            // error.
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                const char *start = m_p;
                if (!utf8Sequence())
                    return false;
                out.append(start, static_cast<std::size_t>(m_p - start));
                continue;
            }
            // Escape.
            ++m_p;
            if (m_p == m_end)
                return false;
            // Steps past the escape letter at once, so for 'u' the cursor already stands on the
            // first hex digit.
            const char e = *m_p++;
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return false;
                    m_p += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
    }

    // First walks the text by the JSON grammar to find where the number ends, then converts
    // exactly that stretch. The walk is needed because from_chars alone would also take forms such
    // as "inf" or "01".
    bool readNumber(nlohmann::json &out)
    {
        const char *start = m_p;
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        if (m_p == m_end)
            return false;
        // A leading zero stands alone. In "01" the number ends after the 0, and the caller then
        // refuses the 1.
        if (*m_p == '0') {
            ++m_p;
        } else if (*m_p >= '1' && *m_p <= '9') {
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        } else {
            return false;
        }
        bool integral = true;
        if (m_p != m_end && *m_p == '.') {
            integral = false;
            ++m_p;
            const char *digits = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            if (m_p == digits)
                return false;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            const char *digits = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            if (m_p == digits)
                return false;
        }
        // An integer too big for 64 bits is not an error but falls through to the double below:
        // 18446744073709551615 stays unsigned, while 18446744073709551616 becomes a double.
        if (integral) {
            if (negative) {
                std::int64_t value = 0;
                const auto result = std::from_chars(start, m_p, value);
                if (result.ec == std::errc() && result.ptr == m_p) {
                    out = value;
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                const auto result = std::from_chars(start, m_p, value);
                if (result.ec == std::errc() && result.ptr == m_p) {
                    out = value;
                    return true;
                }
            }
        }
        double value = 0;
        const auto result = std::from_chars(start, m_p, value);
        if (result.ptr != m_p)
            return false;
        if (result.ec == std::errc::result_out_of_range) {
            // Too small rounds to zero, as strtod gives; too large is refused, as the generic
            // reader refuses an infinite number.
            const char *exponent = static_cast<const char *>(
                std::memchr(start, 'e', static_cast<std::size_t>(m_p - start)));
            if (!exponent)
                exponent = static_cast<const char *>(
                    std::memchr(start, 'E', static_cast<std::size_t>(m_p - start)));
            // The error code does not tell too large from too small, so the sign of the exponent
            // decides: 1e400 is refused, 1e-400 gives 0.0 and -1e-400 gives -0.0.
            if (!exponent || exponent + 1 == m_p || exponent[1] != '-')
                return false;
            value = negative ? -0.0 : 0.0;
        } else if (result.ec != std::errc()) {
            return false;
        }
        out = value;
        return true;
    }

    // Next unread character; it never passes m_end. Both point into the caller's text, which must
    // outlive the Reader.
    const char *m_p;
    const char *m_end;
    // Values that may still be read. It only goes down, across all nesting levels, so one Reader
    // serves one document.
    std::size_t m_valuesLeft;
};

} // namespace

std::optional<nlohmann::json> readJsonElement(std::string_view text, std::size_t maxValues)
{
    return Reader(text, maxValues).document();
}

} // namespace palomet
