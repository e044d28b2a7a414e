/*
 * Cuts a long-poll reply into elements while it is still arriving. append() puts received bytes
 * behind the unread ones, and next() works through them: first the two-byte prefix, then a small
 * state machine that starts an element, follows it, looks for the closing brackets or skips
 * damage. All progress is held in members, so a chunk may end at any byte, even inside an escape.
 * Each call of next() yields at most one element, either its text or a notice that it was dropped,
 * so the caller repeats it until nothing comes back. finish() is for the end of the reply, after
 * next() has read what was appended.
 */
#include "LongPollStreamParser.h"

#include <algorithm>
#include <cstring>

namespace palomet {

namespace {

const char *formatErrorText(LongPollStreamParser::FormatError::Kind kind)
{
    switch (kind) {
    case LongPollStreamParser::FormatError::Kind::badPrefix:
        return "Long-poll reply does not start with [[";
    case LongPollStreamParser::FormatError::Kind::truncatedPrefix:
        return "Long-poll reply ended before its [[ prefix";
    case LongPollStreamParser::FormatError::Kind::elementTooLarge:
        return "Long-poll element exceeds the size limit";
    }
    // Reached only by a value outside the enumerators; it gives every path a return value.
    return "Long-poll reply is malformed";
}

// Exactly the four whitespace characters of JSON. Others, such as a form feed, count as damage
// outside strings.
bool streamWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that may stand in JSON text outside strings, besides brackets, braces and quotes:
// separators, numbers and the letters of true, false and null (any letter, to keep it cheap).
bool streamTokenByte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ',' ||
           c == ':' || c == '-' || c == '+' || c == '.' || streamWhitespace(c);
}

// Route of the messages that carry data events.
constexpr std::string_view kDataEventRoute = "19";

} // namespace

LongPollStreamParser::FormatError::FormatError(Kind kind)
    : std::runtime_error(formatErrorText(kind)), m_kind(kind)
{}

LongPollStreamParser::LongPollStreamParser() = default;

LongPollStreamParser::LongPollStreamParser(Limits limits) : m_limits(limits) {}

void LongPollStreamParser::append(const QByteArray &bytes)
{
    if (m_complete || bytes.isEmpty())
        return;
    // Everything handed in before has been read, so the new array can replace the old one instead
    // of being joined to it.
    if (m_inputPos >= m_input.size()) {
        // Shared, not copied.
        m_input = bytes;
        m_inputPos = 0;
        return;
    }
    append(bytes.constData(), bytes.size());
}

// Copies the bytes, so the caller's memory need not outlive the call.
void LongPollStreamParser::append(const char *data, std::int64_t size)
{
    if (m_complete || size <= 0)
        return;
    if (m_inputPos >= m_input.size()) {
        m_input = QByteArray(data, size);
    } else {
        // The part already read is cut off first, so the input never holds more than what is
        // unread. With 100 bytes of which 60 are read, adding 50 leaves 90 and the position
        // returns to 0.
        m_input.remove(0, m_inputPos);
        m_input.append(data, size);
    }
    m_inputPos = 0;
}

// Looks at the prefix alone: a reply that stops inside an element passes. The count is advanced by
// next(), so bytes appended but not yet read do not count.
void LongPollStreamParser::finish() const
{
    if (m_prefixSeen < 2)
        throw FormatError(FormatError::Kind::truncatedPrefix);
}

void LongPollStreamParser::startElement()
{
    // Reserved once per stream, when its first element starts; kept between elements.
    if (m_buffer.capacity() < static_cast<std::size_t>(kInitialReserve))
        m_buffer.reserve(kInitialReserve);
    // Every per-element field is reset here. An element cut off inside a string leaves m_inString
    // and m_depth set, and the next one would be framed wrongly if they stayed. No input byte is
    // consumed; scanElement() reads the first one itself.
    m_buffer.clear();
    m_size = 0;
    m_stored = true;
    m_sawStart = false;
    m_inString = false;
    m_escape = false;
    m_commaInString = false;
    m_tooDeep = false;
    m_depth = 0;
    m_mode = Mode::element;
}

void LongPollStreamParser::stopStoring()
{
    // From here on scanElement() still follows the brackets, but its result can only be a dropped
    // element.
    m_stored = false;
    // The cap's worth of bytes is given back; the prefix names the element.
    std::string prefix = m_buffer.substr(0, std::min(m_buffer.size(), kKeptPrefix));
    m_buffer = std::move(prefix);
}

// Turns the current element into a notice and readies the buffer for another. The identifier and
// size must be taken before the buffer and count are cleared. The mode is set by the caller, as it
// depends on why the element ended.
LongPollStreamParser::Element LongPollStreamParser::dropElement(DropReason reason)
{
    Element element;
    element.dropped = reason;
    element.size = m_size;
    element.responseID = dataResponseID(
        std::string_view(m_buffer).substr(0, std::min(m_buffer.size(), kKeptPrefix)));
    // clear() alone would keep the large allocation, so an enlarged buffer is replaced.
    if (m_buffer.capacity() > static_cast<std::size_t>(kInitialReserve))
        m_buffer = std::string();
    m_buffer.clear();
    m_size = 0;
    m_stored = true;
    return element;
}

std::optional<LongPollStreamParser::Element> LongPollStreamParser::next()
{
    const char *data = m_input.constData();
    const std::int64_t end = m_input.size();
    // A reference to the member, so the position survives each return and exception.
    std::int64_t &pos = m_inputPos;
    std::optional<Element> out;

    while (pos < end && !m_complete && !out) {
        // The prefix may be split between chunks, hence a count instead of a comparison of two
        // bytes.
        if (m_prefixSeen < 2) {
            if (data[pos++] != '[')
                throw FormatError(FormatError::Kind::badPrefix);
            ++m_prefixSeen;
            continue;
        }
        switch (m_mode) {
        case Mode::closing:
            if (data[pos] == ']') {
                ++pos;
                m_complete = true;
            } else {
                // "]" and then another byte: no element starts with "]".
                m_mode = Mode::resync;
                m_resyncComma = false;
                // Counts the "]" that was already consumed in Mode::between. The current byte
                // stays unread for the resync loop to judge.
                ++m_skipped;
            }
            break;
        case Mode::between:
            if (data[pos] == ',') {
                // Commas are taken one by one, so several in a row yield no element.
                ++pos;
            } else if (data[pos] == ']') {
                ++pos;
                m_mode = Mode::closing;
            } else {
                startElement();
            }
            break;
        case Mode::resync:
            // An element may start again at a "[" after a comma (and whitespace).
            while (pos < end) {
                const char c = data[pos];
                if (m_resyncComma && c == '[')
                    break;
                // Without a comma behind it no byte here can matter, so the search jumps to the
                // next comma, or to the end of the input if there is none.
                if (!m_resyncComma && c != ',') {
                    const auto *comma = static_cast<const char *>(
                        std::memchr(data + pos, ',', static_cast<std::size_t>(end - pos)));
                    const std::int64_t to = comma ? comma - data : end;
                    m_skipped += to - pos;
                    pos = to;
                    continue;
                }
                // Whitespace keeps a comma valid, anything else cancels it: in ", [" the bracket
                // starts an element, in ",x[" it does not. Being a member, the flag also holds
                // when the chunk ends between comma and bracket.
                m_resyncComma = c == ',' || streamWhitespace(c);
                ++pos;
                ++m_skipped;
            }
            // The loop stopped at a "[", which is left for the element. Otherwise the input ran
            // out and resync goes on with the next chunk.
            if (pos < end)
                startElement();
            break;
        case Mode::element:
            out = scanElement(data, end, pos);
            break;
        }
    }
    if (m_complete) {
        // Whatever follows the closing brackets is discarded along with the input.
        m_input.clear();
        m_inputPos = 0;
    }
    return out;
}

// Follows the current element in runs. Each run first moves the position and updates the framing
// state, then stores its bytes, and only then acts on how it ended. Returns nothing when the input
// is used up first; the members then carry the state to the next call.
std::optional<LongPollStreamParser::Element>
LongPollStreamParser::scanElement(const char *data, std::int64_t end, std::int64_t &pos)
{
    while (true) {
        // A run stops at the byte that takes the element over the cap or the give-up size, so
        // that how the stream is cut into chunks never changes how an element is followed.
        const bool overCap = m_size > m_limits.maxElementSize;
        const std::int64_t boundary = overCap ? m_limits.giveUpSize : m_limits.maxElementSize;
        // With a cap of 10 and 4 bytes taken, the run is at most 10 + 1 - 4 = 7 bytes long and
        // ends at 11, the first size over the cap. The next round then uses the give-up size as
        // its boundary.
        const std::int64_t runEnd = std::min(end, pos + (boundary + 1 - m_size));
        const std::int64_t runStart = pos;
        bool ended = false;
        bool garbage = false;
        bool nextStarts = false;
        // The next quote ahead while in a string. Searched once and reused across the escapes
        // before it: searching again at every escape would cost the rest of the string each time.
        const char *quoteAhead = nullptr;
        bool quoteKnown = false;
        while (pos < runEnd) {
            if (m_inString && overCap) {
                const char c = data[pos];
                if (m_commaInString) {
                    // The "[" is not consumed, so it becomes the first byte of the next element.
                    if (c == '[') {
                        nextStarts = true;
                        break;
                    }
                    if (streamWhitespace(c)) {
                        ++pos;
                        continue;
                    }
                    m_commaInString = false;
                }
                ++pos;
                // Tested before the escape, so a comma counts even right after a backslash.
                if (c == ',') {
                    m_commaInString = true;
                    m_escape = false;
                } else if (m_escape) {
                    m_escape = false;
                } else if (c == '\\') {
                    m_escape = true;
                } else if (c == '"') {
                    m_inString = false;
                } else {
                    while (pos < runEnd && data[pos] != ',' && data[pos] != '\\' &&
                           data[pos] != '"')
                        ++pos;
                }
                continue;
            }
            if (m_inString) {
                // The escaped byte is passed over unseen, so an escaped quote does not close the
                // string. It may be the first byte of a new chunk.
                if (m_escape) {
                    m_escape = false;
                    ++pos;
                    continue;
                }
                const char *from = data + pos;
                // Searches again only once the known quote lies behind, which means it was an
                // escaped one. In a\"b" the quote at offset 2 is found first; after the escape the
                // position is 3, so a new search finds the closing one at 4.
                if (!quoteKnown || (quoteAhead && quoteAhead < from)) {
                    quoteAhead = static_cast<const char *>(
                        std::memchr(from, '"', static_cast<std::size_t>(runEnd - pos)));
                    quoteKnown = true;
                }
                const char *stop = quoteAhead ? quoteAhead : data + runEnd;
                const auto *backslash = static_cast<const char *>(
                    std::memchr(from, '\\', static_cast<std::size_t>(stop - from)));
                if (backslash) {
                    pos = (backslash - data) + 1;
                    m_escape = true;
                } else if (quoteAhead) {
                    pos = (quoteAhead - data) + 1;
                    m_inString = false;
                    quoteKnown = false;
                } else {
                    pos = runEnd;
                }
                continue;
            }
            const char c = data[pos++];
            if (!m_sawStart) {
                if (streamWhitespace(c))
                    continue;
                m_sawStart = true;
                if (c != '[' && c != '{') {
                    garbage = true;
                    break;
                }
            }
            if (c == '"') {
                m_inString = true;
            } else if (c == '[' || c == '{') {
                // Depth 512 is still accepted, the 513th level is not. The element is followed on
                // to its end so that the next one is found.
                if (++m_depth > kMaxDepth)
                    m_tooDeep = true;
            } else if (c == ']' || c == '}') {
                // Brackets and braces share one count and are not matched by kind. The depth
                // cannot fall below zero, as the first byte opened a level and the element ends at
                // zero.
                if (--m_depth == 0) {
                    ended = true;
                    break;
                }
            } else if (!streamTokenByte(c)) {
                garbage = true;
                break;
            }
        }

        const std::int64_t run = pos - runStart;
        if (m_stored) {
            const std::size_t grown = m_buffer.size() + static_cast<std::size_t>(run);
            if (grown > m_buffer.capacity()) {
                // Room for the whole cap at once: growing step by step would copy the megabytes
                // held so far into fresh memory each time, all in one turn of the event loop.
                // Only the pages written to are taken.
                m_buffer.reserve(
                    std::max(grown, static_cast<std::size_t>(m_limits.maxElementSize + 1)));
            }
            m_buffer.append(data + runStart, static_cast<std::size_t>(run));
        } else if (m_buffer.size() < kKeptPrefix) {
            m_buffer.append(data + runStart,
                            std::min(static_cast<std::size_t>(run), kKeptPrefix - m_buffer.size()));
        }
        m_size += run;
        // Done before the endings below are handled: with a cap of 10, an element of 10 bytes is
        // delivered, while one whose closing bracket is byte 11 is dropped.
        if (m_stored && (m_tooDeep || m_size > m_limits.maxElementSize))
            stopStoring();

        if (garbage) {
            m_mode = Mode::resync;
            // A comma where an element should have begun may be the one before the next element.
            m_resyncComma = data[pos - 1] == ',';
            return dropElement(DropReason::notJson);
        }
        if (nextStarts) {
            // The "[" is left for the next element.
            m_mode = Mode::between;
            return dropElement(m_tooDeep ? DropReason::tooDeep : DropReason::tooLarge);
        }
        if (ended) {
            m_mode = Mode::between;
            if (!m_stored)
                return dropElement(m_tooDeep ? DropReason::tooDeep : DropReason::tooLarge);
            Element element;
            element.size = m_size;
            // A large text is moved out to avoid copying it. A small one is copied, so that the
            // reserved buffer stays for the next element.
            if (m_buffer.size() > static_cast<std::size_t>(kInitialReserve)) {
                element.text = std::move(m_buffer);
                m_buffer = std::string();
            } else {
                element.text = m_buffer;
                m_buffer.clear();
            }
            m_size = 0;
            return element;
        }
        // Checked after the endings, so an element that closes on the very byte that passes the
        // limit is dropped without ending the stream.
        if (m_size > m_limits.giveUpSize)
            throw FormatError(FormatError::Kind::elementTooLarge);
        if (pos >= end)
            return std::nullopt;
    }
}

// Reads the fixed start of an element step by step and gives up at the first mismatch. For
// [12,["abc",19,... it passes the scalar 12, keeps abc, compares 19 with the route, sees the comma
// and returns abc.
std::optional<std::string> LongPollStreamParser::dataResponseID(std::string_view start)
{
    const std::size_t n = start.size();
    std::size_t i = 0;
    const auto space = [&]() {
        while (i < n && streamWhitespace(start[i]))
            ++i;
    };
    const auto take = [&](char c) {
        space();
        if (i >= n || start[i] != c)
            return false;
        ++i;
        return true;
    };
    // A string without escapes; its content, or nothing.
    const auto plainString = [&]() -> std::optional<std::string_view> {
        if (!take('"'))
            return std::nullopt;
        const std::size_t from = i;
        while (i < n && start[i] != '"') {
            // Refusing escapes and control bytes means the content can be used as it stands, with
            // no unescaping.
            if (start[i] == '\\' || static_cast<unsigned char>(start[i]) < 0x20)
                return std::nullopt;
            ++i;
        }
        if (i >= n)
            return std::nullopt;
        // The length is taken before i moves past the closing quote.
        return start.substr(from, i++ - from);
    };

    if (!take('['))
        return std::nullopt;
    space();
    if (i < n && start[i] == '"') {
        if (!plainString())
            return std::nullopt;
    } else {
        const std::size_t from = i;
        while (i < n && streamTokenByte(start[i]) && start[i] != ',' && !streamWhitespace(start[i]))
            ++i;
        if (i == from)
            return std::nullopt;
    }
    if (!take(',') || !take('['))
        return std::nullopt;
    const auto id = plainString();
    if (!id || id->empty() || id->size() > 128 || !take(','))
        return std::nullopt;
    space();
    const std::size_t from = i;
    while (i < n && start[i] >= '0' && start[i] <= '9')
        ++i;
    // A byte must follow the digits: a prefix that stops after 19 might have been cut from 190.
    if (start.substr(from, i - from) != kDataEventRoute || i >= n)
        return std::nullopt;
    if (start[i] != ',' && start[i] != ']' && !streamWhitespace(start[i]))
        return std::nullopt;
    // Returned as a copy, because dropElement() passes a view of m_buffer and clears that buffer
    // afterwards.
    return std::string(*id);
}

} // namespace palomet
