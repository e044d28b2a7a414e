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

// The reused buffer: big enough for the envelopes of most calls at once, and released after a
// call that made it grow past what is worth keeping.
constexpr qsizetype kReusedInitialSize = 4096;
constexpr qsizetype kReusedKeptSize = qsizetype(1) << 20;

QByteArray &reusedBuffer()
{
    thread_local QByteArray buffer;
    return buffer;
}

// Short text is copied whole to a padded buffer; longer text is split so that only its last
// bytes (at most readSlack + 3) are.
constexpr std::size_t kCopiedWhole = 48;

} // namespace

PBLiteJSONWriter::PBLiteJSONWriter(std::size_t expectedSize)
    : m_buffer(qsizetype(std::max<std::size_t>(expectedSize, 64)), Qt::Uninitialized)
{
    m_end = m_buffer.data() + m_buffer.size();
}

PBLiteJSONWriter::PBLiteJSONWriter(ReusedBuffer)
    : m_buffer(std::move(reusedBuffer())), m_reused(true)
{
    if (m_buffer.size() < kReusedInitialSize) {
        m_buffer = QByteArray(kReusedInitialSize, Qt::Uninitialized);
    }
    m_end = m_buffer.data() + m_buffer.size();
}

PBLiteJSONWriter::~PBLiteJSONWriter()
{
    if (m_reused && m_buffer.size() <= kReusedKeptSize) {
        reusedBuffer() = std::move(m_buffer);
    }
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
    p = ensure(p, 2);
    *p++ = '"';
    p = putStringBody(p, text);
    if (!p) {
        return nullptr;
    }
    *p++ = '"';
    return p;
}

char *PBLiteJSONWriter::putStringUnpadded(char *p, std::string_view text)
{
    p = ensure(p, 2);
    *p++ = '"';
    std::size_t split = 0;
    if (text.size() > kCopiedWhole) {
        // The part before the last readSlack bytes has them as its slack. It ends before a
        // lead byte, so that no well-formed sequence is cut and each part is checked alone.
        split = text.size() - readSlack;
        for (int back = 0; back < 3 && (static_cast<uint8_t>(text[split]) & 0xC0) == 0x80; ++back) {
            --split;
        }
        p = putStringBody(p, text.substr(0, split));
        if (!p) {
            return nullptr;
        }
    }
    const std::string_view tail = text.substr(split);
    char padded[kCopiedWhole + readSlack];
    std::memcpy(padded, tail.data(), tail.size());
    std::memset(padded + tail.size(), 0, readSlack);
    p = putStringBody(p, std::string_view(padded, tail.size()));
    if (!p) {
        return nullptr;
    }
    *p++ = '"';
    return p;
}

char *PBLiteJSONWriter::putStringBody(char *p, std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const auto *const end = s + text.size();
    while (s < end) {
        const auto *const segmentEnd = s + std::min<std::size_t>(std::size_t(end - s), kSegment);
        // Room for the segment's escapes, the closing quote and a whole vector store.
        p = ensure(p, std::size_t(segmentEnd - s) * kMaxEscape + 1 + 16);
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
