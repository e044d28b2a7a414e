#pragma once

#include "rpc.pb.h"

#include <QString>

#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace palomet {

// What every RPC operation hands to the session: a plain copyable record.
struct GMSendMessageParams
{
    rpc::ActionType action = rpc::UNSPECIFIED;
    // The request payload; null = the request carries none.
    std::shared_ptr<const google::protobuf::Message> data;
    // Identifier to use; absent = a fresh one. Sent and awaited in lower case.
    std::optional<QString> requestID;
    // Send no time-to-live (unless customTTL is set).
    bool omitTTL = false;
    // Time-to-live in microseconds; 0 = none given.
    std::int64_t customTTL = 0;
    // Carry the payload in plain form instead of encrypting it.
    bool dontEncrypt = false;
    rpc::MessageType messageType = rpc::UNKNOWN_MESSAGE_TYPE;

    template <typename M> static std::shared_ptr<const google::protobuf::Message> payload(M message)
    {
        return std::make_shared<const M>(std::move(message));
    }
};

} // namespace palomet
