/*
 * Tests how a notification's content is picked from a conversation list and how its sender is
 * named. The helpers build protobuf conversations in memory, so no request or file is involved.
 * The first two tests go through chooseMessage, which selects a conversation and fills in text,
 * sender and conversation name; the last calls resolveSenderName directly with a table of
 * participants and a contact cache.
 */
#include "ExtensionTestSupport.h"

#include "MessageChoice.h"

namespace palomet::extension {
namespace {

// Without fromMe the conversation has no latest message at all, and text is ignored. The guard is
// needed because mutable_latestmessage creates the submessage merely by being called.
conversations::Conversation conversation(const char *id, bool unread, std::optional<int> fromMe,
                                         const char *text = "text")
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_unread(unread);
    if (fromMe) {
        c.mutable_latestmessage()->set_fromme(*fromMe);
        c.mutable_latestmessage()->set_displaycontent(text);
        c.mutable_latestmessage()->set_displayname("Someone");
    }
    return c;
}

// The conversation owns the returned participant, so the pointer must not outlive it.
conversations::Participant *addParticipant(conversations::Conversation &c, const char *first,
                                           const char *full, const char *formatted,
                                           const char *number, bool isMe = false)
{
    auto *p = c.add_participants();
    p->set_firstname(first);
    p->set_fullname(full);
    p->set_formattednumber(formatted);
    p->mutable_id()->set_number(number);
    p->set_isme(isMe);
    return p;
}

TEST(MessageChoice, FirstUnreadConversationThatTheUserDidNotWriteLast)
{
    client::ListConversationsResponse list;
    *list.add_conversations() = conversation("A", false, 0);
    *list.add_conversations() = conversation("B", true, 1);
    *list.add_conversations() = conversation("C", true, 0, "hello from C");
    *list.add_conversations() = conversation("D", true, 0);
    // A is read already and B was last written by the user, so both are passed over. C is the
    // first that fits; D would fit too but comes later.
    auto chosen = chooseMessage(list, {});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->conversationID, "C");
    EXPECT_EQ(chosen->messageText, "hello from C");
    EXPECT_EQ(chosen->senderName, "Someone");

    // fromMe is a number: only 1 marks the user's own message.
    client::ListConversationsResponse odd;
    *odd.add_conversations() = conversation("E", true, 2);
    EXPECT_EQ(chooseMessage(odd, {})->conversationID, "E");

    client::ListConversationsResponse none;
    *none.add_conversations() = conversation("A", false, 0);
    *none.add_conversations() = conversation("B", true, 1);
    EXPECT_FALSE(chooseMessage(none, {}));
    // A list without conversations gives no choice, just like one in which none qualifies.
    EXPECT_FALSE(chooseMessage({}, {}));
}

TEST(MessageChoice, UnreadConversationWithoutLatestMessage)
{
    client::ListConversationsResponse list;
    // With nothing to quote, the conversation is still chosen, and a fixed text stands in for the
    // message.
    auto c = conversation("P", true, std::nullopt);
    c.set_name("  Hiking  ");
    c.set_isgroupchat(true);
    *list.add_conversations() = c;
    const auto chosen = chooseMessage(list, {});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->messageText, "Sent a photo");
    EXPECT_EQ(chosen->senderName, "Hiking"); // the trimmed conversation name
    EXPECT_EQ(chosen->conversationName, "Hiking");
    EXPECT_TRUE(chosen->isGroup);

    // A blank name counts as none after trimming: the sender falls back to "Message", and the
    // conversation name is absent rather than an empty string.
    c.set_name(" ");
    *list.mutable_conversations(0) = c;
    const auto nameless = chooseMessage(list, {});
    EXPECT_EQ(nameless->senderName, "Message");
    EXPECT_EQ(nameless->conversationName, std::nullopt);
}

TEST(MessageChoice, SenderFromParticipantsAndTheContactCache)
{
    // Numbers are looked up in the +1 form: "(555) 123-4567" reduces to 5551234567 and "1 555 123
    // 4567" to 15551234567, and both reach +15551234567. "Ann Lee" is a key without digits, there
    // to show that such a name is not looked up.
    const ContactNameCache cache = {{"+15551234567", "Dana"}, {"Ann Lee", "Ann (work)"}};
    struct Case
    {
        const char *name;
        std::function<void(conversations::Conversation &)> setUp;
        // Empty when neither a participant nor the conversation offers a name; resolveSenderName
        // itself supplies no placeholder.
        std::optional<QString> sender;
    } cases[] = {
        {"formatted number with brackets, spaces and a dash, found under +1",
         [](auto &c) { addParticipant(c, "", "", "(555) 123-4567", ""); }, "Dana"},
        {"the user is skipped",
         [](auto &c) {
             // The user's own number is one the cache knows, so failing to skip this participant
             // would give "Dana" instead of "Bo Diaz".
             addParticipant(c, "", "", "+15551234567", "", true);
             addParticipant(c, "Bo", "Bo Diaz", "", "");
         },
         "Bo Diaz"},
        {"a name of fewer than five digits is no key, even when it is one",
         [](auto &c) { addParticipant(c, "", "Ann Lee", "", ""); }, "Ann Lee"},
        {"the identifier's number last, eleven digits starting with 1",
         [](auto &c) { addParticipant(c, "", "", "", "1 555 123 4567"); }, "Dana"},
        {"first name when there is no full name",
         [](auto &c) { addParticipant(c, "Cy", "", "+4420", ""); }, "Cy"},
        {"the formatted number when nothing else",
         [](auto &c) { addParticipant(c, "", "", " 555-0199 ", ""); }, "555-0199"},
        {"an empty participant: on to the next",
         [](auto &c) {
             // A participant with nothing usable must neither end the search nor produce an empty
             // sender.
             addParticipant(c, "", "", "", "");
             addParticipant(c, "Eve", "", "", "");
         },
         "Eve"},
        {"no participant: the conversation's name through the cache",
         [](auto &c) { c.set_name("+1 555 123 4567"); }, "Dana"},
        {"no participant and no name", [](auto &) {}, std::nullopt},
    };
    for (const auto &c : cases) {
        // Names the table row in a failure; since the check is an expectation, the remaining rows
        // still run.
        SCOPED_TRACE(c.name);
        conversations::Conversation conv;
        c.setUp(conv);
        EXPECT_EQ(resolveSenderName(conv, cache), c.sender);
    }
}

} // namespace
} // namespace palomet::extension
