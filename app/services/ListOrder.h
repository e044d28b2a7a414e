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

// Whether two records are the same message: equal non-empty `messageID`s, else equal non-empty
// `tmpID`s (the optimistic copy of a message this client sent and its echo from the phone).
bool isSameMessage(const conversations::Message &a, const conversations::Message &b);

// The position of the message in `messages` that `incoming` replaces: the first with its
// non-empty `messageID`, else the first with its non-empty `tmpID`; -1 when there is none.
qsizetype indexOfSameMessage(const MessageList &messages, const conversations::Message &incoming);

} // namespace palomet
