// The push relay's reply is outside input: whatever it holds, reading it gives the two texts or
// a request failure, and the log form of a readable reply always masks both of them.
#include "services/PushRelayClient.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace palomet;
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString forLog = relayReplyForLog(body);
    try {
        (void)RegisterResponse::fromRelayReply(body);
    } catch (const PushRelayError &error) {
        if (error.kind() != PushRelayError::Kind::requestFailed)
            std::abort();
        return 0;
    }
    const QByteArray logged = forLog.toUtf8();
    const auto masked = nlohmann::json::parse(logged.begin(), logged.end(), nullptr, false);
    if (masked.is_discarded() || !masked.is_object() ||
        masked.value("userID", "") != "<redacted>" ||
        masked.value("endpointURL", "") != "<redacted>") {
        std::abort();
    }
    return 0;
}
