/*
 * Builds protobuf conversations, participants, messages and pages from a few plain values, and
 * reduces lists of them to ids that a test can compare in order. The builders keep no state and
 * lean on each other: messageFrom() extends messageRecord(), and messagePage() takes its cursor
 * from cursorRecord(). startReady() sets up a whole session instead: it puts credentials, cache
 * and preference in place, queues a client, and only then starts the model.
 */
#include "ConversationFixtures.h"

#include "services/RegisteredPreferences.h"

namespace palomet::test {

conversations::Conversation conversationRecord(const std::string &id, std::int64_t timestamp,
                                               const std::string &name)
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(name);
    c.set_lastmessagetimestamp(timestamp);
    return c;
}

conversations::Participant participantRecord(const std::string &firstName,
                                             const std::string &number, bool isMe,
                                             const std::string &fullName,
                                             std::optional<std::string> formatted)
{
    conversations::Participant p;
    p.set_firstname(firstName);
    p.set_fullname(fullName);
    p.mutable_id()->set_number(number);
    // Only nullopt falls back to the number. An empty string is kept, which gives a participant
    // with a number and no formatted text.
    p.set_formattednumber(formatted.value_or(number));
    p.set_isme(isMe);
    return p;
}

conversations::Message messageRecord(const std::string &conversationID,
                                     const std::string &messageID, std::int64_t timestamp,
                                     const std::string &text, const std::string &tmpID)
{
    conversations::Message m;
    m.set_conversationid(conversationID);
    m.set_messageid(messageID);
    m.set_timestamp(timestamp);
    m.set_tmpid(tmpID);
    // Empty text adds no messageinfo entry at all, so the message has zero parts, not one part
    // with empty content.
    if (!text.empty())
        m.add_messageinfo()->mutable_messagecontent()->set_content(text);
    return m;
}

conversations::Message messageFrom(const std::string &conversationID, const std::string &messageID,
                                   std::int64_t timestamp, bool fromMe, const std::string &text)
{
    conversations::Message m = messageRecord(conversationID, messageID, timestamp, text);
    // Touching the sender creates the submessage even for false, so the field is present either
    // way; messageRecord() alone leaves it absent.
    m.mutable_senderparticipant()->set_isme(fromMe);
    return m;
}

client::ListMessagesResponse messagePage(const MessageList &messages, const char *cursor)
{
    client::ListMessagesResponse response;
    for (const auto &m : messages)
        *response.add_messages() = m;
    // A null pointer leaves the cursor absent, while "" gives a cursor that is present with an
    // empty item id.
    if (cursor)
        *response.mutable_cursor() = cursorRecord(cursor);
    return response;
}

client::Cursor cursorRecord(const std::string &lastItemID)
{
    client::Cursor cursor;
    cursor.set_lastitemid(lastItemID);
    return cursor;
}

namespace {

// One body for ConversationList and RowsView, which need only be iterable. The ids keep the list's
// order and its duplicates.
template <class Conversations> std::vector<std::string> conversationIDsOf(const Conversations &list)
{
    std::vector<std::string> ids;
    for (const auto &c : list)
        ids.push_back(c.conversationid());
    return ids;
}

template <class Messages> std::vector<std::string> messageIDsOf(const Messages &list)
{
    std::vector<std::string> ids;
    for (const auto &m : list)
        ids.push_back(m.messageid());
    return ids;
}

} // namespace

std::vector<std::string> idsOf(const ConversationList &conversations)
{
    return conversationIDsOf(conversations);
}

std::vector<std::string> idsOf(const MessageList &messages)
{
    return messageIDsOf(messages);
}

std::vector<std::string> idsOf(const RowsView<conversations::Conversation> &conversations)
{
    return conversationIDsOf(conversations);
}

std::vector<std::string> idsOf(const RowsView<conversations::Message> &messages)
{
    return messageIDsOf(messages);
}

std::shared_ptr<FakeClient>
ReadyModelTest::startReady(const ConversationList &conversations,
                           const std::map<QString, client::ListMessagesResponse> &cachedMessages,
                           const QString &selected,
                           const std::function<void(FakeClient &)> &prepare)
{
    writeCredentials();
    seedCache(conversations, cachedMessages);
    if (!selected.isEmpty())
        defaults->setValue(QLatin1String(PreferenceKeys::lastSelectedConversationID), selected);
    // Queued before the model starts, because makeClient() takes the front of the factory's queue;
    // with an empty queue it would make another client, and the one returned here would see no
    // calls.
    auto client = factory->willMake();
    if (prepare)
        prepare(*client);
    PMAppModel &m = makeModel();
    drive(m.start(false));
    return client;
}

} // namespace palomet::test
