#include "realtime/LongPollStreamParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace palomet;
using Kind = LongPollStreamParser::FormatError::Kind;

namespace {

struct Result
{
    std::vector<std::string> elements; // compact JSON text
    bool complete = false;
    std::optional<Kind> error;

    bool operator==(const Result &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Result &r)
{
    os << "{";
    for (const auto &e : r.elements)
        os << e << " ";
    os << "complete=" << r.complete << " error=" << (r.error ? int(*r.error) : -1) << "}";
    return os;
}

// Feeds `parts` in order, draining elements after each, then ends the stream.
Result run(const std::vector<std::string> &parts)
{
    Result result;
    LongPollStreamParser parser;
    try {
        for (const auto &part : parts) {
            parser.append(part.data(), static_cast<std::int64_t>(part.size()));
            while (auto element = parser.nextElement())
                result.elements.push_back(element->dump());
            if (parser.isComplete())
                break;
        }
        if (!parser.isComplete())
            parser.finish();
    } catch (const LongPollStreamParser::FormatError &error) {
        result.error = error.kind();
    }
    result.complete = parser.isComplete();
    return result;
}

struct StreamCase
{
    const char *name;
    std::string stream;
    Result expected;
};

std::vector<StreamCase> streamCases()
{
    return {
        {"two elements", R"([[[1,"a"],[null,[2]]]])", {{R"([1,"a"])", R"([null,[2]])"}, true, {}}},
        {"empty reply", "[[]]", {{}, true, {}}},
        {"bracket inside strings",
         R"([[["a]b","c\"]d"],["]"]]])",
         {{R"(["a]b","c\"]d"])", R"(["]"])"}, true, {}}},
        {"escaped backslash before quote",
         R"([[["\\"],["\\\"]"]]])",
         {{R"(["\\"])", R"(["\\\"]"])"}, true, {}}},
        {"whitespace after the comma",
         "[[[1],\n [2],\r\n\t[3]]]",
         {{"[1]", "[2]", "[3]"}, true, {}}},
        {"whitespace before a comma starts an element that never parses",
         "[[[1]\n,[2]]]",
         {{"[1]"}, false, {}}},
        {"whitespace before the first element", "[[ \n[1]]]", {{"[1]"}, true, {}}},
        {"bytes after the end are ignored", "[[[1]]]garbage[", {{"[1]"}, true, {}}},
        {"stream ends after one closing bracket", "[[[1]]", {{"[1]"}, false, {}}},
        {"stream ends inside an element", "[[[1],[2,", {{"[1]"}, false, {}}},
        {"objects never parse at a closing bracket", R"([[{"a":[1]},[2]]])", {{}, false, {}}},
        {"balanced but not JSON blocks the rest", "[[[1,,2],[3]]]", {{}, false, {}}},
        {"closing bracket then junk blocks the rest", "[[[1],]x[2]]]", {{"[1]"}, false, {}}},
        {"scalar element blocks the rest", "[[7,[1]]]", {{}, false, {}}},
        {"second prefix byte wrong", "[x[1]]]", {{}, false, Kind::badPrefix}},
        {"first prefix byte wrong", "{[", {{}, false, Kind::badPrefix}},
        {"one byte only", "[", {{}, false, Kind::truncatedPrefix}},
        {"nothing at all", "", {{}, false, Kind::truncatedPrefix}},
    };
}

} // namespace

TEST(LongPollStreamParser, EveryStreamGivesTheSameResultAtEverySplitPoint)
{
    for (const auto &c : streamCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run({c.stream}), c.expected);
        for (std::size_t split = 0; split <= c.stream.size(); ++split) {
            SCOPED_TRACE(split);
            EXPECT_EQ(run({c.stream.substr(0, split), c.stream.substr(split)}), c.expected);
        }
        std::vector<std::string> bytes;
        for (char ch : c.stream)
            bytes.emplace_back(1, ch);
        EXPECT_EQ(run(bytes), c.expected) << "byte by byte";
    }
}

TEST(LongPollStreamParser, ElementAtTheCapIsAcceptedOneByteMoreIsNot)
{
    const auto element = [](std::int64_t size) {
        // ["xxx...x"] of exactly `size` bytes
        return "[\"" + std::string(static_cast<std::size_t>(size - 4), 'x') + "\"]";
    };
    const auto atCap = run({"[[", element(LongPollStreamParser::kMaxElementSize), "]]"});
    EXPECT_EQ(atCap.elements.size(), 1u);
    EXPECT_TRUE(atCap.complete);
    const auto over = run({"[[", element(LongPollStreamParser::kMaxElementSize + 1), "]]"});
    EXPECT_EQ(over.error, Kind::elementTooLarge);
    EXPECT_TRUE(over.elements.empty());
}

TEST(LongPollStreamParser, CapHoldsOnEveryAppendEvenWithoutAClosingBracket)
{
    // An element that never closes, and one that can never parse: both must stop at the cap
    // instead of growing for as long as the peer keeps sending.
    for (const std::string start : {"[\"", "x"}) {
        SCOPED_TRACE(start);
        LongPollStreamParser parser;
        parser.append(QByteArray("[[") + QByteArray::fromStdString(start));
        const QByteArray chunk(64 * 1024, 'a');
        bool threw = false;
        try {
            for (int i = 0; i < 200 && !threw; ++i) {
                parser.append(chunk);
                EXPECT_FALSE(parser.nextElement().has_value());
                EXPECT_LE(parser.bufferedSize(), LongPollStreamParser::kMaxElementSize);
            }
        } catch (const LongPollStreamParser::FormatError &error) {
            threw = error.kind() == Kind::elementTooLarge;
        }
        EXPECT_TRUE(threw);
    }
}

TEST(LongPollStreamParser, TooDeepElementsAreDroppedAndTheStreamGoesOn)
{
    const int depth = LongPollStreamParser::kMaxDepth + 1;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    LongPollStreamParser parser;
    parser.append(QByteArray::fromStdString("[[" + deep + ",[5]]]"));
    auto element = parser.nextElement();
    ASSERT_TRUE(element.has_value());
    EXPECT_EQ(element->dump(), "[5]");
    EXPECT_EQ(parser.droppedElements(), 1);
    EXPECT_FALSE(parser.nextElement().has_value());
    EXPECT_TRUE(parser.isComplete());
}
