#pragma once

// The request-with-reply routine of GMClient, for the files that define its RPC operations.

#include "GMClient.h"

#include "support/MessageCodec.h"

namespace palomet {

template <class Response>
QCoro::Task<Response> GMClient::sendAndDecode(GMSendMessageParams params, CancellationToken cancel)
{
    const QByteArray payload = co_await sendForPayload(std::move(params), std::move(cancel));
    // Binary wire form; an empty payload is the response with every field at its default.
    co_return schema::decode<Response>(payload);
}

} // namespace palomet
