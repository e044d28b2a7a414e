#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace palomet::PBLite {

/// A strict JSON lexer over text in memory, for PBLiteFastDecoder. It accepts exactly what the
/// JSON reader behind PBLite::decode accepts (RFC 8259 with its nesting limit): whatever it
/// refuses, the slow road re-reads and reports.
class PBLiteJSONScanner
{
public:
    /// The JSON reader's nesting limit (arrays and objects).
    static constexpr int maxDepth = 512;

    explicit PBLiteJSONScanner(std::string_view json)
        : m_p(json.data()), m_end(json.data() + json.size())
    {}

    bool more() const { return m_p < m_end; }
    /// The next character; only while more().
    char current() const { return *m_p; }
    void skip() { ++m_p; }

    void skipWhitespace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
            ++m_p;
        }
    }

    /// Consumes `word` when the text continues with it.
    bool literal(std::string_view word)
    {
        if (static_cast<size_t>(m_end - m_p) < word.size()) {
            return false;
        }
        for (size_t i = 0; i < word.size(); ++i) {
            if (m_p[i] != word[i]) {
                return false;
            }
        }
        m_p += word.size();
        return true;
    }

    /// Counts an opened array or object; false beyond the nesting limit.
    bool enter() { return ++m_depth <= maxDepth; }
    void leave() { --m_depth; }

    /// At '"': the string's raw content (escapes not yet resolved) and whether it has any.
    bool scanString(std::string_view &raw, bool &escaped);
    /// Resolves the escapes of a raw content that scanString accepted.
    static void unescape(std::string_view raw, std::string &out);
    /// A JSON integer token read as the reader reads it: false for fractions, exponents and
    /// integers outside int64/uint64 (the reader makes those doubles), and for non-numbers.
    bool integerToken(bool &negative, uint64_t &magnitude);
    /// Validates and skips any JSON value.
    bool skipValue();

private:
    bool skipNumber();

    const char *m_p;
    const char *m_end;
    int m_depth = 0;
};

} // namespace palomet::PBLite
