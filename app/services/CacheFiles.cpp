/*
 * Parses cached bytes as protobuf list responses and reports a failed parse as nullopt or a null
 * pointer, which callers must test for.
 */
#include "CacheFiles.h"

namespace palomet::CacheFiles {

std::optional<ConversationList> decodeConversations(const QByteArray &bytes)
{
    client::ListConversationsResponse response;
    if (!response.ParseFromArray(bytes.constData(), int(bytes.size())))
        return std::nullopt;
    // A valid response without conversations gives an empty list, distinct from the nullopt of a
    // failed parse.
    ConversationList list;
    list.reserve(std::size_t(response.conversations_size()));
    // Moved out, not copied: the response is thrown away.
    for (auto &conversation : *response.mutable_conversations())
        list.push_back(std::move(conversation));
    return list;
}

std::shared_ptr<client::ListMessagesResponse> decodeMessages(const QByteArray &bytes)
{
    auto response = std::make_shared<client::ListMessagesResponse>();
    if (!response->ParseFromArray(bytes.constData(), int(bytes.size())))
        return nullptr;
    return response;
}

} // namespace palomet::CacheFiles
