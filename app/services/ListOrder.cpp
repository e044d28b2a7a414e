#include "ListOrder.h"

#include <algorithm>

namespace palomet {

void sortConversations(ConversationList &conversations)
{
    std::stable_sort(
        conversations.begin(), conversations.end(),
        [](const conversations::Conversation &a, const conversations::Conversation &b) {
            return a.lastmessagetimestamp() > b.lastmessagetimestamp();
        });
}

void sortMessages(MessageList &messages)
{
    const auto olderFirst = [](const conversations::Message &a, const conversations::Message &b) {
        return a.timestamp() < b.timestamp();
    };
    if (std::is_sorted(messages.begin(), messages.end(), olderFirst))
        return;
    std::stable_sort(messages.begin(), messages.end(), olderFirst);
}

bool isSameMessage(const conversations::Message &a, const conversations::Message &b)
{
    if (!a.messageid().empty() && a.messageid() == b.messageid())
        return true;
    return !a.tmpid().empty() && a.tmpid() == b.tmpid();
}

qsizetype indexOfSameMessage(const MessageList &messages, const conversations::Message &incoming)
{
    if (!incoming.messageid().empty()) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].messageid() == incoming.messageid())
                return qsizetype(i);
        }
    }
    if (!incoming.tmpid().empty()) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].tmpid() == incoming.tmpid())
                return qsizetype(i);
        }
    }
    return -1;
}

} // namespace palomet
