#pragma once

#include "ListOrder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace palomet {

// Conversations fetched page by page, merged by `conversationID`: a conversation with an empty
// identifier is left out; of two copies of a conversation the one with the larger
// `lastMessageTimestamp` is kept, the later one on equal timestamps. The result keeps the order
// in which identifiers first appeared (the caller sorts), so that equal timestamps keep the
// phone's order through the stable sort. One page costs time in its own size only.
class ConversationMerger
{
public:
    ConversationMerger() = default;
    // Starts from `existing` as if it had been merged in.
    explicit ConversationMerger(ConversationList existing);

    void merge(ConversationList incoming);
    const ConversationList &list() const { return m_list; }
    ConversationList take();

private:
    void add(conversations::Conversation conversation, bool keepNewer);

    ConversationList m_list;
    std::unordered_map<std::string, std::size_t> m_index;
};

// The merge of one incoming list into an existing one, as above. An empty incoming list gives
// `existing` back untouched (not re-keyed, not filtered).
ConversationList mergeConversations(const ConversationList &existing,
                                    const ConversationList &incoming);

// The two position maps of a message merge; an empty identifier is never a key.
struct MessagePositions
{
    std::unordered_map<std::string, std::size_t> byMessageID;
    std::unordered_map<std::string, std::size_t> byTmpID;

    // Both maps over `messages`; when two entries share an identifier the later one is kept.
    static MessagePositions of(const MessageList &messages);
    void add(const conversations::Message &message, std::size_t position);
};

// Puts `message` at `position` of `messages` (which must hold it) and keeps the maps true: the
// old entry's keys are removed only where they pointed at this position, the new entry's keys
// point here.
void replaceMessageAtIndex(std::size_t position, conversations::Message message,
                           MessageList &messages, MessagePositions &positions);

// A fetched page merged into the shown messages: a message with the `messageID` of a shown one
// replaces it whole, in its place; else one with the `tmpID` of a shown one (the phone's copy of
// a message this client sent) replaces that; else it is appended. Two copies within the page
// leave one entry, the later. Not sorted; linear in both sizes.
MessageList mergeMessages(MessageList existing, MessageList incoming);

// Where the stable sort in message order would put an entry with `timestamp` that stands at
// `index` of `messages` (index == size() for an entry appended at the end), when every other
// entry is already in message order. The position counts in the list that holds the entry once.
// Two binary searches instead of a sort: a message arriving into a long conversation costs
// O(log n) comparisons.
std::size_t messageSortedPosition(const MessageList &messages, std::size_t index,
                                  std::int64_t timestamp);

// The same for conversation order (newest `lastMessageTimestamp` first).
std::size_t conversationSortedPosition(const ConversationList &conversations, std::size_t index,
                                       std::int64_t lastMessageTimestamp);

} // namespace palomet
