// Actions on messages and conversations: what each asks of the phone, its follow-up, and how a
// failure is reported; the delayed refresh of the list.
#include "ConversationFixtures.h"

#include "client/GMClientError.h"
#include "transport/GMHTTPError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;

class ActionsTest : public test::ReadyModelTest
{
protected:
    void SetUp() override
    {
        const MessageList messages = {
            test::messageFrom("a", "m1", 10, false, "hello"),
            test::messageFrom("a", "m2", 20, true, "twice"),
            test::messageFrom("a", "m3", 30, false, "bye"),
            test::messageFrom("a", "m2", 40, true, "twice again"),
        };
        client =
            startReady({test::conversationRecord("a", 300), test::conversationRecord("b", 200)},
                       {{QStringLiteral("a"), test::messagePage(messages)}}, QStringLiteral("a"));
        ASSERT_EQ(model().messages().size(), 4u);
        // Whatever the start asked for is over.
        advance(5s);
        refreshesBefore = client->count(ClientOp::listConversations);
        log.clear();
    }
    int refreshes() const { return client->count(ClientOp::listConversations) - refreshesBefore; }

    std::shared_ptr<test::FakeClient> client;
    int refreshesBefore = 0;
};

TEST_F(ActionsTest, ADeletedMessageLeavesTheListAndTheCacheAndTheListIsRefreshedOnce)
{
    // Run without moving virtual time: the refresh is timed below.
    test::await(model().deleteMessage(QStringLiteral("m2")));
    EXPECT_EQ(client->calls(ClientOp::deleteMessageByID).first().args,
              QStringList{QStringLiteral("m2")});
    EXPECT_EQ(test::idsOf(model().messages()), (std::vector<std::string>{"m1", "m3"}));
    // Gone from the cache too, also from what the next start reads from disk.
    test::await(model().cache()->flush());
    auto nextStart = PMCacheStore::create(storageDirectory() + QStringLiteral("/Cache"), clock);
    const auto cached = test::await(nextStart->loadMessages(QStringLiteral("a")));
    ASSERT_TRUE(cached);
    EXPECT_EQ(test::idsOf(cached->messages), (std::vector<std::string>{"m1", "m3"}));

    // The refresh comes 600 ms after the last delete; a second delete within them moves it.
    advance(400ms);
    EXPECT_EQ(refreshes(), 0);
    test::await(model().deleteMessage(QStringLiteral("m1")));
    advance(400ms);
    EXPECT_EQ(refreshes(), 0);
    advance(250ms);
    EXPECT_EQ(refreshes(), 1);
    advance(2s);
    EXPECT_EQ(refreshes(), 1);
    EXPECT_FALSE(model().hasErrorMessage());
}

// The list's entry of a conversation whose newest message is deleted shows the message before
// it at once (text, sender, time and place in the list), and nothing once none is left.
TEST_F(ActionsTest, DeletingTheNewestMessageGivesTheListThePreviousOneAsPreview)
{
    // Run without moving virtual time: the list's refresh, with the test client's fixed answer,
    // would come in between.
    PMAppModel &m = model();
    const conversations::Message newest = test::messageFrom("a", "m4", 400, false, "newest");
    m.upsertOpenConversationMessage(newest);
    ASSERT_TRUE(m.applyMessageToConversationList(newest, false));
    const auto entry = [&](const std::string &id) {
        const auto rows = m.conversations();
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const auto &c) { return c.conversationid() == id; });
        return found == rows.end() ? conversations::Conversation() : *found;
    };
    const auto order = [&] {
        std::vector<std::string> ids;
        for (const auto &c : m.conversations())
            ids.push_back(c.conversationid());
        return ids;
    };
    ASSERT_EQ(entry("a").latestmessage().displaycontent(), "newest");
    ASSERT_EQ(order(), (std::vector<std::string>{"a", "b"}));

    test::await(m.deleteMessage(QStringLiteral("m4")));
    EXPECT_EQ(entry("a").latestmessageid(), "m2");
    EXPECT_EQ(entry("a").latestmessage().displaycontent(), "twice again");
    EXPECT_EQ(entry("a").latestmessage().fromme(), 1);
    EXPECT_EQ(entry("a").lastmessagetimestamp(), 40);
    EXPECT_EQ(order(), (std::vector<std::string>{"b", "a"}));
    // Saved so: the next start shows it too.
    test::await(m.cache()->flush());
    auto nextStart = PMCacheStore::create(storageDirectory() + QStringLiteral("/Cache"), clock);
    const auto cached = test::await(nextStart->loadConversations());
    ASSERT_TRUE(cached);
    const auto saved = std::find_if(cached->begin(), cached->end(),
                                    [](const auto &c) { return c.conversationid() == "a"; });
    ASSERT_NE(saved, cached->end());
    EXPECT_EQ(saved->latestmessage().displaycontent(), "twice again");

    // A message that is not the latest leaves the preview alone; the last one leaves none.
    test::await(m.deleteMessage(QStringLiteral("m1")));
    EXPECT_EQ(entry("a").latestmessage().displaycontent(), "twice again");
    for (const char *id : {"m2", "m3"})
        test::await(m.deleteMessage(QString::fromLatin1(id)));
    EXPECT_TRUE(m.messages().empty());
    EXPECT_EQ(entry("a").latestmessageid(), "");
    EXPECT_EQ(entry("a").latestmessage().displaycontent(), "");
}

// The phone answers that it did not delete a message: what it lists of the conversation decides.
// It still holds the message: the row stays and the failure is told. It no longer holds it (an
// earlier request whose answer was lost deleted it): the row goes, as after a deletion.
TEST_F(ActionsTest, ADeleteThePhoneSaysItDidNotDoIsSettledByWhatItLists)
{
    using Page = std::pair<QList<conversations::Message>, std::optional<client::Cursor>>;
    const struct
    {
        const char *name;
        const char *deleted;
        QList<conversations::Message> listed;
        bool goes;
    } cases[] = {
        {"still held", "m3", {test::messageFrom("a", "m3", 30, false, "bye")}, false},
        {"no longer held", "m2", {test::messageFrom("a", "m1", 10, false, "hello")}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model().clearErrorMessage();
        const int before = refreshes();
        const std::size_t rows = model().messages().size();
        client->answer(ClientOp::deleteMessageByID, false);
        client->answer(ClientOp::listMessagesPage, Page(c.listed, std::nullopt));
        drive(model().deleteMessage(QString::fromLatin1(c.deleted)));
        EXPECT_EQ(client->calls(ClientOp::listMessagesPage).last().args.value(0),
                  QStringLiteral("a"));
        advance(1s);
        if (c.goes) {
            EXPECT_EQ(model().messages().size(), rows - 2) << "both copies of m2 go";
            EXPECT_EQ(refreshes() - before, 1);
            EXPECT_FALSE(model().hasErrorMessage()) << model().errorMessageText().toStdString();
        } else {
            EXPECT_EQ(model().messages().size(), rows);
            EXPECT_EQ(refreshes() - before, 0);
            EXPECT_EQ(
                model().errorMessage(),
                QStringLiteral("Failed to delete message: Your phone still has the message."));
        }
    }
}

TEST_F(ActionsTest, ReactionsAndArchivingSendTheirValues)
{
    drive(model().sendReaction(QStringLiteral("m3"), QStringLiteral("\U0001F44D")));
    EXPECT_EQ(client->calls(ClientOp::react).first().args,
              (QStringList{QStringLiteral("m3"), QStringLiteral("\U0001F44D"),
                           QString::number(int(client::SendReactionRequest::ADD))}));
    EXPECT_EQ(refreshes(), 0);

    drive(model().setConversationArchived(QStringLiteral("b"), true));
    drive(model().setConversationArchived(QStringLiteral("b"), false));
    const auto calls = client->calls(ClientOp::setConversationStatus);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].args, (QStringList{QStringLiteral("b"), QStringLiteral("2")}));
    EXPECT_EQ(calls[1].args, (QStringList{QStringLiteral("b"), QStringLiteral("1")}));
    EXPECT_EQ(refreshes(), 2) << "each archive change is followed by a refresh";
}

TEST_F(ActionsTest, FailuresAreShownWithTheActionsTexts)
{
    struct Case
    {
        std::function<QCoro::Task<void>(PMAppModel &)> action;
        ClientOp op;
        QString text;
        QString logLine;
    };
    const Case cases[] = {
        {[](PMAppModel &m) { return m.deleteMessage(QStringLiteral("message-123456789")); },
         ClientOp::deleteMessageByID, QStringLiteral("Failed to delete message: HTTP error: 500"),
         QStringLiteral("Failed to delete message id=456789: HTTP error: 500")},
        {[](PMAppModel &m) { return m.sendReaction(QString(), QStringLiteral("x")); },
         ClientOp::react, QStringLiteral("Failed to send reaction: HTTP error: 500"),
         QStringLiteral("Failed to react message id=?: HTTP error: 500")},
        {[](PMAppModel &m) { return m.setConversationArchived(QStringLiteral("b"), true); },
         ClientOp::setConversationStatus,
         QStringLiteral("Failed to update conversation: HTTP error: 500"),
         QStringLiteral("Failed to archive conv=b: HTTP error: 500")},
        {[](PMAppModel &m) { return m.setConversationArchived(QStringLiteral("b"), false); },
         ClientOp::setConversationStatus,
         QStringLiteral("Failed to update conversation: HTTP error: 500"),
         QStringLiteral("Failed to archive conv=b: HTTP error: 500")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        model().clearErrorMessage();
        client->fail(c.op, GMHTTPError::httpError(500, std::nullopt));
        drive(c.action(model()));
        EXPECT_EQ(model().errorMessage(), c.text);
        EXPECT_TRUE(log.contains(LogCategory::network, LogLevel::error, c.logLine))
            << log.dump().toStdString();
    }
    EXPECT_EQ(model().messages().size(), 4u);
    EXPECT_EQ(refreshes(), 0);
}

TEST_F(ActionsTest, AnExpiredSessionEndsItWithTheActionsText)
{
    client->fail(ClientOp::react, GMClientError::notLoggedIn());
    drive(model().sendReaction(QStringLiteral("m1"), QStringLiteral("x")));
    EXPECT_EQ(model().screen(), PMAppModel::Screen::NeedsPairing);
    EXPECT_EQ(model().errorMessage(),
              QStringLiteral("Session expired while sending reaction. Pair your phone again."));

    // Without a client nothing is asked and nothing is said.
    log.clear();
    model().clearErrorMessage();
    drive(model().deleteMessage(QStringLiteral("m1")));
    drive(model().sendReaction(QStringLiteral("m1"), QStringLiteral("x")));
    drive(model().setConversationArchived(QStringLiteral("a"), true));
    EXPECT_EQ(client->count(ClientOp::deleteMessageByID), 0);
    EXPECT_EQ(client->count(ClientOp::setConversationStatus), 0);
    EXPECT_FALSE(model().hasErrorMessage());
}

} // namespace
} // namespace palomet
