/*
 * Puts conversations and messages in timestamp order and decides whether two records stand for one
 * message. Each sort first checks whether the list is already in order and then leaves it alone.
 */
#include "ListOrder.h"

#include <algorithm>

namespace palomet {

void sortConversations(ConversationList &conversations)
{
    // The comparison must stay strict: equal timestamps then count as in order, so 5, 5, 3 passes
    // the check below untouched.
    const auto newerFirst = [](const conversations::Conversation &a,
                               const conversations::Conversation &b) {
        return a.lastmessagetimestamp() > b.lastmessagetimestamp();
    };
    // A list is mostly sorted already (the cache keeps it in order): one pass tells.
    if (std::is_sorted(conversations.begin(), conversations.end(), newerFirst))
        return;
    std::stable_sort(conversations.begin(), conversations.end(), newerFirst);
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
    return sameSend(a, b);
}

bool isPhonesCopy(const conversations::Message &message)
{
    // "m1" with tmpID "t1" is the phone's copy, and so is "m1" with no tmpID; "t1" with "t1" is
    // not.
    return !message.messageid().empty() && message.messageid() != message.tmpid();
}

} // namespace palomet
