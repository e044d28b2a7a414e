// Local updates of the model's two lists by one message: the open conversation's messages, the
// conversation's entry in the list, and the status of an outgoing message.
#include "ConversationFixtures.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

namespace palomet {
namespace {

using namespace test;
using IDs = std::vector<std::string>;

class LocalUpdatesTest : public ReadyModelTest
{
protected:
    void SetUp() override
    {
        conversations::Conversation open = conversationRecord("open", 300, "Open");
        open.set_latestmessageid("m3");
        open.mutable_latestmessage()->set_displaycontent("three");
        open.mutable_latestmessage()->set_displayname("Bea");
        open.mutable_latestmessage()->mutable_latestmessagestatus()->set_status2(7);
        fake = startReady(
            {conversationRecord("other", 200, "Other"), open,
             conversationRecord("older", 100, "Older")},
            {{QStringLiteral("open"), messagePage({messageRecord("open", "m1", 100, "one"),
                                                   messageRecord("open", "m2", 200, "two"),
                                                   messageRecord("open", "m3", 300, "three")})}},
            QStringLiteral("open"));
        ASSERT_EQ(idsOf(model().messages()), (IDs{"m1", "m2", "m3"}));
        messagesTester = std::make_unique<QAbstractItemModelTester>(
            model().messageList(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        conversationsTester = std::make_unique<QAbstractItemModelTester>(
            model().conversationList(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    const conversations::Conversation &entry(const char *id)
    {
        const auto *found = model().conversationList()->find(QString::fromLatin1(id));
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }

    FakeClient *client() { return fake.get(); }

    std::shared_ptr<FakeClient> fake;
    std::unique_ptr<QAbstractItemModelTester> messagesTester;
    std::unique_ptr<QAbstractItemModelTester> conversationsTester;
};

TEST_F(LocalUpdatesTest, MessagesOfTheOpenConversationGoInPlaceInMessageOrder)
{
    PMAppModel &m = model();
    QSignalSpy reset(m.messageList(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(m.messageList(), &QAbstractItemModel::rowsInserted);

    // An equal timestamp goes after the messages that already have it.
    m.upsertOpenConversationMessage(messageRecord("open", "m2b", 200, "two b"));
    m.upsertOpenConversationMessage(messageRecord("open", "m0", 50, "zero"));
    // The optimistic copy of a sent message, then its echo with the phone's identifier, then
    // a later update found by that identifier: one entry throughout.
    m.upsertOpenConversationMessage(messageRecord("open", "tmp_1", 400, "hi", "tmp_1"));
    m.upsertOpenConversationMessage(messageRecord("open", "m4", 400, "hi", "tmp_1"));
    m.upsertOpenConversationMessage(messageRecord("open", "m4", 150, "hi (moved)"));
    // Another conversation's message does not enter the open list.
    m.upsertOpenConversationMessage(messageRecord("other", "x1", 500, "elsewhere"));

    EXPECT_EQ(idsOf(m.messages()), (IDs{"m0", "m1", "m4", "m2", "m2b", "m3"}));
    EXPECT_EQ(m.messages()[2].messageinfo(0).messagecontent().content(), "hi (moved)");
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(inserted.size(), 3) << "one row per new message; the echo and update moved it";
}

TEST_F(LocalUpdatesTest, AMessageUpdatesItsConversationsEntryAndOrder)
{
    PMAppModel &m = model();
    conversations::Message incoming = messageFrom("older", "o2", 350, false, "news");
    incoming.mutable_senderparticipant()->set_fullname("Cy");
    incoming.mutable_messagestatus()->set_status(conversations::INCOMING_COMPLETE);
    EXPECT_TRUE(m.applyMessageToConversationList(incoming, true));

    EXPECT_EQ(idsOf(m.conversations()), (IDs{"older", "open", "other"}));
    const auto &older = entry("older");
    EXPECT_EQ(older.lastmessagetimestamp(), 350);
    EXPECT_EQ(older.latestmessageid(), "o2");
    EXPECT_EQ(older.latestmessage().displaycontent(), "news");
    EXPECT_EQ(older.latestmessage().displayname(), "Cy");
    EXPECT_EQ(older.latestmessage().fromme(), 0);
    EXPECT_EQ(older.latestmessage().latestmessagestatus().status(),
              conversations::INCOMING_COMPLETE);
    EXPECT_TRUE(older.unread());

    // An older message that is not the latest: preview and time stay, the unread mark is set.
    EXPECT_TRUE(m.applyMessageToConversationList(messageFrom("open", "m0", 10, true, "old"), true));
    const auto &open = entry("open");
    EXPECT_EQ(open.lastmessagetimestamp(), 300);
    EXPECT_EQ(open.latestmessage().displaycontent(), "three");
    EXPECT_TRUE(open.unread());

    // The latest message again (say with a new status) updates the preview although it is not
    // newer; a sender without a name keeps the shown name; status2 stays.
    conversations::Message latest = messageFrom("open", "m3", 300, true, "three, edited");
    latest.mutable_messagestatus()->set_status(conversations::OUTGOING_COMPLETE);
    EXPECT_TRUE(m.applyMessageToConversationList(latest, false));
    EXPECT_EQ(entry("open").latestmessage().displaycontent(), "three, edited");
    EXPECT_EQ(entry("open").latestmessage().fromme(), 1);
    EXPECT_EQ(entry("open").latestmessage().displayname(), "Bea");
    EXPECT_EQ(entry("open").latestmessage().latestmessagestatus().status2(), 7);
    EXPECT_EQ(entry("open").latestmessage().latestmessagestatus().status(),
              conversations::OUTGOING_COMPLETE);

    // Unknown and unnamed conversations change nothing.
    EXPECT_FALSE(m.applyMessageToConversationList(messageFrom("nope", "n", 999, false), true));
    EXPECT_FALSE(m.applyMessageToConversationList(messageFrom("", "n", 999, false), true));
    EXPECT_EQ(idsOf(m.conversations()), (IDs{"older", "open", "other"}));

    // The cache holds the list as it is now.
    const auto cached = await(m.cache()->loadConversations());
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(idsOf(*cached), (IDs{"older", "open", "other"}));
    EXPECT_EQ((*cached)[1].latestmessage().displaycontent(), "three, edited");
}

TEST_F(LocalUpdatesTest, AnEqualTimestampKeepsTheConversationBehindItsEquals)
{
    PMAppModel &m = model();
    // "older" reaches 200 like "other": the stable order keeps "other" first.
    m.applyMessageToConversationList(messageFrom("older", "o2", 200, false), false);
    EXPECT_EQ(idsOf(m.conversations()), (IDs{"open", "other", "older"}));
}

TEST_F(LocalUpdatesTest, AnOutgoingStatusChangesTheMessageAndThePreviewOnly)
{
    PMAppModel &m = model();
    conversations::Message optimistic =
        messageFrom("open", "tmp_000000000007", 400, true, "sending");
    optimistic.set_tmpid("tmp_000000000007");
    optimistic.mutable_messagestatus()->set_errmsg("earlier error");
    m.upsertOpenConversationMessage(optimistic);
    m.applyMessageToConversationList(optimistic, false);

    m.updateOutgoingMessageStatus(QStringLiteral("tmp_000000000007"),
                                  conversations::OUTGOING_FAILED_GENERIC,
                                  QStringLiteral("Send failed (status=2)"));
    const conversations::Message &failed = m.messages().back();
    EXPECT_EQ(failed.messagestatus().status(), conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_EQ(failed.messagestatus().errmsg(), "Send failed (status=2)");
    EXPECT_EQ(failed.messagestatus().statustext(), "Send failed (status=2)");
    EXPECT_EQ(entry("open").latestmessage().latestmessagestatus().status(),
              conversations::OUTGOING_FAILED_GENERIC);

    // Found by its message identifier too; an empty error text leaves the texts.
    m.updateOutgoingMessageStatus(QStringLiteral("tmp_000000000007"),
                                  conversations::OUTGOING_AWAITING_RETRY, QString());
    EXPECT_EQ(m.messages().back().messagestatus().status(), conversations::OUTGOING_AWAITING_RETRY);
    EXPECT_EQ(m.messages().back().messagestatus().errmsg(), "Send failed (status=2)");
    m.updateOutgoingMessageStatus(QStringLiteral("m2"), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(m.messages()[1].messagestatus().status(), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(idsOf(m.messages()), (IDs{"m1", "m2", "m3", "tmp_000000000007"})) << "no re-sort";

    // An identifier not in the open conversation changes nothing, not even the list.
    const ConversationList before = m.conversations().toVector();
    QSignalSpy changed(m.conversationList(), &QAbstractItemModel::dataChanged);
    m.updateOutgoingMessageStatus(QStringLiteral("x1"), conversations::OUTGOING_COMPLETE);
    m.updateOutgoingMessageStatus(QString(), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(idsOf(m.conversations()), idsOf(before));
}

// The phone holds two messages of one send (it sent it twice): two rows, each found by its own
// identifier, as the events bring them, as a page merges them and as the cache keeps them. The
// echo still takes the place of this client's copy.
TEST_F(LocalUpdatesTest, TwoOfThePhonesMessagesOfOneSendAreTwoRows)
{
    PMAppModel &m = model();
    conversations::Message optimistic = messageFrom("open", "tmp_5", 400, true, "twice");
    optimistic.set_tmpid("tmp_5");
    m.upsertOpenConversationMessage(optimistic);
    conversations::Message first = optimistic;
    first.set_messageid("p1");
    conversations::Message second = optimistic;
    second.set_messageid("p2");
    second.set_timestamp(401);
    for (const auto &echo : {first, second})
        client()->raise(GMEvent::message(echo, false));
    settleEvents(5);
    ASSERT_EQ(idsOf(m.messages()), (IDs{"m1", "m2", "m3", "p1", "p2"}));
    // Each is updated in its own row.
    second.add_messageinfo()->mutable_messagecontent()->set_content(" (edited)");
    client()->raise(GMEvent::message(second, false));
    settleEvents(5);
    ASSERT_EQ(idsOf(m.messages()), (IDs{"m1", "m2", "m3", "p1", "p2"}));
    EXPECT_EQ(m.messages()[4].messageinfo_size(), 2);
    EXPECT_EQ(m.messages()[3].messageinfo_size(), 1);

    // Reopened from the cache, and refreshed from the phone: still two.
    await(m.selectConversation(QStringLiteral("other")));
    await(m.selectConversation(QStringLiteral("open")));
    EXPECT_EQ(idsOf(m.messages()), (IDs{"m1", "m2", "m3", "p1", "p2"}));
    const auto cached = await(m.cache()->loadMessages(QStringLiteral("open")));
    ASSERT_TRUE(cached);
    EXPECT_EQ(idsOf(cached->messages), (IDs{"m1", "m2", "m3", "p1", "p2"}));
}

// The open conversation's rows are found by identifier through an index beside the list: after
// each kind of change (a sent message and its echo, a deletion, leaving and reopening the
// conversation) a later update reaches the one right row and never makes a second one.
TEST_F(LocalUpdatesTest, UpdatesFindTheirRowAfterEveryChangeOfTheList)
{
    PMAppModel &m = model();
    const auto statusOf = [&](const char *id) {
        const auto rows = m.messages();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto &message) {
            return message.messageid() == id;
        });
        return found == rows.end() ? -1 : int(found->messagestatus().status());
    };

    // The optimistic copy, then the phone's echo under its own identifier: one row, which
    // either identifier finds. The phone's answer that it took the text moves the echo on while
    // it still says "sending"; a status of this client's never moves it any further.
    conversations::Message optimistic = messageFrom("open", "tmp_9", 400, true, "hi");
    optimistic.set_tmpid("tmp_9");
    m.upsertOpenConversationMessage(optimistic);
    conversations::Message echo = optimistic;
    echo.set_messageid("m9");
    echo.mutable_messagestatus()->set_status(conversations::OUTGOING_SENDING);
    m.upsertOpenConversationMessage(echo);
    ASSERT_EQ(idsOf(m.messages()), (IDs{"m1", "m2", "m3", "m9"}));
    m.updateOutgoingMessageStatus(QStringLiteral("m9"), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(statusOf("m9"), conversations::OUTGOING_COMPLETE);
    m.updateOutgoingMessageStatus(QStringLiteral("tmp_9"), conversations::OUTGOING_FAILED_GENERIC);
    m.updateOutgoingMessageStatus(QStringLiteral("tmp_9"), conversations::OUTGOING_AWAITING_RETRY);
    EXPECT_EQ(statusOf("m9"), conversations::OUTGOING_COMPLETE);

    // A deleted message is no longer found; the same identifier arriving again is a new row.
    await(m.deleteMessage(QStringLiteral("m2")));
    ASSERT_EQ(idsOf(m.messages()), (IDs{"m1", "m3", "m9"}));
    m.updateOutgoingMessageStatus(QStringLiteral("m2"), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(statusOf("m2"), -1);
    m.upsertOpenConversationMessage(messageRecord("open", "m2", 500, "back"));
    m.upsertOpenConversationMessage(messageRecord("open", "m2", 500, "back, edited"));
    EXPECT_EQ(idsOf(m.messages()), (IDs{"m1", "m3", "m9", "m2"}));

    // Another conversation, then this one again from the cache (as the deletion saved it): the
    // rows are new, and found.
    await(m.selectConversation(QStringLiteral("other")));
    await(m.selectConversation(QStringLiteral("open")));
    ASSERT_EQ(idsOf(m.messages()), (IDs{"m1", "m3"}));
    m.updateOutgoingMessageStatus(QStringLiteral("m3"), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(statusOf("m3"), conversations::OUTGOING_COMPLETE);
    m.updateOutgoingMessageStatus(QStringLiteral("tmp_9"), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(statusOf("m9"), -1);
    echo.set_timestamp(50);
    m.upsertOpenConversationMessage(echo);
    m.updateOutgoingMessageStatus(QStringLiteral("tmp_9"), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(statusOf("m9"), conversations::OUTGOING_COMPLETE);
    // This client's copy never replaces the phone's: the phone's says what became of it.
    m.upsertOpenConversationMessage(optimistic);
    EXPECT_EQ(idsOf(m.messages()), (IDs{"m9", "m1", "m3"}));
    EXPECT_EQ(statusOf("m9"), conversations::OUTGOING_COMPLETE);
}

} // namespace
} // namespace palomet
