#include "PBLiteJSONWriter.h"

#include "PBLiteText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace palomet::PBLite {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape of a byte below 0x20, '"' or '\\', as the field-by-field encoder writes it.
std::size_t writeEscape(char *dst, unsigned char c)
{
    const auto two = [dst](char second) {
        dst[0] = '\\';
        dst[1] = second;
        return std::size_t(2);
    };
    switch (c) {
    case '"':
        return two('"');
    case '\\':
        return two('\\');
    case '\b':
        return two('b');
    case '\f':
        return two('f');
    case '\n':
        return two('n');
    case '\r':
        return two('r');
    case '\t':
        return two('t');
    default:
        std::memcpy(dst, "\\u00", 4);
        dst[4] = kHex[c >> 4];
        dst[5] = kHex[c & 15];
        return 6;
    }
}

// Bytes of a 16-byte run that end a plain copy: below 0x20, '"', '\\' and 0x80 or above.
#ifdef __SSE2__
inline int specialMask(const char *p)
{
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i control =
        _mm_cmpeq_epi8(_mm_max_epu8(chunk, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    const __m128i quoteOrSlash = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                              _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')));
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, quoteOrSlash), chunk));
}
#endif

// True when one of the eight bytes is below 0x20, '"', '\\' or 0x80 and above.
inline bool isSpecial8(uint64_t x)
{
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    const auto hasZero = [](uint64_t v) { return (v - ones) & ~v & highs; };
    const uint64_t below20 = (x - ones * 0x20) & ~x & highs;
    return (below20 | hasZero(x ^ (ones * '"')) | hasZero(x ^ (ones * '\\')) | (x & highs)) != 0;
}

} // namespace

PBLiteJSONWriter::PBLiteJSONWriter(std::size_t expectedSize)
{
    m_buffer.resize(qsizetype(std::max<std::size_t>(expectedSize, 64)));
    m_p = m_buffer.data();
    m_end = m_p + m_buffer.size();
}

void PBLiteJSONWriter::grow(std::size_t n)
{
    const std::size_t used = std::size_t(m_p - m_buffer.data());
    const std::size_t size = std::max(std::size_t(m_buffer.size()) * 2, used + n + 64);
    m_buffer.resize(qsizetype(size));
    m_p = m_buffer.data() + used;
    m_end = m_buffer.data() + m_buffer.size();
}

QByteArray PBLiteJSONWriter::take()
{
    m_buffer.truncate(qsizetype(m_p - m_buffer.data()));
    m_p = m_end = nullptr;
    return std::move(m_buffer);
}

void PBLiteJSONWriter::putRaw(std::string_view text)
{
    reserve(text.size());
    std::memcpy(m_p, text.data(), text.size());
    m_p += text.size();
}

void PBLiteJSONWriter::putNullRun(int count)
{
    static constexpr std::string_view kRun = "null,null,null,null,null,null,null,null,";
    reserve(std::size_t(count) * 5);
    while (count > 0) {
        const int now = std::min(count, 8);
        std::memcpy(m_p, kRun.data(), std::size_t(now) * 5);
        m_p += now * 5;
        count -= now;
    }
}

void PBLiteJSONWriter::putLongInteger(int64_t value)
{
    reserve(24);
    m_p = std::to_chars(m_p, m_end, value).ptr;
}

void PBLiteJSONWriter::putLongInteger(uint64_t value)
{
    reserve(24);
    m_p = std::to_chars(m_p, m_end, value).ptr;
}

void PBLiteJSONWriter::putDouble(double value)
{
    // The same forms as the field-by-field encoder (see appendJSONDouble).
    if (std::isnan(value)) {
        putRaw("\"NaN\"");
    } else if (std::isinf(value)) {
        putRaw(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    } else if (value == 0.0 && std::signbit(value)) {
        putRaw("-0.0");
    } else {
        reserve(32);
        m_p = std::to_chars(m_p, m_end, value).ptr;
    }
}

bool PBLiteJSONWriter::putString(std::string_view text)
{
    // Room for the plain case; escapes ask for more as they come.
    reserve(text.size() + 2);
    *m_p++ = '"';
    const char *s = text.data();
    const char *const end = s + text.size();
    while (s < end) {
#ifdef __SSE2__
        while (end - s >= 16) {
            const int mask = specialMask(s);
            if (mask != 0) {
                const int plain = __builtin_ctz(static_cast<unsigned>(mask));
                std::memcpy(m_p, s, std::size_t(plain));
                m_p += plain;
                s += plain;
                break;
            }
            std::memcpy(m_p, s, 16);
            m_p += 16;
            s += 16;
        }
        if (s >= end) {
            break;
        }
#endif
        // Short texts (identifiers, numbers as text) eight bytes at a time.
        while (end - s >= 8) {
            uint64_t chunk;
            std::memcpy(&chunk, s, 8);
            if (isSpecial8(chunk)) {
                break;
            }
            std::memcpy(m_p, &chunk, 8);
            m_p += 8;
            s += 8;
        }
        if (s >= end) {
            break;
        }
        const auto c = static_cast<unsigned char>(*s);
        if (c >= 0x80) {
            const std::size_t length =
                detail::utf8SequenceLength(reinterpret_cast<const unsigned char *>(s),
                                           reinterpret_cast<const unsigned char *>(end));
            if (length == 0) {
                return false;
            }
            std::memcpy(m_p, s, length);
            m_p += length;
            s += length;
        } else if (c < 0x20 || c == '"' || c == '\\') {
            // The plain room covered one byte of it; the rest of the text still needs its own.
            reserve(std::size_t(end - s) + 6);
            m_p += writeEscape(m_p, c);
            ++s;
        } else {
            *m_p++ = char(c);
            ++s;
        }
    }
    reserve(1);
    *m_p++ = '"';
    return true;
}

void PBLiteJSONWriter::putBase64(std::string_view bytes)
{
    reserve((bytes.size() + 2) / 3 * 4 + 2);
    *m_p++ = '"';
    m_p = detail::writeBase64(m_p, bytes);
    *m_p++ = '"';
}

} // namespace palomet::PBLite
