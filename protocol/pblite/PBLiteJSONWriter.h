#pragma once

#include <QByteArray>

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace palomet::PBLite {

/// Writes PBLite JSON text straight into the QByteArray that becomes the result: one buffer,
/// sized up front from what is to be written and grown only when an estimate falls short.
/// The caller keeps the write position in a local `char *` (so that the compiler keeps it in a
/// register rather than reloading it after every byte written), asks for room with ensure()
/// before each step and writes with the put* functions, which never check for room themselves
/// except where their own input decides how much they need. Its text is byte for byte what
/// the field-by-field encoder writes.
class PBLiteJSONWriter
{
public:
    /// Room every value written by putInteger or putDouble fits in.
    static constexpr std::size_t numberRoom = 32;
    /// How far past its end the text given to putString may be read (see there).
    static constexpr std::size_t readSlack = 16;

    explicit PBLiteJSONWriter(std::size_t expectedSize);
    /// Writes into a buffer this thread keeps between calls, for callers that cannot size the
    /// text up front; copy() then makes the result.
    struct ReusedBuffer
    {
    };
    explicit PBLiteJSONWriter(ReusedBuffer);
    ~PBLiteJSONWriter();
    PBLiteJSONWriter(const PBLiteJSONWriter &) = delete;
    PBLiteJSONWriter &operator=(const PBLiteJSONWriter &) = delete;

    char *begin() { return m_buffer.data(); }

    /// Makes room for `n` more bytes at `p`; returns where `p` now is.
    char *ensure(char *p, std::size_t n)
    {
        return static_cast<std::size_t>(m_end - p) < n ? grow(p, n) : p;
    }

    /// `count` times "null,"; needs count * 5 bytes of room.
    static char *putNulls(char *p, int count)
    {
        static constexpr char kRun[] = "null,null,null,null,null,null,null,null,";
        if (count <= 0) {
            return p;
        }
        char *const end = p + std::size_t(count) * 5;
        for (; end - p >= 40; p += 40) {
            std::memcpy(p, kRun, 40);
        }
        std::memcpy(p, kRun, std::size_t(end - p));
        return end;
    }
    /// Needs numberRoom bytes of room.
    [[gnu::always_inline]] static char *putInteger(char *p, uint64_t value)
    {
        if (value < 10) {
            *p = char('0' + value); // enums, kinds, flags: most integers of a message
            return p + 1;
        }
        return putLongInteger(p, value);
    }
    [[gnu::always_inline]] static char *putInteger(char *p, int64_t value)
    {
        if (value < 0) {
            *p = '-';
            return putInteger(p + 1, 0 - static_cast<uint64_t>(value));
        }
        return putInteger(p, static_cast<uint64_t>(value));
    }
    /// Needs numberRoom bytes of room.
    static char *putDouble(char *p, double value);

    /// A JSON string literal of `text`, which is checked to be well-formed UTF-8 as it is
    /// copied; null (the text written so far being of no use) when it is not. The readSlack
    /// bytes after the text must be readable (their values do not matter). Makes its own room.
    char *putString(char *p, std::string_view text);
    /// As putString, for text that may end anywhere in memory (a message's own strings).
    char *putStringUnpadded(char *p, std::string_view text);
    /// The base64 text of `bytes` as a JSON string literal. Makes its own room.
    char *putBase64(char *p, std::string_view bytes);

    /// The text written up to `p`; the writer is empty afterwards.
    QByteArray take(char *p);
    /// The text written up to `p`, in a result of its own size.
    QByteArray copy(const char *p) const
    {
        return QByteArray(m_buffer.constData(), qsizetype(p - m_buffer.constData()));
    }

private:
    static char *putLongInteger(char *p, uint64_t value)
    {
        if constexpr (std::endian::native != std::endian::little) {
            return std::to_chars(p, p + numberRoom, value).ptr;
        }
        constexpr uint64_t e8 = 100000000;
        if (value < e8) {
            return putLeadingDigits(p, uint32_t(value));
        }
        if (value < e8 * e8) {
            p = putLeadingDigits(p, uint32_t(value / e8));
        } else {
            p = putLeadingDigits(p, uint32_t(value / (e8 * e8)));
            p = putEightDigits(p, uint32_t(value / e8 % e8));
        }
        return putEightDigits(p, uint32_t(value % e8));
    }

    // The eight decimal digits of `value` (below 10^8), most significant first, as eight
    // bytes 0 to 9 in memory order: all eight digits split at once within one 64-bit word.
    static uint64_t eightDigits(uint32_t value)
    {
        // abcdefgh -> abcd | efgh << 32 -> ab | cd << 16 | ... -> a | b << 8 | ...
        const uint64_t fours = value / 10000 | uint64_t(value % 10000) << 32;
        const uint64_t hundreds = (fours * 10486 >> 20) & 0x0000007F0000007FULL;
        const uint64_t twos = hundreds | (fours - hundreds * 100) << 16;
        const uint64_t tens = (twos * 103 >> 10) & 0x000F000F000F000FULL;
        return tens | (twos - tens * 10) << 8;
    }
    static char *putEightDigits(char *p, uint32_t value)
    {
        const uint64_t text = eightDigits(value) + 0x3030303030303030ULL;
        std::memcpy(p, &text, 8);
        return p + 8;
    }
    // `value` (1 to 10^8 - 1) without leading zeros; writes eight bytes.
    static char *putLeadingDigits(char *p, uint32_t value)
    {
        const uint64_t digits = eightDigits(value);
        const int zeros = __builtin_ctzll(digits) / 8; // in memory order, the low bytes
        const uint64_t text = (digits >> (8 * zeros)) + 0x3030303030303030ULL;
        std::memcpy(p, &text, 8);
        return p + (8 - zeros);
    }

    char *grow(char *p, std::size_t n);
    // The characters of text[0, end), no quotes, escaped; keeps room for one more byte.
    char *putStringBody(char *p, std::string_view text);

    QByteArray m_buffer;
    char *m_end = nullptr;
    bool m_reused = false;
};

} // namespace palomet::PBLite
