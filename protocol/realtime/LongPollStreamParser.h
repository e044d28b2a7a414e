#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace palomet {

// Cuts the streamed reply of the long poll into its elements as bytes arrive. The reply is "[["
// followed by JSON arrays separated by commas, closed by "]]".
//
// Elements are delimited by their structure (brackets outside strings), not by parsing: an
// element ends where its bracket depth returns to the top level, and its text is handed on to be
// parsed and decoded, off the event loop when it is large. So one bad element costs only itself:
//  - an element over kMaxElementSize bytes is no longer stored but followed to its end and then
//    reported as dropped, with the identifier its first bytes name (to be acknowledged, so that
//    the service does not hand it over again). Its framing is no longer trusted inside strings:
//    a string that never closes would otherwise swallow every element after it, so once over
//    the cap a "," followed by "[" inside a string ends the element there and the next one
//    starts at that "[". (The large strings of real elements are base64 and hold no comma.)
//  - an element nested deeper than kMaxDepth is dropped the same way (no payload nests that deep
//    and the message decoder refuses them anyway);
//  - bytes that cannot belong to JSON (outside a string) end the element they appear in as
//    dropped, and the parser skips to the next "," followed by "[", where an element may start
//    again; a damaged stream loses what was damaged, not what follows.
// Only an element that does not end within kGiveUpSize bytes ends the stream: by then nothing
// after it can be told apart from it.
class LongPollStreamParser
{
public:
    static constexpr std::int64_t kMaxElementSize = 10485760;
    static constexpr std::int64_t kGiveUpSize = 2 * kMaxElementSize;
    static constexpr int kMaxDepth = 512;
    static constexpr std::int64_t kInitialReserve = 0x40000;
    // What is kept of an element that is not stored: enough for its identifier.
    static constexpr std::size_t kKeptPrefix = 256;

    struct Limits
    {
        std::int64_t maxElementSize = kMaxElementSize;
        std::int64_t giveUpSize = kGiveUpSize;
    };

    // The reply is not a long-poll stream: a bad or missing "[[" prefix, or an element that never
    // ends.
    class FormatError : public std::runtime_error
    {
    public:
        enum class Kind { badPrefix, truncatedPrefix, elementTooLarge };
        explicit FormatError(Kind kind);
        Kind kind() const noexcept { return m_kind; }

    private:
        Kind m_kind;
    };

    enum class DropReason { tooLarge, tooDeep, notJson };

    // One element of the stream: its text, or the notice that it was dropped.
    struct Element
    {
        std::string text; // the element's bytes (whitespace before it included); empty if dropped
        std::optional<DropReason> dropped;
        // Dropped: the response identifier of the data element its first bytes name, if any.
        std::optional<std::string> responseID;
        std::int64_t size = 0; // bytes the element took in the stream
    };

    LongPollStreamParser();
    explicit LongPollStreamParser(Limits limits);

    // Adds received bytes; they are consumed by next().
    void append(const QByteArray &bytes);
    void append(const char *data, std::int64_t size);

    // The next element from the bytes appended so far, or nothing when more bytes are needed or
    // the reply is complete. Throws FormatError.
    std::optional<Element> next();

    // The reply ended. Throws FormatError when the "[[" prefix never arrived in full.
    void finish() const;

    // "]]" closed the reply (or "]" and then the end); later bytes are ignored.
    bool isComplete() const { return m_complete; }
    // Bytes taken by the element being received.
    std::int64_t bufferedSize() const { return m_size; }
    // Bytes of the element being received that are held in memory.
    std::size_t heldBytes() const { return m_buffer.size(); }
    // Bytes skipped while looking for the next element after damage.
    std::int64_t skippedBytes() const { return m_skipped; }

    // The response identifier of a data element (route DataEvent) as its first bytes name it:
    // `[<scalar>,["<identifier>",19` with optional whitespace. Nothing when the start has another
    // shape or the identifier is implausible (escaped, over 128 bytes).
    static std::optional<std::string> dataResponseID(std::string_view elementStart);

private:
    enum class Mode { between, closing, element, resync };

    void startElement();
    std::optional<Element> scanElement(const char *data, std::int64_t end, std::int64_t &pos);
    Element dropElement(DropReason reason);
    void stopStoring();

    Limits m_limits;
    QByteArray m_input;
    std::int64_t m_inputPos = 0;

    int m_prefixSeen = 0;
    bool m_complete = false;
    Mode m_mode = Mode::between;
    bool m_resyncComma = false;

    // Current element.
    std::string m_buffer;
    std::int64_t m_size = 0;
    bool m_stored = true; // false once over the cap or too deep: only its prefix is kept
    bool m_sawStart = false;
    bool m_inString = false;
    bool m_escape = false;
    bool m_commaInString = false; // over the cap: a "," (and whitespace) seen inside a string
    bool m_tooDeep = false;
    int m_depth = 0;

    std::int64_t m_skipped = 0;
};

} // namespace palomet
