#pragma once

#include "ListOrder.h"

#include <algorithm>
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
// replaces it whole, in its place; else the phone's copy of a message this client sent replaces
// this client's copy of it (sameSend), never the other way round; else it is appended. Two copies within the page
// leave one entry, the later. Not sorted; linear in both sizes.
MessageList mergeMessages(MessageList existing, MessageList incoming);

namespace detail {

// The stable sort orders by (key, previous position). With every entry but one in order, the
// entries whose key equals the moved one's form one run; the moved entry goes before the run's
// entries that stood after it and after those that stood before it, which is its old index
// clamped to the run.
template <typename List, typename KeyOf, typename Before>
std::size_t sortedPosition(const List &list, std::size_t index, std::int64_t key, KeyOf keyOf,
                           Before before)
{
    const std::size_t size = list.size();
    const std::size_t others = index < size ? size - 1 : size;
    const auto other = [&](std::size_t j) -> std::int64_t {
        return keyOf(list[j < index ? j : j + 1]);
    };
    const auto firstWhere = [&](auto predicate) {
        std::size_t low = 0;
        std::size_t high = others;
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (predicate(other(mid)))
                high = mid;
            else
                low = mid + 1;
        }
        return low;
    };
    const std::size_t lower = firstWhere([&](std::int64_t k) { return !before(k, key); });
    const std::size_t upper = firstWhere([&](std::int64_t k) { return before(key, k); });
    // A list out of order (which no operation leaves behind) still gets a position in range.
    return std::min(std::max(index, lower), std::max(lower, upper));
}

} // namespace detail

// Where the stable sort in message order would put an entry with `timestamp` that stands at
// `index` of `messages` (index == size() for an entry appended at the end), when every other
// entry is already in message order. The position counts in the list that holds the entry once.
// Two binary searches instead of a sort: a message arriving into a long conversation costs
// O(log n) comparisons. `messages` is any random-access list of messages (a MessageList, a
// model's rows).
template <class Messages>
std::size_t messageSortedPosition(const Messages &messages, std::size_t index,
                                  std::int64_t timestamp)
{
    return detail::sortedPosition(
        messages, index, timestamp,
        [](const conversations::Message &m) { return std::int64_t(m.timestamp()); },
        [](std::int64_t a, std::int64_t b) { return a < b; });
}

// The same for conversation order (newest `lastMessageTimestamp` first).
template <class Conversations>
std::size_t conversationSortedPosition(const Conversations &conversations, std::size_t index,
                                       std::int64_t lastMessageTimestamp)
{
    return detail::sortedPosition(
        conversations, index, lastMessageTimestamp,
        [](const conversations::Conversation &c) { return std::int64_t(c.lastmessagetimestamp()); },
        [](std::int64_t a, std::int64_t b) { return a > b; });
}

} // namespace palomet
