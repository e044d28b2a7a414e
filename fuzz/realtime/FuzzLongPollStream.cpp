// The long-poll stream parser fed in arbitrary chunks. The first byte seeds the chunk sizes; the
// rest is the stream. Every chunking must give the same elements (and dropped elements, with the
// identifiers read from them), end state and error as feeding the whole stream at once. (The
// payload decoder behind it has a target of its own.) The stream itself is also read as one JSON
// text by the element reader and by nlohmann's reader, which must agree on acceptance and value.
// The stream is fed once more with a cap and give-up size small enough for inputs of this size,
// so that elements over the cap (and the search for the next element after them) are reached.
#include "realtime/JsonElementReader.h"
#include "realtime/LongPollStreamParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Run
{
    std::vector<std::string> elements;
    bool complete = false;
    int error = -1;
};

using Limits = palomet::LongPollStreamParser::Limits;

Run feed(const char *data, std::size_t size, std::uint8_t seed, Limits limits)
{
    Run run;
    palomet::LongPollStreamParser parser(limits);
    const std::size_t heldAtMost = std::max<std::size_t>(
        std::size_t(limits.maxElementSize), palomet::LongPollStreamParser::kKeptPrefix);
    std::uint32_t state = seed * 2654435761u + 1;
    try {
        std::size_t pos = 0;
        while (pos < size && !parser.isComplete()) {
            std::size_t chunk = size - pos;
            if (seed != 0) {
                state = state * 1103515245u + 12345u;
                chunk = std::min<std::size_t>(chunk, 1 + (state >> 16) % 97);
            }
            parser.append(data + pos, static_cast<std::int64_t>(chunk));
            pos += chunk;
            while (auto element = parser.next()) {
                if (element->dropped) {
                    run.elements.push_back("<" + std::to_string(int(*element->dropped)) + " " +
                                           element->responseID.value_or("") + ">");
                } else {
                    if (element->size > limits.maxElementSize)
                        std::abort();
                    run.elements.push_back(std::move(element->text));
                }
            }
            // Nothing over the cap is held, whatever the stream sends.
            if (parser.heldBytes() > heldAtMost)
                std::abort();
        }
        if (!parser.isComplete())
            parser.finish();
    } catch (const palomet::LongPollStreamParser::FormatError &error) {
        run.error = static_cast<int>(error.kind());
    }
    run.complete = parser.isComplete();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto *bytes = reinterpret_cast<const char *>(data + 1);
    const std::string_view text(bytes, size - 1);
    // nlohmann's reader takes a NUL byte for the end of its input; ours does not stop there.
    if (text.find('\0') == std::string_view::npos) {
        const auto ours = palomet::readJsonElement(text);
        const auto reference = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (ours.has_value() == reference.is_discarded())
            std::abort();
        if (ours && *ours != reference)
            std::abort();
        // A cap on the number of values only ever refuses; what it reads, it reads the same.
        const auto capped = palomet::readJsonElement(text, 24);
        if (capped && (!ours || *capped != *ours))
            std::abort();
    }

    const std::uint8_t seed = data[0] == 0 ? 1 : data[0];
    for (const Limits limits : {Limits{}, Limits{48, 160}}) {
        const Run whole = feed(bytes, size - 1, 0, limits);
        const Run chunked = feed(bytes, size - 1, seed, limits);
        if (whole.elements != chunked.elements || whole.complete != chunked.complete ||
            whole.error != chunked.error)
            std::abort();
    }
    return 0;
}
