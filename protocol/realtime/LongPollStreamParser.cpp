#include "LongPollStreamParser.h"
#include "JsonElementReader.h"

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
    return "Long-poll reply is malformed";
}

bool isJsonWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

LongPollStreamParser::FormatError::FormatError(Kind kind)
    : std::runtime_error(formatErrorText(kind)), m_kind(kind)
{}

LongPollStreamParser::LongPollStreamParser() = default;

void LongPollStreamParser::append(const QByteArray &bytes)
{
    append(bytes.constData(), bytes.size());
}

void LongPollStreamParser::append(const char *data, std::int64_t size)
{
    if (m_complete || size <= 0)
        return;
    if (m_inputPos >= m_input.size()) {
        m_input = QByteArray(data, size);
    } else {
        m_input.remove(0, m_inputPos);
        m_input.append(data, size);
    }
    m_inputPos = 0;
}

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
    m_buffer.clear();
    m_size = 0;
    m_stored = true;
    m_sawStart = false;
    m_inString = false;
    m_escape = false;
    m_tooDeep = false;
    m_depth = 0;
}

void LongPollStreamParser::poison()
{
    m_stored = false;
    m_tooDeep = false;
    m_buffer.clear();
}

void LongPollStreamParser::grow(std::int64_t by)
{
    m_size += by;
    if (m_size > kMaxElementSize)
        throw FormatError(FormatError::Kind::elementTooLarge);
}

std::optional<nlohmann::json> LongPollStreamParser::nextElement()
{
    const char *data = m_input.constData();
    const std::int64_t end = m_input.size();
    std::int64_t &pos = m_inputPos;

    while (pos < end && !m_complete) {
        if (m_prefixSeen < 2) {
            if (data[pos++] != '[')
                throw FormatError(FormatError::Kind::badPrefix);
            ++m_prefixSeen;
            continue;
        }
        if (m_closingBracketPending) {
            m_closingBracketPending = false;
            if (data[pos] == ']') {
                ++pos;
                m_complete = true;
                break;
            }
            // "]" then another byte: an element that begins with "]" never parses.
            startElement();
            poison();
            grow(1);
            continue;
        }
        if (m_size == 0) {
            if (data[pos] == ',') {
                ++pos;
                continue;
            }
            if (data[pos] == ']') {
                ++pos;
                m_closingBracketPending = true;
                continue;
            }
            startElement();
        }
        if (!m_stored) {
            // A buffer that can never parse: all that is left to do is to count it.
            grow(end - pos);
            pos = end;
            break;
        }

        const std::int64_t runStart = pos;
        bool elementEnded = false;
        while (pos < end) {
            if (m_inString) {
                // Most bytes are inside strings: jump to the next quote or backslash.
                if (m_escape) {
                    m_escape = false;
                    ++pos;
                    continue;
                }
                const char *from = data + pos;
                const auto length = static_cast<std::size_t>(end - pos);
                const char *quote = static_cast<const char *>(std::memchr(from, '"', length));
                const char *stop = quote ? quote : data + end;
                const char *backslash = static_cast<const char *>(
                    std::memchr(from, '\\', static_cast<std::size_t>(stop - from)));
                if (backslash) {
                    pos = (backslash - data) + 1;
                    m_escape = true;
                } else if (quote) {
                    pos = (quote - data) + 1;
                    m_inString = false;
                } else {
                    pos = end;
                }
                continue;
            }
            const char c = data[pos++];
            if (!m_sawStart && !isJsonWhitespace(c)) {
                m_sawStart = true;
                if (c != '[' && c != '{') {
                    poison(); // the top level must be an array or an object
                    break;
                }
            }
            if (c == '"') {
                m_inString = true;
            } else if (c == '[' || c == '{') {
                if (++m_depth > kMaxDepth)
                    m_tooDeep = true;
            } else if (c == ']') {
                if (--m_depth == 0) {
                    elementEnded = true;
                    break;
                }
                if (m_depth < 0) {
                    poison();
                    break;
                }
            } else if (c == '}') {
                // An object at the top level, or a stray "}": the original "parse at ']'" could
                // never succeed on this buffer.
                if (--m_depth <= 0) {
                    poison();
                    break;
                }
            }
        }

        const std::int64_t run = pos - runStart;
        grow(run);
        if (!m_stored)
            continue; // counted from now on
        if (!m_tooDeep)
            m_buffer.append(data + runStart, static_cast<std::size_t>(run));
        if (!elementEnded)
            continue;

        if (m_tooDeep) {
            ++m_dropped;
            m_size = 0;
            m_buffer.clear();
            continue;
        }
        auto value = readJsonElement(m_buffer);
        if (!value) {
            // Balanced but not JSON: no later byte can make it valid.
            poison();
            continue;
        }
        m_size = 0;
        m_buffer.clear();
        if (!value->is_array()) {
            ++m_dropped;
            continue;
        }
        return std::move(*value);
    }
    if (m_complete) {
        m_input.clear();
        m_inputPos = 0;
    }
    return std::nullopt;
}

} // namespace palomet
