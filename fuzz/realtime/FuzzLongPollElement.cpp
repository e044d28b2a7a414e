// One long-poll element as the receive path decodes it: the element's text into a payload (or a
// failure, with the identifier to acknowledge read from the element), then a data message's bytes
// into the message data, and its plain data into the updates it carries. Beyond not crashing:
// - an identifier is only ever reported for a failure, and is plausible (1 to 128 bytes);
// - when the element's first bytes name a data element, a decoded payload is that data element.
#include "realtime/LongPollElementDecoder.h"
#include "realtime/LongPollStreamParser.h"
#include "support/MessageCodec.h"

#include "events.pb.h"
#include "rpc.pb.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto decoded = palomet::decodeLongPollElement(text);
    const auto named = palomet::LongPollStreamParser::dataResponseID(
        text.substr(0, palomet::LongPollStreamParser::kKeptPrefix));
    if (decoded.payload.has_value() !=
        (decoded.failure == palomet::DecodedLongPollElement::Failure::none))
        std::abort();
    if (decoded.responseID &&
        (decoded.payload || decoded.responseID->empty() || decoded.responseID->size() > 128))
        std::abort();
    if (!decoded.payload)
        return 0;
    const rpc::LongPollingPayload &payload = *decoded.payload;
    if (named && (!payload.has_data() || payload.data().responseid() != *named ||
                  payload.data().bugleroute() != rpc::DataEvent))
        std::abort();
    if (!payload.has_data())
        return 0;

    const QByteArray messageData = QByteArray::fromStdString(payload.data().messagedata());
    if (payload.data().bugleroute() == rpc::PairEvent) {
        (void)palomet::schema::tryDecode<events::RPCPairData>(messageData);
        return 0;
    }
    const auto message = palomet::schema::tryDecode<rpc::RPCMessageData>(messageData);
    if (!message)
        return 0;
    const QByteArray plain = QByteArray::fromStdString(message->unencrypteddata());
    (void)palomet::schema::tryDecode<events::EncryptedData2Container>(plain);
    if (const auto update = palomet::schema::tryDecode<events::UpdateEvents>(plain)) {
        // What the dispatch reads of each kind.
        std::size_t ids = 0;
        for (const auto &conversation : update->conversationevent().data())
            ids += conversation.conversationid().size();
        for (const auto &item : update->messageevent().data())
            ids += item.messageid().size() + std::size_t(item.messageinfo_size());
        if (ids == std::size_t(-1))
            std::abort();
    }
    return 0;
}
