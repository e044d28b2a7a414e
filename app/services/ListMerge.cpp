#include "ListMerge.h"

#include <algorithm>

namespace palomet {

// --- conversations ---------------------------------------------------------------------------

ConversationMerger::ConversationMerger(ConversationList existing)
{
    m_list.reserve(existing.size());
    for (conversations::Conversation &conversation : existing)
        add(std::move(conversation), false);
}

void ConversationMerger::merge(ConversationList incoming)
{
    for (conversations::Conversation &conversation : incoming)
        add(std::move(conversation), true);
}

ConversationList ConversationMerger::take()
{
    m_index.clear();
    return std::move(m_list);
}

void ConversationMerger::add(conversations::Conversation conversation, bool keepNewer)
{
    if (conversation.conversationid().empty())
        return;
    const auto [found, inserted] =
        m_index.try_emplace(conversation.conversationid(), m_list.size());
    if (inserted) {
        m_list.push_back(std::move(conversation));
        return;
    }
    conversations::Conversation &stored = m_list[found->second];
    // Within the existing list a later copy simply replaces an earlier one; an incoming copy
    // loses only to a newer one.
    if (keepNewer && conversation.lastmessagetimestamp() < stored.lastmessagetimestamp())
        return;
    stored = std::move(conversation);
}

ConversationList mergeConversations(const ConversationList &existing,
                                    const ConversationList &incoming)
{
    if (incoming.empty())
        return existing;
    ConversationMerger merger(existing);
    merger.merge(incoming);
    return merger.take();
}

// --- messages --------------------------------------------------------------------------------

MessagePositions MessagePositions::of(const MessageList &messages)
{
    MessagePositions positions;
    positions.byMessageID.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i)
        positions.add(messages[i], i);
    return positions;
}

void MessagePositions::add(const conversations::Message &message, std::size_t position)
{
    if (!message.messageid().empty())
        byMessageID[message.messageid()] = position;
    if (!message.tmpid().empty())
        byTmpID[message.tmpid()] = position;
}

void replaceMessageAtIndex(std::size_t position, conversations::Message message,
                           MessageList &messages, MessagePositions &positions)
{
    Q_ASSERT(position < messages.size());
    const conversations::Message &old = messages[position];
    const auto forget = [position](std::unordered_map<std::string, std::size_t> &map,
                                   const std::string &key) {
        if (key.empty())
            return;
        const auto found = map.find(key);
        if (found != map.end() && found->second == position)
            map.erase(found);
    };
    forget(positions.byMessageID, old.messageid());
    forget(positions.byTmpID, old.tmpid());
    messages[position] = std::move(message);
    positions.add(messages[position], position);
}

MessageList mergeMessages(MessageList existing, MessageList incoming)
{
    if (incoming.empty())
        return existing;
    MessagePositions positions = MessagePositions::of(existing);
    existing.reserve(existing.size() + incoming.size());
    for (conversations::Message &message : incoming) {
        if (!message.messageid().empty()) {
            const auto found = positions.byMessageID.find(message.messageid());
            if (found != positions.byMessageID.end()) {
                replaceMessageAtIndex(found->second, std::move(message), existing, positions);
                continue;
            }
        }
        if (!message.tmpid().empty()) {
            const auto found = positions.byTmpID.find(message.tmpid());
            if (found != positions.byTmpID.end()) {
                replaceMessageAtIndex(found->second, std::move(message), existing, positions);
                continue;
            }
        }
        existing.push_back(std::move(message));
        positions.add(existing.back(), existing.size() - 1);
    }
    return existing;
}

// --- single-entry placement -------------------------------------------------------------------

namespace {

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

} // namespace

std::size_t messageSortedPosition(const MessageList &messages, std::size_t index,
                                  std::int64_t timestamp)
{
    return sortedPosition(
        messages, index, timestamp,
        [](const conversations::Message &m) { return std::int64_t(m.timestamp()); },
        [](std::int64_t a, std::int64_t b) { return a < b; });
}

std::size_t conversationSortedPosition(const ConversationList &conversations, std::size_t index,
                                       std::int64_t lastMessageTimestamp)
{
    return sortedPosition(
        conversations, index, lastMessageTimestamp,
        [](const conversations::Conversation &c) { return std::int64_t(c.lastmessagetimestamp()); },
        [](std::int64_t a, std::int64_t b) { return a > b; });
}

} // namespace palomet
