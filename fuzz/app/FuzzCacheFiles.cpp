// The cache's list files are read back at every start, and a damaged one must read as nothing,
// never crash. The first byte picks the file (the conversation list or a conversation's
// messages); what decodes is put in order as the model shows it and must survive a write and a
// read unchanged.
#include "services/CacheFiles.h"
#include "services/ListOrder.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace palomet;

void conversationList(const QByteArray &bytes)
{
    std::optional<ConversationList> list = CacheFiles::decodeConversations(bytes);
    if (!list)
        return;
    sortConversations(*list);
    client::ListConversationsResponse written;
    for (const auto &conversation : *list)
        *written.add_conversations() = conversation;
    const std::string encoded = written.SerializeAsString();
    std::optional<ConversationList> again =
        CacheFiles::decodeConversations(QByteArray(encoded.data(), qsizetype(encoded.size())));
    if (!again || again->size() != list->size())
        std::abort();
    for (std::size_t i = 0; i < list->size(); ++i) {
        if ((*again)[i].SerializeAsString() != (*list)[i].SerializeAsString())
            std::abort();
    }
}

void messages(const QByteArray &bytes)
{
    std::shared_ptr<client::ListMessagesResponse> response = CacheFiles::decodeMessages(bytes);
    if (!response)
        return;
    MessageList list(response->messages().begin(), response->messages().end());
    sortMessages(list);
    for (const auto &message : list) {
        if (indexOfSameMessage(list, message) < 0 &&
            (!message.messageid().empty() || !message.tmpid().empty()))
            std::abort();
    }
    const std::string encoded = response->SerializeAsString();
    std::shared_ptr<client::ListMessagesResponse> again =
        CacheFiles::decodeMessages(QByteArray(encoded.data(), qsizetype(encoded.size())));
    if (!again || again->SerializeAsString() != encoded)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    if (data[0] & 1)
        messages(bytes);
    else
        conversationList(bytes);
    return 0;
}
