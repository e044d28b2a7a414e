#pragma once

#include "ContactNames.h"

#include <QString>

#include <client.pb.h>

#include <optional>

namespace palomet::extension {

// What a wake-up notification shows of the fetched conversation list.
struct FetchedMessage
{
    QString senderName;
    QString messageText;
    QString conversationID;
    bool isGroup = false;
    std::optional<QString> conversationName;

    bool operator==(const FetchedMessage &) const = default;
};

// The first conversation, in list order, that is unread and whose latest message the user did
// not send (fromMe 1); a conversation without a latest message qualifies. Nothing when none
// does.
std::optional<FetchedMessage> chooseMessage(const client::ListConversationsResponse &list,
                                            const ContactNameCache &cache);

// The sender's name from the conversation's participants (other than the user) and the cache,
// else the conversation's name; nothing when there is neither.
std::optional<QString> resolveSenderName(const conversations::Conversation &conversation,
                                         const ContactNameCache &cache);

} // namespace palomet::extension
