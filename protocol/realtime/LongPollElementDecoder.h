#pragma once

#include "rpc.pb.h"

#include <optional>
#include <string>
#include <string_view>

namespace palomet {

// One long-poll element decoded from its text into a payload. Touches nothing but its argument,
// so that large elements can be decoded on a worker thread.
struct DecodedLongPollElement
{
    enum class Failure { none, notJson, notArray, notPayload };

    std::optional<rpc::LongPollingPayload> payload;
    Failure failure = Failure::none;
    // Failed: the response identifier of the data element the text names, when it can be read.
    std::optional<std::string> responseID;
    // Failed: what the decoder said (kinds and positions, never content).
    std::string error;
};

DecodedLongPollElement decodeLongPollElement(std::string_view text);

// The name of a failure for the log.
const char *longPollElementFailureName(DecodedLongPollElement::Failure failure);

} // namespace palomet
