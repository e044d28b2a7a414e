#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace palomet::PBLite {

/// Writes PBLite JSON text straight into the QByteArray that becomes the result: one buffer,
/// sized up front from what is to be written and grown only when an estimate falls short, with
/// every value (numbers, escaped strings, base64) written in place. Its text is byte for byte
/// what the field-by-field encoder writes.
class PBLiteJSONWriter
{
public:
    explicit PBLiteJSONWriter(std::size_t expectedSize);

    void put(char c)
    {
        reserve(1);
        *m_p++ = c;
    }
    void putRaw(std::string_view text);
    /// `count` times "null,".
    void putNulls(int count)
    {
        if (count > 0) {
            putNullRun(count);
        }
    }
    void putInteger(int64_t value)
    {
        if (value >= 0 && value < 10) {
            put(char('0' + value)); // enums, kinds, flags: most integers of a message
            return;
        }
        putLongInteger(value);
    }
    void putInteger(uint64_t value)
    {
        if (value < 10) {
            put(char('0' + value));
            return;
        }
        putLongInteger(value);
    }
    void putDouble(double value);
    /// A JSON string literal of `text`, which is checked to be well-formed UTF-8 as it is
    /// copied; false (the text written so far being of no use) when it is not.
    bool putString(std::string_view text);
    /// The base64 text of `bytes` as a JSON string literal.
    void putBase64(std::string_view bytes);

    /// The text written; the writer is empty afterwards.
    QByteArray take();

private:
    void reserve(std::size_t n)
    {
        if (static_cast<std::size_t>(m_end - m_p) < n) {
            grow(n);
        }
    }
    void grow(std::size_t n);
    void putNullRun(int count);
    void putLongInteger(int64_t value);
    void putLongInteger(uint64_t value);

    QByteArray m_buffer;
    char *m_p = nullptr;
    char *m_end = nullptr;
};

} // namespace palomet::PBLite
