#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace palomet {

// Cuts the streamed reply of the long poll into its elements as bytes arrive. The reply is "[["
// followed by JSON arrays separated by commas, closed by "]]".
//
// An element is parsed only when its bracket depth returns to the top level on a "]" outside
// strings: a parse at any other "]" could only fail, so this gives the same elements as trying a
// parse at every "]" while reading every byte once. A buffer that can never become a complete
// JSON array (it begins with something else, or a parse at its top-level end failed) is kept only
// as a byte count until the cap ends the stream, as a stream that never completes its element
// would. Elements nested deeper than kMaxDepth are dropped unparsed: no payload nests that deep
// and the message decoder refuses them anyway.
//
// The cap of kMaxElementSize bytes is enforced on every append, so a hostile stream can not grow
// the buffer without bound.
class LongPollStreamParser
{
public:
    static constexpr std::int64_t kMaxElementSize = 10485760;
    static constexpr int kMaxDepth = 512;
    static constexpr std::int64_t kInitialReserve = 0x40000;

    // The reply is not a long-poll stream: a bad or missing "[[" prefix, or an element over the
    // cap.
    class FormatError : public std::runtime_error
    {
    public:
        enum class Kind { badPrefix, truncatedPrefix, elementTooLarge };
        explicit FormatError(Kind kind);
        Kind kind() const noexcept { return m_kind; }

    private:
        Kind m_kind;
    };

    LongPollStreamParser();

    // Adds received bytes; they are consumed by nextElement().
    void append(const QByteArray &bytes);
    void append(const char *data, std::int64_t size);

    // The next complete element (a JSON array) from the bytes appended so far, or nothing when
    // more bytes are needed or the reply is complete. Elements that parse as something other than
    // an array are skipped. Throws FormatError.
    std::optional<nlohmann::json> nextElement();

    // The reply ended. Throws FormatError when the "[[" prefix never arrived in full.
    void finish() const;

    // "]]" closed the reply (or "]" and then the end); later bytes are ignored.
    bool isComplete() const { return m_complete; }
    // Bytes held for the element being received.
    std::int64_t bufferedSize() const { return m_size; }
    // Elements that parsed but were not arrays, or nested too deep: dropped.
    std::int64_t droppedElements() const { return m_dropped; }

private:
    void startElement();
    void poison();
    void grow(std::int64_t by);

    QByteArray m_input;
    std::int64_t m_inputPos = 0;

    int m_prefixSeen = 0;
    bool m_complete = false;
    bool m_closingBracketPending = false;

    // Current element.
    std::string m_buffer;
    std::int64_t m_size = 0;
    bool m_stored = true; // false once the element can never parse: only its size is kept
    bool m_sawStart = false;
    bool m_inString = false;
    bool m_escape = false;
    bool m_tooDeep = false;
    int m_depth = 0;

    std::int64_t m_dropped = 0;
};

} // namespace palomet
