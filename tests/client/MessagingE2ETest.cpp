// A headless client driven only through GMClient against the fake phone: texts both ways and
// the conversation chores (typing, read, reactions, deletion, archive, new conversations).

#include "E2ETestSupport.h"

using namespace palomet;
using namespace palomet::test;

namespace {

// Fixture that gives each test a paired, connected client and an emptied event log. The tests act
// through the client or the fake phone, then compare the returned result, the phone's stored data
// and the recorded events.
class MessagingTest : public ClientE2ETest
{
protected:
    void SetUp() override
    {
        ClientE2ETest::SetUp();
        client = pairedAndConnected();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // client without a null check.
        ASSERT_TRUE(client);
        // Pairing and connecting may already have recorded events; clearing them lets a test count
        // and order just its own.
        events->events.clear();
    }

    // Searches the events recorded so far without waiting, so callers poll it through spinUntil. A
    // message is added once per matching part, and parts without text content are passed over.
    std::vector<conversations::Message> messagesWithText(const std::string &text) const
    {
        std::vector<conversations::Message> found;
        for (const auto &m : events->all<GMEvent::Message>()) {
            for (const auto &info : m.message.messageinfo()) {
                if (info.has_messagecontent() && info.messagecontent().content() == text)
                    found.push_back(m.message);
            }
        }
        return found;
    }

    void TearDown() override
    {
        // Dropped before the fixture settles, so that its pending waits end with it.
        client.reset();
        ClientE2ETest::TearDown();
    }

    std::shared_ptr<GMClient> client;
};

// Follows one text to three places: the response to the send, the last message the phone stores
// for conversation 100, and the event that comes back to the client.
TEST_F(MessagingTest, SentTextSucceedsAndComesBackAsAMessageEvent)
{
    const auto response = runTask(client->sendText("100", QStringLiteral("on my way")));
    EXPECT_EQ(response.status(), client::SendMessageResponse::SUCCESS);
    const auto stored = service.phone().data().messages("100");
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_EQ(stored.constLast().messageinfo(0).messagecontent().content(), "on my way");

    ASSERT_TRUE(spinUntil([&] { return !messagesWithText("on my way").empty(); }));
    const auto echo = messagesWithText("on my way").front();
    EXPECT_EQ(echo.conversationid(), "100");
    // The wait above has already found a match, so this list cannot be empty and back() is valid.
    const auto events_ = events->all<GMEvent::Message>();
    EXPECT_FALSE(events_.back().isOld);
}

TEST_F(MessagingTest, RefusedSendIsAResultNotAnError)
{
    // The refusal is set on the phone before sending. The task must still finish normally and
    // carry FAILURE_3 in its status, so callers have to inspect the status rather than rely on an
    // exception.
    service.phone().setSendStatus(client::SendMessageResponse::FAILURE_3);
    const auto response = runTask(client->sendText("100", QStringLiteral("nope")));
    EXPECT_EQ(response.status(), client::SendMessageResponse::FAILURE_3);
}

TEST_F(MessagingTest, IncomingTextAndTypingReachTheHandlerInOrder)
{
    service.phone().pushTyping("200", "+15550000200", true);
    service.phone().receiveText("200", QStringLiteral("call me"));
    ASSERT_TRUE(spinUntil([&] { return !messagesWithText("call me").empty(); }));
    // Exactly one typing event is required, which makes the index found below unambiguous.
    ASSERT_EQ(events->count<GMEvent::Typing>(), 1);
    // The typing notice was reported before the message that followed it.
    std::size_t typingAt = 0, messageAt = 0;
    for (std::size_t i = 0; i < events->events.size(); ++i) {
        if (events->events[i].is<GMEvent::Typing>())
            typingAt = i;
        if (events->events[i].is<GMEvent::Message>())
            messageAt = i;
    }
    // Both indexes start at 0, so if neither event were found the comparison would be 0 < 0 and
    // fail.
    EXPECT_LT(typingAt, messageAt);
}

TEST_F(MessagingTest, ConversationChoresChangeThePhonesState)
{
    // Typing and read state are only posted; the phone applies them.
    runTask(client->startTyping("100"));
    EXPECT_EQ(service.phone().data().lastTyping(), "100:1");
    runTask(client->setTyping("100", false));
    EXPECT_EQ(service.phone().data().lastTyping(), "100:0");
    // The ID of the newest stored message is kept because the read, reaction and deletion steps
    // below all act on that message.
    const QString lastID =
        QString::fromStdString(service.phone().data().messages("100").constLast().messageid());
    runTask(client->markRead("100", lastID));
    // The finished task does not prove that the phone has applied the read state, so the test
    // polls the phone's data.
    ASSERT_TRUE(spinUntil([&] { return !service.phone().data().conversation("100")->unread(); }));

    // Reactions and deletion answer with the phone's verdict.
    runTask(
        client->react(lastID, QStringLiteral("\u2764\uFE0F"), client::SendReactionRequest::ADD));
    // Looked up after the reaction and read before the deletion, while the phone still holds the
    // message.
    const auto *reacted = service.phone().data().message(lastID);
    ASSERT_TRUE(reacted);
    ASSERT_EQ(reacted->reactions_size(), 1);
    EXPECT_EQ(reacted->reactions(0).data().unicode(), "\u2764\uFE0F");
    EXPECT_TRUE(runTask(client->deleteMessageByID(lastID)));
    // Deleting the same message again reports false instead of failing the task, which also shows
    // that the first call removed it.
    EXPECT_FALSE(runTask(client->deleteMessageByID(lastID)));

    // Archive, mute, delete.
    runTask(client->setConversationStatus("200", conversations::ARCHIVED));
    // Listing the archive folder checks the change from the client's side. A size of exactly 1
    // also means that no other conversation is archived at this point.
    const auto archived =
        runTask(client->fetchConversations(10, client::ListConversationsRequest::ARCHIVE));
    ASSERT_EQ(archived.size(), 1);
    EXPECT_EQ(archived[0].conversationid(), "200");
    // Muting is checked before the deletion because conversation 300 no longer exists afterwards.
    runTask(client->setConversationMuted("300", true));
    EXPECT_TRUE(service.phone().data().isMuted("300"));
    EXPECT_TRUE(runTask(client->deleteConversation("300")));
    EXPECT_FALSE(service.phone().data().conversation("300"));
    EXPECT_FALSE(runTask(client->deleteConversation("300")));

    // The full-size image request is answered with an empty message.
    EXPECT_EQ(runTask(client->getFullSizeImage("m", "a")).ByteSizeLong(), 0u);
}

// A number that already has a conversation gets its existing ID, 100, while an unknown number gets
// a new conversation that the phone stores as well.
TEST_F(MessagingTest, ConversationsAreFoundOrCreatedFromNumbers)
{
    const auto existing = runTask(client->startConversation({QStringLiteral("+15550000100")}));
    EXPECT_EQ(existing.status(), client::GetOrCreateConversationResponse::SUCCESS);
    EXPECT_EQ(existing.conversation().conversationid(), "100");

    const auto created = runTask(client->startConversation({QStringLiteral("+15550000777")}));
    ASSERT_TRUE(created.has_conversation());
    const std::string newID = created.conversation().conversationid();
    EXPECT_FALSE(newID.empty());
    EXPECT_TRUE(service.phone().data().conversation(QString::fromStdString(newID)));
    // Sending to the new ID shows that the conversation is usable, not just listed.
    EXPECT_EQ(
        runTask(client->sendText(QString::fromStdString(newID), QStringLiteral("hi"))).status(),
        client::SendMessageResponse::SUCCESS);
}

TEST_F(MessagingTest, ContactsAndThumbnails)
{
    const auto contacts = runTask(client->fetchContacts());
    ASSERT_EQ(contacts.size(), 3);
    EXPECT_EQ(contacts[0].name(), "Alice");
    const auto top = runTask(client->fetchTopContacts());
    EXPECT_LE(top.size(), 8);
    const QList<QString> ids{QStringLiteral("c2")};
    const auto viaFetch = runTask(client->fetchContactsThumbnails(ids));
    const auto viaGet = runTask(client->getContactsThumbnail(ids));
    // Comparing the serialized bytes covers the whole of both responses, so the two calls must
    // give the same answer for the same IDs.
    EXPECT_EQ(viaFetch.SerializeAsString(), viaGet.SerializeAsString());
    ASSERT_EQ(viaGet.thumbnail_size(), 1);
    EXPECT_EQ(viaGet.thumbnail(0).identifier(), "c2");
}

} // namespace
