// What an earlier run left behind, as the next start shows it: texts whose send was under way when
// it ended, and texts queued just before it ended that its cache never got.
#include "ConversationFixtures.h"

#include "FakeNotificationCenter.h"
#include "OutgoingMessageBuilder.h"
#include "PrivateFiles.h"
#include "QueuedMessage.h"

#include "transport/GMTransportError.h"

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;

conversations::Conversation sendable(const std::string &id, std::int64_t timestamp)
{
    auto c = test::conversationRecord(id, timestamp, "Chat " + id);
    c.set_defaultoutgoingid("me");
    return c;
}

// The user's message under its temporary identifier, as a run kept it in the cache.
conversations::Message own(const std::string &conversationID, const std::string &tmpID,
                           std::int64_t timestamp, conversations::MessageStatusType status,
                           const std::string &text = {})
{
    auto m = test::messageRecord(conversationID, tmpID, timestamp, text, tmpID);
    m.mutable_senderparticipant()->set_isme(true);
    m.mutable_messagestatus()->set_status(status);
    return m;
}

const QString notConfirmed =
    QStringLiteral("Your phone did not confirm the message, so it may not have been sent.");

class EarlierRunTest : public test::ReadyModelTest
{
protected:
    const conversations::Message *shown(const std::string &messageID)
    {
        for (const auto &m : model().messages()) {
            if (m.messageid() == messageID)
                return &m;
        }
        return nullptr;
    }
    conversations::MessageStatusType cachedStatus(const char *conversationID,
                                                  const std::string &messageID)
    {
        const auto cached = drive(model().cache()->loadMessages(QLatin1String(conversationID)));
        if (cached) {
            for (const auto &m : cached->messages) {
                if (m.messageid() == messageID)
                    return m.messagestatus().status();
            }
        }
        return conversations::STATUS_UNKNOWN;
    }
};

// The run ended while the phone had not answered: nothing of this run will ever settle those
// sends. They say "Not sent" (a text offers Send Again) and are never sent on their own, since
// the phone may have sent them; this run's own sends are left to their answers.
TEST_F(EarlierRunTest, ASendStillUnderWayWhenTheRunEndedIsNotSentAndNeverSentOnItsOwn)
{
    auto photo = own("b", "tmp_000000000009", 900, conversations::OUTGOING_SENDING);
    photo.add_messageinfo()->mutable_mediacontent()->set_mediaid("media-9");
    auto client =
        startReady({sendable("a", 300), sendable("b", 200)},
                   {{QStringLiteral("a"),
                     test::messagePage({test::messageFrom("a", "m1", 1000, false, "hi"),
                                        own("a", "tmp_000000000007", 2000,
                                            conversations::OUTGOING_SENDING, "on my way"),
                                        own("a", "tmp_000000000008", 3000,
                                            conversations::OUTGOING_COMPLETE, "sent before")})},
                    {QStringLiteral("b"), test::messagePage({photo})}},
                   QStringLiteral("a"));

    const conversations::Message *text = shown("tmp_000000000007");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->messagestatus().status(), conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_EQ(QString::fromStdString(text->messagestatus().errmsg()), notConfirmed);
    EXPECT_TRUE(OutgoingMessageBuilder::canSendAgain(*text));
    EXPECT_EQ(shown("tmp_000000000008")->messagestatus().status(),
              conversations::OUTGOING_COMPLETE);
    // The next start finds it so too.
    EXPECT_EQ(cachedStatus("a", "tmp_000000000007"), conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    drive(model().retryPendingMessages());
    advance(5min);
    EXPECT_EQ(client->count(ClientOp::sendMessage), 0);

    // Another conversation opened later: its file went the same way.
    drive(model().selectConversation(QStringLiteral("b")));
    ASSERT_TRUE(shown("tmp_000000000009"));
    EXPECT_EQ(shown("tmp_000000000009")->messagestatus().status(),
              conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_FALSE(OutgoingMessageBuilder::canSendAgain(*shown("tmp_000000000009")));

    // A send of this run, still waiting when its conversation is left and opened again, waits on.
    client->delay(ClientOp::sendMessage, 10s);
    auto sending = test::startShared(model().sendText(QStringLiteral("still going")));
    test::settleEvents(5);
    ASSERT_EQ(model().messages().back().messagestatus().status(), conversations::OUTGOING_SENDING);
    const std::string ongoing = model().messages().back().tmpid();
    drive(model().selectConversation(QStringLiteral("a")));
    drive(model().selectConversation(QStringLiteral("b")));
    ASSERT_TRUE(shown(ongoing));
    EXPECT_EQ(shown(ongoing)->messagestatus().status(), conversations::OUTGOING_SENDING);
    while (!sending->done)
        advance(100ms);
    EXPECT_EQ(shown(ongoing)->messagestatus().status(), conversations::OUTGOING_COMPLETE);

    // The user sends the earlier text again.
    drive(model().selectConversation(QStringLiteral("a")));
    drive(model().sendAgain(QStringLiteral("tmp_000000000007")));
    EXPECT_EQ(client->count(ClientOp::sendMessage), 2);
    EXPECT_EQ(
        client->sentRequests.back().messagepayload().messageinfo(0).messagecontent().content(),
        "on my way");
    EXPECT_FALSE(shown("tmp_000000000007"));
}

// An earlier run ended (a quit, a crash) while texts of the queue that it had posted waited for the
// phone's answer. None is sent again on its own, since the phone may have sent it: each says "Not
// sent", offered for sending again, where its conversation shows it (the open one at start, a
// cached one in its cache, one neither open nor cached once it is opened, a reply typed into a
// notification too), and a reply says so in a notification too, once, naming its conversation.
// The phone's own copy in a cache is never overwritten by "Not sent". Each leaves the queue's
// file once its conversation's cache shows it; the texts that only waited go out as ever.
TEST_F(EarlierRunTest, QueuedTextsAnEarlierRunPostedUnansweredAreNotSentAndNeverSentOnTheirOwn)
{
    const auto posted = [](const char *conversationID, const char *text, const char *tmpID,
                           std::int64_t timestamp, bool quickReply) {
        return QueuedMessage{QLatin1String(conversationID),
                             QLatin1String(text),
                             QLatin1String(tmpID),
                             timestamp,
                             quickReply,
                             true};
    };
    const std::vector<QueuedMessage> queue = {
        posted("a", "open", "tmp_000000000011", 2001, false),
        posted("b", "cached", "tmp_000000000012", 2002, false),
        posted("c", "neither", "tmp_000000000013", 2003, false),
        posted("d", "a reply", "tmp_000000000014", 2004, true),
        {QStringLiteral("a"), QStringLiteral("waiting"), QStringLiteral("tmp_000000000015"), 2005},
        posted("e", "it went", "tmp_000000000016", 2006, true),
    };
    // The phone's copy of the last one, a reply too, reached the cache before that run ended.
    auto phonesCopy = test::messageRecord("e", "m16", 2006, "it went", "tmp_000000000016");
    phonesCopy.mutable_senderparticipant()->set_isme(true);
    phonesCopy.mutable_messagestatus()->set_status(conversations::OUTGOING_COMPLETE);
    const QString file = storageDirectory() + QStringLiteral("/pending_messages.json");
    PrivateFiles::writeAtomically(file, QueuedMessages::encode(queue));
    // The file is replaced whole, so it can be read while the model writes it.
    const auto fileHolds = [&](const std::vector<QueuedMessage> &expected) {
        return test::runUntil(
            [&] { return QueuedMessages::decode(*PrivateFiles::read(file, 1 << 20)) == expected; });
    };
    auto center = std::make_shared<FakeNotificationCenter>();
    adjustEnvironment = [center](PMAppEnvironment &env) { env.notificationCenter = center; };
    auto client =
        startReady({sendable("a", 300), sendable("b", 200), sendable("c", 100), sendable("d", 50),
                    sendable("e", 40)},
                   {{QStringLiteral("a"),
                     test::messagePage({own("a", "tmp_000000000011", 2001,
                                            conversations::OUTGOING_AWAITING_RETRY, "open"),
                                        own("a", "tmp_000000000015", 2005,
                                            conversations::OUTGOING_AWAITING_RETRY, "waiting")})},
                    {QStringLiteral("b"),
                     test::messagePage({own("b", "tmp_000000000012", 2002,
                                            conversations::OUTGOING_AWAITING_RETRY, "cached")})},
                    {QStringLiteral("e"), test::messagePage({phonesCopy})}},
                   QStringLiteral("a"));
    // (In steps: the start-up pass posts the waiting text once its mark is written, for real.)
    advanceUntil([] { return false; }, 5min, 5s);
    // The cache's files are read and written off the event loop, so virtual time alone does not
    // settle them: the file says when it is done, and those whose conversation shows nothing of
    // them yet stay, marked, for when it does. The reply's notice has been given.
    QueuedMessage toldReply = queue[3];
    toldReply.quickReply = false;
    EXPECT_TRUE(fileHolds({queue[2], toldReply}));

    const conversations::Message *open = shown("tmp_000000000011");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->messagestatus().status(), conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_EQ(QString::fromStdString(open->messagestatus().errmsg()), notConfirmed);
    EXPECT_TRUE(OutgoingMessageBuilder::canSendAgain(*open));
    EXPECT_EQ(cachedStatus("a", "tmp_000000000011"), conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_EQ(cachedStatus("b", "tmp_000000000012"), conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_EQ(cachedStatus("e", "m16"), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(cachedStatus("e", "tmp_000000000016"), conversations::STATUS_UNKNOWN);
    const auto notices = [&] {
        return std::count_if(center->added.begin(), center->added.end(), [](auto &r) {
            return r.content.title == QStringLiteral("Reply not sent") &&
                   r.content.conversationID == QStringLiteral("d") &&
                   r.content.body ==
                       QStringLiteral("Your reply to Chat d could not be sent: ") + notConfirmed;
        });
    };
    EXPECT_EQ(notices(), 1);
    EXPECT_TRUE(std::none_of(center->added.begin(), center->added.end(), [](auto &r) {
        return r.content.conversationID == QStringLiteral("e");
    })) << "the phone's copy shows that it went";
    // Only the text that waited went out.
    EXPECT_EQ(client->count(ClientOp::sendMessage), 1);
    EXPECT_EQ(client->sentRequests.front().tmpid(), "tmp_000000000015");
    EXPECT_TRUE(model().pendingMessageQueue().empty());

    drive(model().selectConversation(QStringLiteral("c")));
    const conversations::Message *opened = shown("tmp_000000000013");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->messagestatus().status(), conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_TRUE(OutgoingMessageBuilder::canSendAgain(*opened));
    EXPECT_TRUE(fileHolds({toldReply}));
    EXPECT_EQ(cachedStatus("c", "tmp_000000000013"), conversations::OUTGOING_FAILED_GENERIC);
    // The reply's words, where its conversation shows them.
    drive(model().selectConversation(QStringLiteral("d")));
    const conversations::Message *reply = shown("tmp_000000000014");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->messageinfo(0).messagecontent().content(), "a reply");
    EXPECT_EQ(reply->messagestatus().status(), conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_TRUE(OutgoingMessageBuilder::canSendAgain(*reply));
    EXPECT_TRUE(fileHolds({}));
    EXPECT_EQ(cachedStatus("d", "tmp_000000000014"), conversations::OUTGOING_FAILED_GENERIC);
    advance(5min);
    EXPECT_EQ(client->count(ClientOp::sendMessage), 1);
    EXPECT_EQ(notices(), 1);

    // Sent again when the user says so.
    drive(model().selectConversation(QStringLiteral("a")));
    drive(model().sendAgain(QStringLiteral("tmp_000000000011")));
    EXPECT_EQ(client->count(ClientOp::sendMessage), 2);
    EXPECT_EQ(
        client->sentRequests.back().messagepayload().messageinfo(0).messagecontent().content(),
        "open");
}

// Each "Reply not sent" notice of an earlier run's replies is marked as given in the queue's
// file as it is asked for: a run that ends between two notices never repeats the first.
TEST_F(EarlierRunTest, EachNoticeOfAnEarlierRunsReplyIsMarkedAsItIsGiven)
{
    const auto reply = [](const char *conversationID, const char *tmpID) {
        return QueuedMessage{QLatin1String(conversationID),
                             QStringLiteral("a reply"),
                             QLatin1String(tmpID),
                             2001,
                             true,
                             true};
    };
    const std::vector<QueuedMessage> queue = {reply("c", "tmp_000000000031"),
                                              reply("d", "tmp_000000000032")};
    const QString file = storageDirectory() + QStringLiteral("/pending_messages.json");
    PrivateFiles::writeAtomically(file, QueuedMessages::encode(queue));
    auto center = std::make_shared<FakeNotificationCenter>();
    // What the file says at the moment each notice is asked for: what a run that ended right
    // then would leave.
    QList<std::vector<QueuedMessage>> fileAtNotice;
    center->onAdd = [&](const NotificationRequest &) {
        model().pendingMessagesFile().waitForWritesBlocking();
        fileAtNotice.append(QueuedMessages::decode(*PrivateFiles::read(file, 1 << 20)));
    };
    adjustEnvironment = [center](PMAppEnvironment &env) { env.notificationCenter = center; };
    startReady({sendable("a", 300), sendable("c", 100), sendable("d", 50)},
               {{QStringLiteral("a"), test::messagePage({})}}, QStringLiteral("a"));
    ASSERT_TRUE(test::runUntil([&] { return fileAtNotice.size() == 2; }));
    ASSERT_EQ(fileAtNotice[0].size(), 2u);
    EXPECT_FALSE(fileAtNotice[0][0].quickReply) << "the first notice is marked before it is given";
    EXPECT_TRUE(fileAtNotice[0][1].quickReply);
    ASSERT_EQ(fileAtNotice[1].size(), 2u);
    EXPECT_FALSE(fileAtNotice[1][1].quickReply);
}

// The queue is written at once, the cache 500 ms later: a kill in between leaves a queued text
// "Sending..." in the cache. It is the queue's: it shows as waiting, is never offered for sending
// again, and goes out once when the network is back, whether its conversation is open at start
// or opened after the queue has sent it.
TEST_F(EarlierRunTest, AQueuedTextTheCacheKeptAsSendingWaitsAndGoesOutOnce)
{
    const std::vector<QueuedMessage> queue = {
        {QStringLiteral("a"), QStringLiteral("first"), QStringLiteral("tmp_000000000001"), 2001},
        {QStringLiteral("b"), QStringLiteral("elsewhere"), QStringLiteral("tmp_000000000002"),
         2002},
    };
    PrivateFiles::writeAtomically(storageDirectory() + QStringLiteral("/pending_messages.json"),
                                  QueuedMessages::encode(queue));
    const auto offline =
        test::FakeClient::failure(GMTransportError::fromReply(QNetworkReply::HostNotFoundError));
    auto client = startReady(
        {sendable("a", 300), sendable("b", 200)},
        {{QStringLiteral("a"), test::messagePage({test::messageFrom("a", "m1", 1000, false, "hi"),
                                                  own("a", "tmp_000000000001", 2001,
                                                      conversations::OUTGOING_SENDING, "first")})},
         {QStringLiteral("b"),
          test::messagePage(
              {own("b", "tmp_000000000002", 2002, conversations::OUTGOING_SENDING, "elsewhere")})}},
        QStringLiteral("a"), [&](test::FakeClient &c) {
            c.setDefault(ClientOp::connect, offline);
            c.setDefault(ClientOp::reconnect, offline);
        });
    ASSERT_EQ(model().connectionStatusText(), QStringLiteral("Reconnecting..."));
    const conversations::Message *waiting = shown("tmp_000000000001");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->messagestatus().status(), conversations::OUTGOING_AWAITING_RETRY);
    EXPECT_TRUE(waiting->messagestatus().errmsg().empty());
    EXPECT_FALSE(OutgoingMessageBuilder::canSendAgain(*waiting));
    EXPECT_EQ(cachedStatus("a", "tmp_000000000001"), conversations::OUTGOING_AWAITING_RETRY);
    // Even asked for, it is not sent beside the queue.
    drive(model().sendAgain(QStringLiteral("tmp_000000000001")));
    EXPECT_EQ(client->count(ClientOp::sendMessage), 0);

    // The network is back: the reconnect's pass sends each text once, under its identifier.
    client->setDefault(ClientOp::reconnect, test::ClientReply{});
    for (int i = 0; i < 300 && !model().pendingMessageQueue().empty(); ++i)
        advance(1s);
    ASSERT_TRUE(model().pendingMessageQueue().empty());
    ASSERT_EQ(client->count(ClientOp::sendMessage), 2);
    EXPECT_EQ(client->sentRequests[0].tmpid(), "tmp_000000000001");
    EXPECT_EQ(client->sentRequests[1].tmpid(), "tmp_000000000002");
    EXPECT_EQ(shown("tmp_000000000001")->messagestatus().status(),
              conversations::OUTGOING_COMPLETE);

    // "b" is opened after its text went out: sent, not "Not sent".
    drive(model().selectConversation(QStringLiteral("b")));
    const conversations::Message *sent = shown("tmp_000000000002");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->messagestatus().status(), conversations::OUTGOING_COMPLETE);
    EXPECT_FALSE(OutgoingMessageBuilder::canSendAgain(*sent));
    advance(5min);
    EXPECT_EQ(client->count(ClientOp::sendMessage), 2);
}

// Restarted offline: the conversation open at start shows every text waiting in the queue for
// it, also those typed just before the last run ended, which its cache never got.
TEST_F(EarlierRunTest, OfflineTheOpenConversationShowsTheQueuedTextsItsCacheLacks)
{
    const std::vector<QueuedMessage> queue = {
        {QStringLiteral("a"), QStringLiteral("first"), QStringLiteral("tmp_000000000001"), 2001},
        {QStringLiteral("b"), QStringLiteral("elsewhere"), QStringLiteral("tmp_000000000002"),
         2002},
        {QStringLiteral("a"), QStringLiteral("second"), QStringLiteral("tmp_000000000003"), 2003},
        {QStringLiteral("a"), QStringLiteral("third"), QStringLiteral("tmp_000000000004"), 2004},
    };
    PrivateFiles::writeAtomically(storageDirectory() + QStringLiteral("/pending_messages.json"),
                                  QueuedMessages::encode(queue));
    auto client =
        startReady({sendable("a", 300), sendable("b", 200)},
                   {{QStringLiteral("a"),
                     test::messagePage({test::messageFrom("a", "m1", 1000, false, "hi"),
                                        own("a", "tmp_000000000001", 2001,
                                            conversations::OUTGOING_AWAITING_RETRY, "first")})}},
                   QStringLiteral("a"), [](test::FakeClient &c) {
                       const auto offline = test::FakeClient::failure(
                           GMTransportError::fromReply(QNetworkReply::HostNotFoundError));
                       c.setDefault(ClientOp::connect, offline);
                       c.setDefault(ClientOp::reconnect, offline);
                   });
    ASSERT_EQ(model().connectionStatusText(), QStringLiteral("Reconnecting..."));
    EXPECT_EQ(test::idsOf(model().messages()),
              (std::vector<std::string>{"m1", "tmp_000000000001", "tmp_000000000003",
                                        "tmp_000000000004"}));
    for (const auto &m : model().messages()) {
        if (m.messageid() != "m1") {
            EXPECT_EQ(m.messagestatus().status(), conversations::OUTGOING_AWAITING_RETRY);
            EXPECT_TRUE(m.senderparticipant().isme());
        }
    }
    EXPECT_EQ(client->count(ClientOp::sendMessage), 0);
}

} // namespace
} // namespace palomet
