#include "PBLiteJSONWriter.h"

#include "PBLiteText.h"

#include <algorithm>
#include <array>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace palomet::PBLite {

namespace {

// What a byte of text becomes: itself, the start of a multi-byte UTF-8 sequence to check, or
// an escape, whose text is stored here as the field-by-field encoder writes it.
struct EscapeTable
{
    // Length of the escape (0: plain, 1: a UTF-8 lead or continuation byte), then its text.
    std::array<std::array<char, 7>, 256> entries{};
    constexpr EscapeTable()
    {
        constexpr char hex[] = "0123456789abcdef";
        for (int c = 0; c < 256; ++c) {
            auto &entry = entries[std::size_t(c)];
            if (c >= 0x80) {
                entry[0] = 1;
            } else if (c < 0x20) {
                const char *text = nullptr;
                switch (c) {
                case '\b':
                    text = "\\b";
                    break;
                case '\f':
                    text = "\\f";
                    break;
                case '\n':
                    text = "\\n";
                    break;
                case '\r':
                    text = "\\r";
                    break;
                case '\t':
                    text = "\\t";
                    break;
                default:
                    break;
                }
                if (text) {
                    entry = {2, text[0], text[1]};
                } else {
                    entry = {6, '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                }
            }
        }
        entries['"'] = {2, '\\', '"'};
        entries['\\'] = {2, '\\', '\\'};
    }
};
constexpr EscapeTable kEscapes;

// Input bytes handled per room check: escapes write up to six bytes for one.
constexpr std::size_t kSegment = 4096;
constexpr std::size_t kMaxEscape = 6;

#ifdef __SSE2__
// Bytes of a 16-byte run that end a plain copy: below 0x20, '"', '\\' and 0x80 or above.
inline unsigned specialMask(__m128i chunk)
{
    const __m128i control =
        _mm_cmpeq_epi8(_mm_max_epu8(chunk, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    const __m128i quoteOrSlash = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                              _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, quoteOrSlash), chunk)));
}
#endif

} // namespace

PBLiteJSONWriter::PBLiteJSONWriter(std::size_t expectedSize)
    : m_buffer(qsizetype(std::max<std::size_t>(expectedSize, 64)), Qt::Uninitialized)
{
    m_end = m_buffer.data() + m_buffer.size();
}

char *PBLiteJSONWriter::grow(char *p, std::size_t n)
{
    const std::size_t used = std::size_t(p - m_buffer.data());
    const std::size_t size = std::max(std::size_t(m_buffer.size()) * 2, used + n + 64);
    m_buffer.resize(qsizetype(size));
    m_end = m_buffer.data() + m_buffer.size();
    return m_buffer.data() + used;
}

QByteArray PBLiteJSONWriter::take(char *p)
{
    m_buffer.truncate(qsizetype(p - m_buffer.data()));
    m_end = nullptr;
    return std::move(m_buffer);
}

char *PBLiteJSONWriter::putDouble(char *p, double value)
{
    // The same forms as the field-by-field encoder (see appendJSONDouble).
    const auto literal = [p](std::string_view text) {
        std::memcpy(p, text.data(), text.size());
        return p + text.size();
    };
    if (std::isnan(value)) {
        return literal("\"NaN\"");
    }
    if (std::isinf(value)) {
        return literal(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    }
    if (value == 0.0 && std::signbit(value)) {
        return literal("-0.0");
    }
    return std::to_chars(p, p + numberRoom, value).ptr;
}

char *PBLiteJSONWriter::putString(char *p, std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const auto *const end = s + text.size();
    // The opening quote, room for the closing one and for a whole vector store.
    p = ensure(p, std::min(text.size(), kSegment) * kMaxEscape + 2 + 16);
    *p++ = '"';
    while (s < end) {
        const auto *const segmentEnd = s + std::min<std::size_t>(std::size_t(end - s), kSegment);
        if (s != reinterpret_cast<const unsigned char *>(text.data())) {
            p = ensure(p, std::size_t(segmentEnd - s) * kMaxEscape + 1 + 16);
        }
        while (s < segmentEnd) {
            const std::size_t left = std::size_t(segmentEnd - s);
#ifdef __SSE2__
            // Sixteen bytes are copied at once whatever they are (the room and the reading
            // slack allow it); only the plain ones are kept.
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), chunk);
            const unsigned mask = specialMask(chunk);
            const std::size_t plain = mask ? std::size_t(__builtin_ctz(mask)) : 16;
#else
            std::size_t plain = 0;
            while (plain < 16 && kEscapes.entries[s[plain]][0] == 0) {
                p[plain] = char(s[plain]);
                ++plain;
            }
#endif
            if (plain >= left) {
                p += left;
                s += left;
                break;
            }
            p += plain;
            s += plain;
            if (plain == 16) {
                continue;
            }
            const auto &escape = kEscapes.entries[*s];
            if (escape[0] == 1) {
                // Checked against the text's own end: a sequence may run past the segment.
                const std::size_t length = detail::utf8SequenceLength(s, end);
                if (length == 0) {
                    return nullptr;
                }
                std::memcpy(p, s, 4); // the room for escapes covers it
                p += length;
                s += length;
            } else {
                std::memcpy(p, escape.data() + 1, 6);
                p += escape[0];
                ++s;
            }
        }
    }
    *p++ = '"';
    return p;
}

char *PBLiteJSONWriter::putBase64(char *p, std::string_view bytes)
{
    p = ensure(p, (bytes.size() + 2) / 3 * 4 + 2);
    *p++ = '"';
    p = detail::writeBase64(p, bytes);
    *p++ = '"';
    return p;
}

} // namespace palomet::PBLite
