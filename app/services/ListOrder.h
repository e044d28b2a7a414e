#pragma once

#include "conversations.pb.h"

#include <QtGlobal>

#include <vector>

namespace palomet {

using ConversationList = std::vector<conversations::Conversation>;
using MessageList = std::vector<conversations::Message>;

// Conversation order: newest `lastMessageTimestamp` first; a stable sort, so conversations with
// equal timestamps keep their previous order.
void sortConversations(ConversationList &conversations);

// Message order: oldest `timestamp` first; stable, so messages with equal timestamps keep their
// previous order (a message appended to a list goes after the ones already there).
void sortMessages(MessageList &messages);

// Whether a record is the phone's own copy of a message, under the phone's `messageID`, as
// opposed to this client's copy of one it sent (under no `messageID` or its `tmpID`).
bool isPhonesCopy(const conversations::Message &message);

// Whether two records with the same non-empty `tmpID` are one message: this client's copy of a
// message it sent and the phone's echo of it are. Two of the phone's own copies under different
// `messageID`s are two messages, whatever they carry: the phone holds, and the contact got, both.
inline bool sameSend(const conversations::Message &a, const conversations::Message &b)
{
    return !a.tmpid().empty() && a.tmpid() == b.tmpid() && !(isPhonesCopy(a) && isPhonesCopy(b));
}

// Whether two records are the same message: equal non-empty `messageID`s, else the same send
// (above).
bool isSameMessage(const conversations::Message &a, const conversations::Message &b);

// The position of the message in `messages` that `incoming` replaces: the first with its
// non-empty `messageID`, else the first of the same send; -1 when there is none. `messages` is
// any random-access list of messages (a MessageList, a model's rows).
template <class Messages>
qsizetype indexOfSameMessage(const Messages &messages, const conversations::Message &incoming)
{
    if (!incoming.messageid().empty()) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].messageid() == incoming.messageid())
                return qsizetype(i);
        }
    }
    if (!incoming.tmpid().empty()) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (sameSend(messages[i], incoming))
                return qsizetype(i);
        }
    }
    return -1;
}

} // namespace palomet
