// The quick encoder's output primitives against the reference text helpers: numbers written
// several digits at a time, and strings escaped in bulk and checked as they are copied.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pblite/PBLiteJSONWriter.h"
#include "pblite/PBLiteText.h"

namespace palomet::PBLite {
namespace {

template <class Int> std::string written(Int value)
{
    char buffer[PBLiteJSONWriter::numberRoom];
    return std::string(buffer, PBLiteJSONWriter::putInteger(buffer, value));
}

template <class Int> std::string expected(Int value)
{
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

TEST(PBLiteJSONWriterTest, IntegersHaveAllTheirDigitsAtEveryLength)
{
    std::vector<uint64_t> values = {0,
                                    1,
                                    9,
                                    std::numeric_limits<uint64_t>::max(),
                                    std::numeric_limits<uint32_t>::max(),
                                    1730000000124456};
    // Every digit count, around each power of ten, where leading zeros and splits go wrong.
    for (uint64_t power = 10; power <= 10000000000000000000ULL; power *= 10) {
        values.insert(values.end(), {power - 1, power, power + 1, power * 9 / 10 + 7});
        if (power > std::numeric_limits<uint64_t>::max() / 10) {
            break;
        }
    }
    std::mt19937_64 random(11);
    for (int i = 0; i < 2000; ++i) {
        values.push_back(random() >> (random() % 64));
    }
    for (const uint64_t value : values) {
        ASSERT_EQ(written(value), expected(value)) << value;
        const auto asSigned = static_cast<int64_t>(value);
        ASSERT_EQ(written(asSigned), expected(asSigned)) << asSigned;
        ASSERT_EQ(written(-asSigned), expected(-asSigned)) << asSigned;
    }
    EXPECT_EQ(written(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

// The two ways to write a string: from text followed by readable slack bytes (the binary form
// kept in a buffer of its own) and from text that ends where its allocation ends (a message's
// own strings, read in place), where reading past the end is an error the sanitizer reports.
enum class Road { padded, unpadded };
constexpr Road kRoads[] = {Road::padded, Road::unpadded};

// What the writer writes for `text`, with `slack` after it as the bytes the padded road may
// read past the end (null when it refuses the text).
std::optional<std::string> quoted(const std::string &text, Road road = Road::padded,
                                  char slack = '\x80')
{
    PBLiteJSONWriter writer(8);
    char *end = nullptr;
    if (road == Road::padded) {
        const std::string input = text + std::string(PBLiteJSONWriter::readSlack, slack);
        end = writer.putString(writer.begin(), std::string_view(input.data(), text.size()));
    } else {
        const auto exact = std::make_unique<char[]>(text.size());
        std::memcpy(exact.get(), text.data(), text.size());
        end = writer.putStringUnpadded(writer.begin(), std::string_view(exact.get(), text.size()));
    }
    if (!end) {
        return std::nullopt;
    }
    return writer.take(end).toStdString();
}

TEST(PBLiteJSONWriterTest, StringsMatchTheReferenceAcrossVectorAndSegmentBoundaries)
{
    // Escapes, multi-byte sequences and plain runs at every offset of the 16-byte blocks and
    // across the room checks every 4096 input bytes; long texts of escapes only need six times
    // their size.
    const std::string pieces[] = {"a",
                                  "\"",
                                  "\\",
                                  "\n",
                                  std::string(1, '\x01'),
                                  "\x7f",
                                  "\xc3\xa9",
                                  "\xe2\x80\x94",
                                  "\xf0\x9f\x91\x8d",
                                  "\x1f"};
    std::mt19937 random(5);
    std::vector<std::string> texts = {"",
                                      "a",
                                      std::string(15, 'x'),
                                      std::string(16, 'x'),
                                      std::string(17, 'x'),
                                      std::string(5000, '"'),
                                      std::string(9000, '\x02')};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const size_t length = round < 250 ? random() % 70 : 4000 + random() % 5000;
        while (text.size() < length) {
            text += pieces[random() % std::size(pieces)];
        }
        texts.push_back(text);
    }
    // Sequences of every length at every offset around where the unpadded road splits long
    // texts.
    for (size_t before = 40; before < 72; ++before) {
        for (const char *sequence : {"\xc3\xa9", "\xe2\x80\x94", "\xf0\x9f\x91\x8d"}) {
            texts.push_back(std::string(before, 'a') + sequence + std::string(72 - before, 'b'));
        }
    }
    for (const Road road : kRoads) {
        for (const std::string &text : texts) {
            std::string reference;
            detail::appendJSONString(reference, text);
            ASSERT_EQ(quoted(text, road), reference) << text.size() << " road " << int(road);
        }
    }
}

TEST(PBLiteJSONWriterTest, MalformedUTF8IsRefusedEvenWhereTheBytesAfterTheTextWouldComplete)
{
    std::vector<std::string> malformed = {"\xe2\x80",
                                          "abc\xf0\x9f\x91",
                                          "\xc3",
                                          "x\x80y",
                                          "\xed\xa0\x80",
                                          "\xc0\xaf",
                                          std::string(20, 'a') + "\xe2",
                                          std::string(4095, 'a') + "\xe2\x80" + "z"};
    // Cut or stray sequences around where the unpadded road splits long texts.
    for (size_t before = 40; before < 72; ++before) {
        malformed.push_back(std::string(before, 'a') + "\xe2\x80" + std::string(18, 'b'));
        malformed.push_back(std::string(before, 'a') + "\x80\x80\x80\x80" + std::string(16, 'b'));
        malformed.push_back(std::string(before, 'a') + "\xf0\x9f\x91");
    }
    for (const Road road : kRoads) {
        for (const std::string &text : malformed) {
            EXPECT_EQ(quoted(text, road, '\x80'), std::nullopt)
                << text.size() << " road " << int(road);
        }
        // A sequence split by the 4096-byte room check is still whole.
        EXPECT_EQ(quoted(std::string(4095, 'a') + "\xe2\x80\x94", road),
                  "\"" + std::string(4095, 'a') + "\xe2\x80\x94\"");
    }
}

} // namespace
} // namespace palomet::PBLite
