// The offline send queue's retry pass: texts sent again in queue order, what keeps an entry and
// what drops it, no second pass beside a running one, and a queue cleared by logout.
#include "ConversationFixtures.h"

#include "PrivateFiles.h"
#include "QueuedMessage.h"

#include "client/MediaError.h"
#include "transport/GMHTTPError.h"
#include "transport/GMTransportError.h"

#include "../platform/PlatformTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using test::FakeClient;

conversations::Conversation sendable(const std::string &id, std::int64_t timestamp)
{
    auto c = test::conversationRecord(id, timestamp, "Chat " + id);
    c.set_defaultoutgoingid("me");
    return c;
}

// The optimistic message of a queued text, as the cache keeps it.
conversations::Message waiting(const std::string &conversationID, const std::string &tmpID,
                               std::int64_t timestamp, const std::string &text)
{
    auto m = test::messageRecord(conversationID, tmpID, timestamp, text, tmpID);
    m.mutable_messagestatus()->set_status(conversations::OUTGOING_AWAITING_RETRY);
    m.mutable_senderparticipant()->set_isme(true);
    return m;
}

client::SendMessageResponse withStatus(int status)
{
    client::SendMessageResponse r;
    r.set_status(client::SendMessageResponse::Status(status));
    return r;
}

GMTransportError offline()
{
    return GMTransportError::fromReply(QNetworkReply::HostNotFoundError);
}

class SendQueueTest : public test::ReadyModelTest
{
protected:
    // Starts with `queue` in the file and its texts waiting in conversation "a" (open). The pass
    // after the start-up connect finds no network yet, so that the texts wait for the pass under
    // test; its one request is forgotten.
    void startWithQueue(std::vector<QueuedMessage> queue)
    {
        PrivateFiles::writeAtomically(queuePath(), QueuedMessages::encode(queue));
        MessageList messages;
        for (const auto &entry : queue) {
            if (entry.conversationID == QStringLiteral("a"))
                messages.push_back(waiting("a", entry.tmpID.toStdString(), entry.timestamp,
                                           entry.text.toStdString()));
        }
        client = startReady({sendable("a", 300), sendable("b", 200)},
                            {{QStringLiteral("a"), test::messagePage(messages)}},
                            QStringLiteral("a"), [&](FakeClient &c) {
                                if (queue.empty())
                                    return;
                                // A text for a conversation the list lacks is looked up first.
                                const QString first = queue.front().conversationID;
                                c.fail(first == QStringLiteral("a") || first == QStringLiteral("b")
                                           ? ClientOp::sendMessage
                                           : ClientOp::getConversation,
                                       offline());
                            });
        ASSERT_TRUE(test::runUntil([&] { return !model().isRetryingPendingMessages(); }));
        // Its text was marked as on its way and unmarked again: the file is as it was.
        drive(model().pendingMessagesFile().waitForWrites());
        ASSERT_EQ(model().pendingMessageQueue().size(), queue.size());
        ASSERT_EQ(int(client->sentRequests.size()) + client->count(ClientOp::getConversation),
                  queue.empty() ? 0 : 1);
        client->sentRequests.clear();
        log.clear();
    }

    // Runs a retry pass that the phone leaves unanswered: still running a moment before the
    // bound, over a moment after it.
    void runAPassThatEndsAtTheBound()
    {
        // Half an interval in, so that the watch's pass never comes at the instant this one
        // ends.
        advance(PMAppModel::pendingMessagesWatchInterval / 2);
        auto pass = test::startShared(model().retryPendingMessages());
        // (A text is posted once the file marks it as on its way: a real write.)
        ASSERT_TRUE(test::runUntil([&] { return client->inFlight() == 1; }));
        advance(PMAppModel::sendAnswerBound - 100ms);
        EXPECT_FALSE(pass->done);
        advance(200ms);
        ASSERT_TRUE(test::runUntil([&] { return pass->done; }));
        EXPECT_FALSE(model().isRetryingPendingMessages());
    }

    QString queuePath() const
    {
        return storageDirectory() + QStringLiteral("/pending_messages.json");
    }
    std::vector<QueuedMessage> fileQueue()
    {
        drive(model().pendingMessagesFile().waitForWrites());
        const QByteArray bytes = test::contentsOf(queuePath());
        return QueuedMessages::decode(bytes);
    }
    QStringList sentTmpIDs() const
    {
        QStringList ids;
        for (const auto &request : client->sentRequests)
            ids.append(QString::fromStdString(request.tmpid()));
        return ids;
    }
    conversations::MessageStatusType statusOf(const std::string &tmpID)
    {
        for (const auto &m : model().messages()) {
            if (m.tmpid() == tmpID)
                return m.messagestatus().status();
        }
        return conversations::STATUS_UNKNOWN;
    }

    const std::vector<QueuedMessage> three = {
        {QStringLiteral("a"), QStringLiteral("one"), QStringLiteral("tmp_000000000001"), 1001},
        {QStringLiteral("b"), QStringLiteral("two"), QStringLiteral("tmp_000000000002"), 1002},
        {QStringLiteral("a"), QStringLiteral("three"), QStringLiteral("tmp_000000000003"), 1003},
    };
    std::shared_ptr<FakeClient> client;
};

TEST_F(SendQueueTest, AnEmptyQueueSendsNothing)
{
    startWithQueue({});
    drive(model().retryPendingMessages());
    EXPECT_EQ(client->count(ClientOp::sendMessage), 0);
    EXPECT_EQ(client->count(ClientOp::getConversation), 0);
}

TEST_F(SendQueueTest, QueuedTextsGoOutInOrderWithTheirIdentifiersAndLeaveTheQueue)
{
    startWithQueue(three);
    drive(model().retryPendingMessages());
    EXPECT_EQ(sentTmpIDs(),
              (QStringList{QStringLiteral("tmp_000000000001"), QStringLiteral("tmp_000000000002"),
                           QStringLiteral("tmp_000000000003")}));
    const auto &first = client->sentRequests.front();
    EXPECT_EQ(first.conversationid(), "a");
    EXPECT_EQ(first.messagepayload().tmpid2(), "tmp_000000000001");
    EXPECT_EQ(first.messagepayload().messageinfo(0).messagecontent().content(), "one");
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    EXPECT_TRUE(fileQueue().empty());
    EXPECT_EQ(test::contentsOf(queuePath()), QByteArray("[]"));
    EXPECT_EQ(statusOf("tmp_000000000001"), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(statusOf("tmp_000000000003"), conversations::OUTGOING_COMPLETE);
}

TEST_F(SendQueueTest, StillOfflineEndsThePassAndKeepsEverything)
{
    startWithQueue(three);
    client->fail(ClientOp::sendMessage, offline());
    const QByteArray before = test::contentsOf(queuePath());
    drive(model().retryPendingMessages());
    EXPECT_EQ(sentTmpIDs().size(), 1);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Retry still offline, keeping in queue")), 1);
    EXPECT_EQ(model().pendingMessageQueue(), three);
    // (The text was marked as on its way, and unmarked once it was not.)
    drive(model().pendingMessagesFile().waitForWrites());
    EXPECT_EQ(test::contentsOf(queuePath()), before);
    EXPECT_EQ(statusOf("tmp_000000000001"), conversations::OUTGOING_AWAITING_RETRY);
}

// The mark as on its way cannot be written (a full disk, a read-only home): a text posted anyway
// would be sent again by the next start after a crash. It is kept back, with the texts behind
// it, and goes out in a pass whose mark reaches the disk.
TEST_F(SendQueueTest, ATextWhoseMarkCannotBeWrittenWaitsForAPassWhoseMarkIs)
{
    startWithQueue(three);
    // A folder where the file should be: every write fails, for root too.
    ASSERT_TRUE(QFile::remove(queuePath()));
    ASSERT_TRUE(QDir().mkpath(queuePath()));
    drive(model().retryPendingMessages());
    EXPECT_TRUE(sentTmpIDs().isEmpty());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Queued text kept back: its mark as on its "
                                                   "way could not be saved")),
              1);
    EXPECT_EQ(model().pendingMessageQueue(), three);

    ASSERT_TRUE(QDir().rmdir(queuePath()));
    drive(model().retryPendingMessages());
    EXPECT_EQ(sentTmpIDs().size(), 3);
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    EXPECT_TRUE(fileQueue().empty());
}

TEST_F(SendQueueTest, ARefusalKeepsTheEntryAndAnotherFailureDropsIt)
{
    std::vector<QueuedMessage> queue = three;
    queue[1].conversationID = QStringLiteral("gone"); // not in the list: fetched first
    startWithQueue(queue);
    // "one": status 2, kept for the next pass. "two": its conversation cannot be fetched for a
    // reason that waiting does not mend: dropped. "three": refused by the service: dropped.
    client->answer(ClientOp::sendMessage, withStatus(2));
    client->fail(ClientOp::getConversation, GMHTTPError::httpError(500, std::nullopt));
    client->fail(ClientOp::sendMessage, GMHTTPError::httpError(500, std::nullopt));
    drive(model().retryPendingMessages());

    EXPECT_EQ(sentTmpIDs(), (QStringList{QStringLiteral("tmp_000000000001"),
                                         QStringLiteral("tmp_000000000003")}));
    EXPECT_EQ(model().pendingMessageQueue(), std::vector<QueuedMessage>{queue[0]});
    EXPECT_EQ(fileQueue(), std::vector<QueuedMessage>{queue[0]});
    EXPECT_EQ(statusOf("tmp_000000000001"), conversations::OUTGOING_AWAITING_RETRY);
    EXPECT_EQ(statusOf("tmp_000000000003"), conversations::OUTGOING_FAILED_GENERIC);
    for (const auto &m : model().messages()) {
        if (m.tmpid() == "tmp_000000000003") {
            EXPECT_EQ(m.messagestatus().errmsg(), "HTTP error: 500");
        }
    }
    EXPECT_TRUE(
        log.contains(LogCategory::network, LogLevel::error,
                     QStringLiteral("Retry failed permanently conv=gone: HTTP error: 500")));
    EXPECT_TRUE(log.contains(LogCategory::network, LogLevel::error,
                             QStringLiteral("Retry failed permanently conv=a: HTTP error: 500")));
    EXPECT_FALSE(model().hasErrorMessage());

    // The next pass sends the refused text again.
    drive(model().retryPendingMessages());
    EXPECT_EQ(sentTmpIDs().last(), QStringLiteral("tmp_000000000001"));
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    EXPECT_EQ(statusOf("tmp_000000000001"), conversations::OUTGOING_COMPLETE);
}

TEST_F(SendQueueTest, OverlappingPassesSendEachTextOnce)
{
    startWithQueue({three[0], three[1]});
    // The phone is slow to answer the first text: a second reconnect succeeds meanwhile.
    client->delay(ClientOp::sendMessage, 5s);
    auto first = test::startShared(model().retryPendingMessages());
    ASSERT_TRUE(test::runUntil([&] { return client->inFlight() == 1; }));
    ASSERT_TRUE(model().isRetryingPendingMessages());
    auto second = test::startShared(model().retryPendingMessages());
    test::settleEvents(5);
    EXPECT_TRUE(second->done) << "a second pass does not run beside the first";

    // A quick reply that finds no network meanwhile joins the queue.
    client->fail(ClientOp::sendMessage, offline());
    drive(model().sendMessage(QStringLiteral("later"), QStringLiteral("a")));
    ASSERT_EQ(model().pendingMessageQueue().size(), 3u);
    const QString later = model().pendingMessageQueue().back().tmpID;

    while (!first->done)
        advance(100ms);
    // "one" and "two" once each; "later" in the round the second call asked for (after its own
    // failed attempt).
    EXPECT_EQ(sentTmpIDs(), (QStringList{QStringLiteral("tmp_000000000001"), later,
                                         QStringLiteral("tmp_000000000002"), later}));
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    EXPECT_FALSE(model().isRetryingPendingMessages());
}

TEST_F(SendQueueTest, TextsClearedByLogoutDoNotGoOutAndTheirFileStaysGone)
{
    startWithQueue(three);
    client->delay(ClientOp::sendMessage, 5s);
    auto pass = test::startShared(model().retryPendingMessages());
    ASSERT_TRUE(test::runUntil([&] { return client->inFlight() == 1; }));
    // A write of the queue is still on its way when the queue is cleared.
    model().savePendingMessages();
    drive(model().clearPendingMessages());
    drive(model().pendingMessagesFile().waitForWrites());
    EXPECT_FALSE(QFileInfo::exists(queuePath()));

    while (!pass->done)
        advance(100ms);
    // The text in flight was already on its way; nothing after it is sent.
    EXPECT_EQ(sentTmpIDs(), QStringList{QStringLiteral("tmp_000000000001")});
    drive(model().pendingMessagesFile().waitForWrites());
    EXPECT_FALSE(QFileInfo::exists(queuePath()));
}

// A logout while a pass's post is on its way: the queue and its file are gone, and the post's end,
// which comes after, neither puts the text back nor writes the file again; the end of the
// process does not keep it either. The next session never sends it.
TEST_F(SendQueueTest, ATextOnItsWayAtALogoutStaysOutOfTheQueue)
{
    startWithQueue({three[0]});
    client->delay(ClientOp::sendMessage, 1h);
    auto pass = test::startShared(model().retryPendingMessages());
    ASSERT_TRUE(test::runUntil([&] { return client->inFlight() == 1; }));
    drive(model().logout(), 5s);
    ASSERT_TRUE(advanceUntil([&] { return pass->done; }, 5s, 100ms));
    drive(model().pendingMessagesFile().waitForWrites());
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    EXPECT_FALSE(QFileInfo::exists(queuePath()));
    model().flushBeforeExit();
    EXPECT_FALSE(QFileInfo::exists(queuePath()));
}

// The phone answers the question about a text that waits for its word, but the answer shows
// nothing (an error, or more newer messages than are read): that text waits on, and holds back
// its own conversation alone; the texts of other conversations go.
class InconclusiveAnswerTest : public SendQueueTest
{
protected:
    void othersGoWhenTheAnswerIs(const test::ClientReply &listing)
    {
        startWithQueue({three[0], three[1], three[2]});
        client->delay(ClientOp::sendMessage, 1h);
        ASSERT_NO_FATAL_FAILURE(runAPassThatEndsAtTheBound());
        ASSERT_TRUE(model().pendingMessageQueue().front().answerLost);
        client->setDefault(ClientOp::listMessagesPage, listing);
        for (int pass = 0; pass < 3; ++pass)
            drive(model().retryPendingMessages());
        EXPECT_EQ(sentTmpIDs(), (QStringList{three[0].tmpID, three[1].tmpID}))
            << "the other conversation's text went; the first, and the one behind it, wait";
        ASSERT_EQ(model().pendingMessageQueue().size(), 2u);
        EXPECT_TRUE(model().pendingMessageQueue().front().answerLost);
        EXPECT_FALSE(model().hasErrorMessage());
    }
};

TEST_F(InconclusiveAnswerTest, AnErrorOfThePhone)
{
    othersGoWhenTheAnswerIs(FakeClient::failure(GMHTTPError::httpError(500, std::nullopt)));
}

TEST_F(InconclusiveAnswerTest, MoreNewerMessagesThanAreRead)
{
    std::pair<QList<conversations::Message>, std::optional<client::Cursor>> busy;
    for (int i = 0; i < 50; ++i)
        busy.first.append(test::messageRecord("a", "n" + std::to_string(i),
                                              std::int64_t(9'000'000'000'000'000) + i, "newer"));
    busy.second = test::cursorRecord("more");
    othersGoWhenTheAnswerIs(FakeClient::reply(busy));
}

TEST_F(SendQueueTest, ASuccessfulReconnectRunsThePass)
{
    startWithQueue({three[0]});
    model().scheduleReconnect(QStringLiteral("Reconnecting..."), true, 1.0);
    for (int i = 0; i < 100 && !model().pendingMessageQueue().empty(); ++i)
        advance(500ms);
    EXPECT_EQ(client->count(ClientOp::reconnect), 1);
    EXPECT_EQ(sentTmpIDs(), QStringList{QStringLiteral("tmp_000000000001")});
    EXPECT_TRUE(model().pendingMessageQueue().empty());
}

// A connection that stays up brings no reconnect: while texts wait, a pass comes at an interval,
// but only while the session is connected and no reconnect is under way (whose success runs one).
TEST_F(SendQueueTest, WhileTextsWaitOnAConnectedSessionAPassComesAtAnInterval)
{
    startWithQueue({three[0], three[1]});
    const auto interval = PMAppModel::pendingMessagesWatchInterval;

    // The long poll is down, no reconnect yet: no pass.
    client->connected = false;
    advance(3 * interval);
    EXPECT_TRUE(sentTmpIDs().isEmpty());
    // A reconnect slow to fail: no pass beside it. Its next attempt succeeds and runs its own.
    client->connected = true;
    client->fail(ClientOp::reconnect, offline(), 3 * interval);
    model().scheduleReconnect(QStringLiteral("Reconnecting..."), true, 1.0);
    advance(3 * interval);
    EXPECT_TRUE(sentTmpIDs().isEmpty());
    for (int i = 0; i < 100 && !model().pendingMessageQueue().empty(); ++i)
        advance(500ms);
    EXPECT_EQ(client->count(ClientOp::reconnect), 2);
    EXPECT_EQ(sentTmpIDs(), (QStringList{three[0].tmpID, three[1].tmpID}));

    // A text queued on the connected session, with nothing else to bring a pass: one comes
    // within the interval, and no other after it.
    client->fail(ClientOp::sendMessage, offline());
    drive(model().sendText(QStringLiteral("later")));
    ASSERT_EQ(model().pendingMessageQueue().size(), 1u);
    const QString later = model().pendingMessageQueue().front().tmpID;
    advance(interval);
    // (The pass posts it once the file marks it as on its way.)
    ASSERT_TRUE(test::runUntil([&] { return model().pendingMessageQueue().empty(); }));
    EXPECT_EQ(sentTmpIDs().last(), later);
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    EXPECT_TRUE(fileQueue().empty());
    EXPECT_EQ(statusOf(later.toStdString()), conversations::OUTGOING_COMPLETE);
    advance(5 * interval);
    EXPECT_EQ(sentTmpIDs().count(later), 2) << "its own failed send and the pass";
    EXPECT_EQ(client->count(ClientOp::reconnect), 2);
}

// A text that gets through shows that the network is there: the waiting ones follow at once.
TEST_F(SendQueueTest, ASendThatGetsThroughSendsTheWaitingTextsAtOnce)
{
    startWithQueue({three[1]});
    drive(model().sendText(QStringLiteral("now"), QStringLiteral("a")));
    ASSERT_TRUE(test::runUntil([&] { return model().pendingMessageQueue().empty(); }));
    ASSERT_EQ(sentTmpIDs().size(), 2);
    EXPECT_EQ(sentTmpIDs().mid(1), QStringList{three[1].tmpID});
    EXPECT_EQ(statusOf(sentTmpIDs().first().toStdString()), conversations::OUTGOING_COMPLETE);
}

// A text sent into a conversation whose texts wait goes behind them, at once: the phone gets each
// conversation's texts in the order they were sent.
TEST_F(SendQueueTest, ATextSentWhileTextsOfItsConversationWaitGoesBehindThem)
{
    startWithQueue({three[0], three[1]});
    drive(model().sendText(QStringLiteral("now"), QStringLiteral("a")));
    ASSERT_TRUE(test::runUntil([&] { return model().pendingMessageQueue().empty(); }));
    ASSERT_EQ(sentTmpIDs().size(), 3);
    EXPECT_EQ(sentTmpIDs().mid(0, 2), (QStringList{three[0].tmpID, three[1].tmpID}));
    EXPECT_EQ(statusOf(three[0].tmpID.toStdString()), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(statusOf(sentTmpIDs().last().toStdString()), conversations::OUTGOING_COMPLETE);
}

// The interval, a send that gets through and a reconnect each ask for a pass while one is on its
// way: each text still goes out once.
TEST_F(SendQueueTest, PassesAskedForFromEverySideSendEachTextOnce)
{
    startWithQueue({three[0], three[1]});
    client->delay(ClientOp::sendMessage, 45s);
    advance(PMAppModel::pendingMessagesWatchInterval);
    ASSERT_TRUE(model().isRetryingPendingMessages());
    ASSERT_TRUE(test::runUntil([&] { return client->inFlight() == 1; }));

    auto now = test::startShared(model().sendText(QStringLiteral("now")));
    model().scheduleReconnect(QStringLiteral("Reconnecting..."), true, 1.0);
    for (int i = 0; i < 600 && (model().isRetryingPendingMessages() || !now->done); ++i)
        advance(100ms);
    advance(2 * PMAppModel::pendingMessagesWatchInterval);
    EXPECT_EQ(client->count(ClientOp::reconnect), 1);
    const QStringList sent = sentTmpIDs();
    EXPECT_EQ(sent.size(), 3);
    EXPECT_EQ(sent.count(three[0].tmpID), 1);
    EXPECT_EQ(sent.count(three[1].tmpID), 1);
    EXPECT_TRUE(model().pendingMessageQueue().empty());
}

// A text the phone refused waits for a reconnect: the interval's pass leaves it, and a
// reconnect that succeeds while that pass runs gets a round of its own that sends it.
TEST_F(SendQueueTest, ARefusedTextGoesOutWithTheReconnectsRoundEvenBehindAnotherPass)
{
    startWithQueue({three[0], three[1]});
    client->answer(ClientOp::sendMessage, withStatus(2));
    client->fail(ClientOp::sendMessage, offline());
    drive(model().retryPendingMessages(PMAppModel::RetryScope::waitingForNetwork));
    ASSERT_EQ(sentTmpIDs(), (QStringList{three[0].tmpID, three[1].tmpID}));
    ASSERT_EQ(model().pendingMessageQueue().size(), 2u);

    client->delay(ClientOp::sendMessage, 5s);
    advance(PMAppModel::pendingMessagesWatchInterval);
    ASSERT_TRUE(model().isRetryingPendingMessages());
    EXPECT_EQ(sentTmpIDs().last(), three[1].tmpID) << "the refused text is left";
    model().scheduleReconnect(QStringLiteral("Reconnecting..."), true, 1.0);
    for (int i = 0; i < 100 && !model().pendingMessageQueue().empty(); ++i)
        advance(500ms);
    EXPECT_EQ(client->count(ClientOp::reconnect), 1);
    EXPECT_EQ(sentTmpIDs(),
              (QStringList{three[0].tmpID, three[1].tmpID, three[1].tmpID, three[0].tmpID}));
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    EXPECT_EQ(statusOf(three[0].tmpID.toStdString()), conversations::OUTGOING_COMPLETE);
}

// The session ends or expires while a queued text is on its way. That is no answer about the
// text: it stays queued, in memory and in the file, for the next session's first pass, and the
// pass ends so that a later one can run. Only the phone's (or the service's) word on the text
// itself drops it.
class SessionEndDuringPassTest : public SendQueueTest
{
protected:
    void keepsTheText(const std::function<void()> &end, PMAppModel::Screen shown)
    {
        ASSERT_TRUE(test::runUntil([&] { return pass && client->inFlight() == 1; }));
        end();
        for (int i = 0; i < 50 && !pass->done; ++i)
            advance(100ms);
        ASSERT_TRUE(pass->done);
        EXPECT_FALSE(model().isRetryingPendingMessages());
        // (A text that may have gone is stamped with its post: the phone is asked back to then.)
        std::vector<QueuedMessage> expected = queue;
        if (queue[0].answerLost && !model().pendingMessageQueue().empty()) {
            expected[0].postedAt = model().pendingMessageQueue().front().postedAt;
            EXPECT_GT(expected[0].postedAt, 0);
        }
        EXPECT_EQ(model().pendingMessageQueue(), expected);
        EXPECT_EQ(fileQueue(), expected);
        EXPECT_EQ(log.countStartingWith(QStringLiteral("Retry failed permanently")), 0);
        EXPECT_EQ(model().screen(), shown);
    }
    // Two texts, the first in a conversation the list lacks (looked up first).
    void startPass(const std::function<void()> &script)
    {
        queue = {three[0], three[1]};
        queue[0].conversationID = QStringLiteral("gone");
        startWithQueue(queue);
        script();
        pass = test::startShared(model().retryPendingMessages());
    }

    std::vector<QueuedMessage> queue;
    std::shared_ptr<test::Outcome<void>> pass;
};

TEST_F(SessionEndDuringPassTest, InvalidatedWhileTheConversationIsLookedUp)
{
    startPass([&] { client->answer(ClientOp::getConversation, sendable("gone", 100), 10s); });
    keepsTheText([&] { drive(model().invalidateSession(QStringLiteral("Session expired.")), 1s); },
                 PMAppModel::Screen::NeedsPairing);
}

TEST_F(SessionEndDuringPassTest, ReplacedByANewPairingWhileTheTextIsOnItsWay)
{
    startPass([&] {
        client->answer(ClientOp::getConversation, sendable("gone", 100));
        client->delay(ClientOp::sendMessage, 1h);
    });
    // Posted, it may have gone: the next session looks for the phone's copy of it before it
    // posts it again.
    queue[0].answerLost = true;
    keepsTheText([&] { drive(model().startPairing(), 1s); }, PMAppModel::Screen::Pairing);
}

TEST_F(SessionEndDuringPassTest, ExpiredAsTheSendsAnswerSays)
{
    startPass([&] {
        client->answer(ClientOp::getConversation, sendable("gone", 100));
        client->fail(ClientOp::sendMessage, GMHTTPError::httpError(401, std::nullopt), 1s);
    });
    keepsTheText([] {}, PMAppModel::Screen::NeedsPairing);
    EXPECT_EQ(model().errorMessage(),
              QStringLiteral("Session expired while sending. Pair your phone again."));
}

// A text the phone leaves unanswered waits for the phone's word, as a typed one does: still in
// the queue, marked so, shown as waiting, with no error (it may have been sent). The texts after
// it wait for the next pass, which asks the phone for it first: its list lacks it, so it goes
// once more, and the rest follow in order.
TEST_F(SendQueueTest, AnUnansweredTextWaitsForThePhonesWordAndTheRestForTheNextPass)
{
    startWithQueue(three);
    client->delay(ClientOp::sendMessage, 1h);
    ASSERT_NO_FATAL_FAILURE(runAPassThatEndsAtTheBound());
    EXPECT_EQ(sentTmpIDs(), QStringList{QStringLiteral("tmp_000000000001")});
    std::vector<QueuedMessage> waiting = three;
    waiting[0].answerLost = true;
    // (Stamped with its post: the phone is asked back to then.)
    waiting[0].postedAt = model().pendingMessageQueue().front().postedAt;
    EXPECT_GT(waiting[0].postedAt, 0);
    EXPECT_EQ(model().pendingMessageQueue(), waiting);
    EXPECT_EQ(fileQueue(), waiting);
    EXPECT_EQ(statusOf("tmp_000000000001"), conversations::OUTGOING_AWAITING_RETRY);
    EXPECT_FALSE(model().hasErrorMessage());

    drive(model().retryPendingMessages());
    ASSERT_GE(client->count(ClientOp::listMessagesPage), 1);
    EXPECT_EQ(client->calls(ClientOp::listMessagesPage).last().args.value(0), QStringLiteral("a"));
    EXPECT_EQ(
        sentTmpIDs(),
        (QStringList{QStringLiteral("tmp_000000000001"), QStringLiteral("tmp_000000000001"),
                     QStringLiteral("tmp_000000000002"), QStringLiteral("tmp_000000000003")}));
    EXPECT_TRUE(model().pendingMessageQueue().empty());
}

// The phone's echo of the text comes, but never the answer to its send: the phone did send it,
// and its copy says so, on screen and in the cache, after the bound too; the text is not told as
// failed, and leaves the queue.
TEST_F(SendQueueTest, AnUnansweredTextThePhoneEchoedKeepsThePhonesCopy)
{
    startWithQueue({three[0]});
    client->delay(ClientOp::sendMessage, 1h);
    advance(PMAppModel::pendingMessagesWatchInterval / 2);
    auto pass = test::startShared(model().retryPendingMessages());
    ASSERT_TRUE(test::runUntil([&] { return client->inFlight() == 1; }));
    auto echo = test::messageRecord("a", "m1", 1001, "one", "tmp_000000000001");
    echo.mutable_senderparticipant()->set_isme(true);
    echo.mutable_messagestatus()->set_status(conversations::OUTGOING_DELIVERED);
    client->raise(GMEvent::message(echo, false));
    ASSERT_TRUE(test::runUntil(
        [&] { return statusOf("tmp_000000000001") == conversations::OUTGOING_DELIVERED; }));
    advance(PMAppModel::sendAnswerBound + 1s);
    ASSERT_TRUE(test::runUntil([&] { return pass->done; }));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Retry failed permanently")), 0);
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    EXPECT_TRUE(fileQueue().empty());
    EXPECT_EQ(statusOf("tmp_000000000001"), conversations::OUTGOING_DELIVERED);
    drive(model().cache()->flush());
    const auto cached = drive(model().cache()->loadMessages(QStringLiteral("a")));
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->messages.size(), 1u);
    EXPECT_EQ(cached->messages.front().messageid(), "m1");
    EXPECT_EQ(cached->messages.front().messagestatus().status(), conversations::OUTGOING_DELIVERED);
}

// The same for a text whose conversation the phone never looks up: the pass ends at the bound
// rather than waiting for as long as the program runs, so that the next pass runs.
TEST_F(SendQueueTest, ALookUpThePhoneNeverAnswersEndsThePassAtTheBound)
{
    std::vector<QueuedMessage> queue = {three[0], three[1]};
    queue[0].conversationID = QStringLiteral("gone");
    startWithQueue(queue);
    client->answer(ClientOp::getConversation, sendable("gone", 100), 1h);
    ASSERT_NO_FATAL_FAILURE(runAPassThatEndsAtTheBound());
    EXPECT_EQ(client->cancelledCount(), 1);
    EXPECT_TRUE(sentTmpIDs().isEmpty());
    EXPECT_EQ(model().pendingMessageQueue(), std::vector<QueuedMessage>{queue[1]});
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Retry failed permanently conv=gone: Your "
                                                   "phone did not answer")),
              1);

    drive(model().retryPendingMessages());
    EXPECT_EQ(sentTmpIDs(), QStringList{queue[1].tmpID});
    EXPECT_TRUE(model().pendingMessageQueue().empty());
}

} // namespace
} // namespace palomet
