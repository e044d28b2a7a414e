/*
 * Feeds byte streams to the incremental parser of the long poll reply and compares the elements,
 * the completion flag and the format error with expected values. A stream is "[[", elements
 * separated by commas, then "]]". A helper appends the parts, drains finished elements after each
 * and packs the outcome into one comparable value. Streams are cut at many places, since the
 * parser's state must survive a chunk border anywhere. Further tests cover size and depth limits,
 * bounded memory and reading a response ID from an element's start.
 */
#include "realtime/LongPollStreamParser.h"
#include "realtime/JsonElementReader.h"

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
    // True once both closing brackets have been read; a stream that just stops after its prefix
    // leaves it false without an error.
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

std::string describe(const LongPollStreamParser::Element &element)
{
    if (element.dropped) {
        // The value of dropped serves as the index, so this list must keep the order of that enum.
        static const char *const names[] = {"tooLarge", "tooDeep", "damaged"};
        std::string text = std::string("<") + names[int(*element.dropped)];
        if (element.responseID)
            text += " " + *element.responseID;
        return text + ">";
    }
    // Parsing and dumping again removes whitespace, so expected texts do not depend on the layout
    // in the stream. A balanced element that is not JSON, such as [1,,2], comes out as "<not
    // json>".
    const auto value = readJsonElement(element.text);
    return value ? value->dump() : "<not json>";
}

// Feeds `parts` in order, draining elements after each, then ends the stream.
Result run(const std::vector<std::string> &parts, LongPollStreamParser::Limits limits = {})
{
    Result result;
    LongPollStreamParser parser(limits);
    try {
        for (const auto &part : parts) {
            parser.append(part.data(), static_cast<std::int64_t>(part.size()));
            while (auto element = parser.next())
                result.elements.push_back(describe(*element));
            // Parts after the end are not appended, so bytes behind the end reach the parser only
            // when they share a part with it.
            if (parser.isComplete())
                break;
        }
        // finish() reports a stream too short for its prefix, such as "[". A stream cut inside an
        // element gives no error, just complete=false.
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

// Damage costs as little as possible: a run of bad bytes yields one <damaged> entry and lasts up
// to the next comma that leads to an element. In "[[[1]\n,[2]]]" the newline before the comma adds
// one such entry and [2] still arrives.
std::vector<StreamCase> streamCases()
{
    // A ] where an element could start closes the list: in "[[[1],]x[2]]]" the x then stands in
    // place of the second closing bracket, so [2] is not delivered and the stream stays
    // incomplete. Inside a garbage run, ]] closes nothing.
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
        {"whitespace before a comma is a damaged element, the next one still arrives",
         "[[[1]\n,[2]]]",
         {{"[1]", "<damaged>", "[2]"}, true, {}}},
        {"whitespace before the first element", "[[ \n[1]]]", {{"[1]"}, true, {}}},
        {"bytes after the end are ignored", "[[[1]]]garbage[", {{"[1]"}, true, {}}},
        {"stream ends after one closing bracket", "[[[1]]", {{"[1]"}, false, {}}},
        {"stream ends inside an element", "[[[1],[2,", {{"[1]"}, false, {}}},
        {"an object is handed on whole",
         R"([[{"a":[1]},[2]]])",
         {{R"({"a":[1]})", "[2]"}, true, {}}},
        {"balanced but not JSON costs only itself",
         "[[[1,,2],[3]]]",
         {{"<not json>", "[3]"}, true, {}}},
        {"closing bracket then junk: nothing more can start",
         "[[[1],]x[2]]]",
         {{"[1]"}, false, {}}},
        {"scalar element is skipped", "[[7,[1]]]", {{"<damaged>", "[1]"}, true, {}}},
        {"bytes that are no JSON end their element",
         "[[[1,\x01,2],[2]]]",
         {{"<damaged>", "[2]"}, true, {}}},
        {"a damaged data element names itself",
         "[[[null,[\"resp-1\",19,\x80]],[3]]]",
         {{"<damaged resp-1>", "[3]"}, true, {}}},
        {"garbage between elements is skipped up to the next element",
         "[[[1],\xff\xfe]]}\x01\"x,\n[2]]]",
         {{"[1]", "<damaged>", "[2]"}, true, {}}},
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
        // The range includes both ends, so an empty first part and an empty last part are tried
        // too.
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

// Past the cap an element is dropped anyway; what matters is that the elements after it are
// found again, whether it ends as it should or its string never closes. Small limits keep every
// split point cheap.
TEST(LongPollStreamParser, ElementsAfterAnOverCapElementArriveAtEverySplitPoint)
{
    // The first limit is the element cap, the second the size at which the parser gives up. big is
    // 17 + 50 = 67 bytes, over 40 and under 120; with 100 more it is 167, and the stream fails
    // before its next comma arrives.
    const LongPollStreamParser::Limits limits{40, 120};
    const std::string big = R"([null,["big",19,")" + std::string(50, 'x');
    // Inside a string past the cap, a comma, optional whitespace and [ count as the start of the
    // next element, because the string may never close. Once it has closed, brackets are tracked
    // as before, so ,[1,[2]] stays part of the dropped element. A ",[" that ends at byte 19, under
    // the cap of 40, is plain text.
    const struct
    {
        const char *name;
        std::string stream;
        Result expected;
    } cases[] = {
        {"string that never closes, then an element",
         "[[" + big + ",[5],[6]]]",
         {{"<tooLarge big>", "[5]", "[6]"}, true, {}}},
        {"string that never closes, whitespace before the next element",
         "[[" + big + ",\r\n [5]]]",
         {{"<tooLarge big>", "[5]"}, true, {}}},
        {"string that never closes, then an escape and a comma",
         "[[" + big + "\\,[5]]]",
         {{"<tooLarge big>", "[5]"}, true, {}}},
        {"terminated string, then an element",
         "[[" + big + "\"]],[5]]]",
         {{"<tooLarge big>", "[5]"}, true, {}}},
        {"terminated string, arrays and strings after it in the element",
         "[[" + big + "\",null,[1,[2]],\"a]\",[3]]],[5]]]",
         {{"<tooLarge big>", "[5]"}, true, {}}},
        {"a comma before the cap is no element start",
         R"([[[null,["big",19,",[)" + std::string(50, 'x') + "\"]],[5]]]",
         {{"<tooLarge big>", "[5]"}, true, {}}},
        {"a comma and bracket in the string past the cap cost what follows in that element",
         "[[" + big + ",[x]yy\"]],[5]]]",
         {{"<tooLarge big>", "<not json>", "<damaged>", "[5]"}, true, {}}},
        {"a comma and other bytes inside the string are no element start",
         "[[" + big + ", x,,\"]],[5]]]",
         {{"<tooLarge big>", "[5]"}, true, {}}},
        {"nothing that starts an element before the give-up size ends the stream",
         "[[" + big + std::string(100, 'x') + ",[5]]]",
         {{}, false, Kind::elementTooLarge}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run({c.stream}, limits), c.expected);
        for (std::size_t split = 0; split <= c.stream.size(); ++split) {
            SCOPED_TRACE(split);
            EXPECT_EQ(run({c.stream.substr(0, split), c.stream.substr(split)}, limits), c.expected);
        }
        std::vector<std::string> bytes;
        for (char ch : c.stream)
            bytes.emplace_back(1, ch);
        EXPECT_EQ(run(bytes, limits), c.expected) << "byte by byte";
    }
}

TEST(LongPollStreamParser, ElementOverTheCapIsDroppedWithItsIdentifierAndTheStreamGoesOn)
{
    // The fixed text takes 17 + 3 = 20 bytes; a smaller size would wrap the unsigned subtraction
    // and ask for an enormous string.
    const auto element = [](std::int64_t size) {
        // [null,["big",19,"xxx...x"]] of exactly `size` bytes
        const std::string head = R"([null,["big",19,")";
        const std::string tail = "\"]]";
        return head + std::string(std::size_t(size) - head.size() - tail.size(), 'x') + tail;
    };
    const auto atCap = run({"[[", element(LongPollStreamParser::kMaxElementSize), ",[5]]]"});
    ASSERT_EQ(atCap.elements.size(), 2u);
    EXPECT_EQ(atCap.elements[0].substr(0, 16), R"([null,["big",19,)");
    EXPECT_TRUE(atCap.complete);

    // Over the cap, in one piece and in chunks (the cap is crossed in the middle of a chunk).
    const std::string over = element(LongPollStreamParser::kMaxElementSize + 1);
    for (const std::size_t chunk : {over.size(), std::size_t(64 * 1024) + 7}) {
        SCOPED_TRACE(chunk);
        std::vector<std::string> parts{"[["};
        for (std::size_t at = 0; at < over.size(); at += chunk)
            parts.push_back(over.substr(at, chunk));
        parts.push_back(",[5]]]");
        const Result expected{{"<tooLarge big>", "[5]"}, true, {}};
        EXPECT_EQ(run(parts), expected);
    }

    // A string that never closes, as long as a message of twelve megabytes: the next element
    // still arrives, in one piece or in chunks.
    const std::string unterminated =
        R"([null,["open",19,")" + std::string(12 * 1024 * 1024, 'u') + ",\n[5]]]";
    for (const std::size_t chunk : {unterminated.size(), std::size_t(64 * 1024) + 7}) {
        SCOPED_TRACE(chunk);
        std::vector<std::string> parts{"[["};
        for (std::size_t at = 0; at < unterminated.size(); at += chunk)
            parts.push_back(unterminated.substr(at, chunk));
        const Result expected{{"<tooLarge open>", "[5]"}, true, {}};
        EXPECT_EQ(run(parts), expected);
    }
}

TEST(LongPollStreamParser, MemoryStaysBoundedWhateverTheStreamSends)
{
    struct Case
    {
        const char *name;
        std::string start;
        bool endsTheStream; // an element that never ends can not be told from what follows
    } cases[] = {
        {"unterminated string", "[\"", true},
        {"deep unterminated array", std::string(400, '['), true},
        {"garbage", "x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LongPollStreamParser parser;
        parser.append(QByteArray("[[") + QByteArray::fromStdString(c.start));
        const QByteArray chunk(256 * 1024, 'a');
        bool threw = false;
        try {
            // 100 chunks of 256 KiB make 25 MiB, so the default give-up size has to be reached
            // within that for the two cases that must end. The garbage case opens no element and
            // must run through all chunks.
            for (int i = 0; i < 100 && !threw; ++i) {
                parser.append(chunk);
                while (auto element = parser.next())
                    EXPECT_TRUE(element->dropped.has_value());
                // Checked after draining: beyond one element of the largest size, the parser may
                // hold no more than one chunk.
                EXPECT_LE(parser.heldBytes(), std::size_t(LongPollStreamParser::kMaxElementSize) +
                                                  std::size_t(chunk.size()));
            }
        } catch (const LongPollStreamParser::FormatError &error) {
            threw = error.kind() == Kind::elementTooLarge;
        }
        EXPECT_EQ(threw, c.endsTheStream);
    }
}

TEST(LongPollStreamParser, TooDeepElementsAreDroppedAndTheStreamGoesOn)
{
    const int depth = LongPollStreamParser::kMaxDepth + 1;
    // One level past the limit, closed properly so that the parser finds the end. The element
    // carries no ID, hence the bare "<tooDeep>".
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const Result expected{{"<tooDeep>", "[5]"}, true, {}};
    EXPECT_EQ(run({"[[" + deep + ",[5]]]"}), expected);
}

// The text may stop anywhere, as the ID is also wanted for elements dropped half read. The first
// value may be null, a string or a number, but not an array. An ID that is empty, holds an escape
// or has 129 characters is refused. The route 19 needs a byte after it, because a bare 19 at the
// end could go on as 190.
TEST(LongPollStreamParser, DataResponseIDIsReadOnlyFromTheShapeOfADataElement)
{
    const std::string longID(129, 'a');
    const struct
    {
        std::string start;
        std::optional<std::string> id;
    } cases[] = {
        {R"([null,["abc",19,"x")", "abc"},
        {" [ null , [ \"abc\" ,\n19 ]", "abc"},
        {R"(["first",["abc",19,)", "abc"},
        {R"([7,["abc",19,)", "abc"},
        {R"([null,["abc",14,)", std::nullopt},  // a pair event: not acknowledged
        {R"([null,["abc",190,)", std::nullopt}, // another route
        {R"([null,["abc",19)", std::nullopt},   // cut before the route ends
        {R"([null,["a\"bc",19,)", std::nullopt},
        {R"([[1],["abc",19,)", std::nullopt},
        {R"([null,["",19,)", std::nullopt},
        {R"([null,[")" + longID + R"(",19,)", std::nullopt},
        {R"({"a":["abc",19,)", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(LongPollStreamParser::dataResponseID(c.start), c.id);
    }
}
