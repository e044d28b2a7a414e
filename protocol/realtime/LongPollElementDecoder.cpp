#include "LongPollElementDecoder.h"

#include "JsonElementReader.h"
#include "LongPollStreamParser.h"

#include "pblite/PBLite.h"

namespace palomet {

namespace {

// A long-poll element is a handful of values, its content a base64 string among them. Millions
// of small values (a number takes two bytes of text) would make a tree of them some eight times
// the text's size; such an element is refused before its tree grows.
constexpr std::size_t kMaxElementValues = 100000;

// The identifier of a data element from its parsed value: [_, ["<identifier>", 19, ...], ...].
std::optional<std::string> dataResponseIDOf(const nlohmann::json &value)
{
    if (!value.is_array() || value.size() < 2 || !value[1].is_array() || value[1].size() < 2)
        return std::nullopt;
    const nlohmann::json &data = value[1];
    if (!data[0].is_string() || !data[1].is_number_integer() || data[1].get<std::int64_t>() != 19)
        return std::nullopt;
    std::string id = data[0].get<std::string>();
    if (id.empty() || id.size() > 128)
        return std::nullopt;
    return id;
}

} // namespace

DecodedLongPollElement decodeLongPollElement(std::string_view text)
{
    DecodedLongPollElement out;
    auto value = readJsonElement(text, kMaxElementValues);
    if (!value) {
        out.failure = DecodedLongPollElement::Failure::notJson;
        out.responseID =
            LongPollStreamParser::dataResponseID(text.substr(0, LongPollStreamParser::kKeptPrefix));
        return out;
    }
    if (!value->is_array()) {
        out.failure = DecodedLongPollElement::Failure::notArray;
        return out;
    }
    rpc::LongPollingPayload payload;
    try {
        PBLite::decodeArray(*value, payload);
    } catch (const std::exception &error) {
        out.failure = DecodedLongPollElement::Failure::notPayload;
        out.error = error.what();
        out.responseID = dataResponseIDOf(*value);
        return out;
    }
    out.payload = std::move(payload);
    return out;
}

const char *longPollElementFailureName(DecodedLongPollElement::Failure failure)
{
    switch (failure) {
    case DecodedLongPollElement::Failure::none:
        return "none";
    case DecodedLongPollElement::Failure::notJson:
        return "not JSON";
    case DecodedLongPollElement::Failure::notArray:
        return "not an array";
    case DecodedLongPollElement::Failure::notPayload:
        return "not a payload";
    }
    return "unknown";
}

} // namespace palomet
