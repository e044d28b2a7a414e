/*
 * Merges fetched conversations and messages into lists already held, without sorting them. Both
 * merges look identifiers up in hash maps that give positions in the list, and replace an entry in
 * its own place, so the other positions stay true. Conversations have one map and keep the newer
 * copy; messages have two, searched by messageID first and tmpID second. New entries go to the
 * end.
 */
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
    // The index holds positions in the list that is moved out, so it has to be emptied along with
    // it.
    m_index.clear();
    return std::move(m_list);
}

void ConversationMerger::add(conversations::Conversation conversation, bool keepNewer)
{
    if (conversation.conversationid().empty())
        return;
    // The size before the push is the position a new entry will get. For a known identifier
    // try_emplace changes nothing and gives the stored position, so one lookup serves both cases.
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
    // Equal timestamps reach this line: with 100 stored, an incoming 100 replaces it and an
    // incoming 99 does not. Assigning in place leaves the index entry correct.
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
    // A reference into the list, so the old keys must be forgotten before the new message is
    // assigned over them.
    const conversations::Message &old = messages[position];
    const auto forget = [position](std::unordered_map<std::string, std::size_t> &map,
                                   const std::string &key) {
        if (key.empty())
            return;
        const auto found = map.find(key);
        // Two entries may share an identifier, with the map pointing at the later one. If
        // positions 2 and 5 share a tmpID, replacing the entry at 2 must leave the key that points
        // at 5.
        if (found != map.end() && found->second == position)
            map.erase(found);
    };
    forget(positions.byMessageID, old.messageid());
    forget(positions.byTmpID, old.tmpid());
    messages[position] = std::move(message);
    // Reads the keys from the list, because the argument has been moved from.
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
                // The position is passed by value, so it outlasts the map entry it came from,
                // which the call may erase.
                replaceMessageAtIndex(found->second, std::move(message), existing, positions);
                continue;
            }
        }
        if (!message.tmpid().empty()) {
            const auto found = positions.byTmpID.find(message.tmpid());
            // A shared tmpID alone is not enough: two phone copies with different messageIDs fail
            // sameSend and both stay. A shown copy with no messageID and tmpID "t1" does match an
            // incoming "m7" with "t1", and is replaced by it.
            if (found != positions.byTmpID.end() && sameSend(existing[found->second], message)) {
                // This client's copy never replaces the phone's: the phone's says what became
                // of the message.
                if (!isPhonesCopy(existing[found->second]) || isPhonesCopy(message))
                    replaceMessageAtIndex(found->second, std::move(message), existing, positions);
                // Skips the append even when nothing was replaced, so this client's late copy is
                // dropped instead of showing beside the phone's.
                continue;
            }
        }
        existing.push_back(std::move(message));
        // Registering the new entry at once lets a later copy in the same page find it.
        positions.add(existing.back(), existing.size() - 1);
    }
    return existing;
}

} // namespace palomet
