// Sends that the phone never answers: a text stops waiting for the answer at the bound and waits
// for the phone's word instead, posted nowhere until the phone lists its conversation without it;
// a send whose session ends (logout, invalidation, a new pairing) stops waiting at once.
#include "ConversationFixtures.h"
#include "ModelTestSupport.h"

#include "OutgoingMessageBuilder.h"
#include "PMAppError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;

const QString notLookedUp =
    QStringLiteral("Your phone did not answer, so the message was not sent.");

conversations::Conversation sendable(const char *id, std::int64_t timestamp)
{
    auto c = test::conversationRecord(id, timestamp, std::string("Chat ") + id);
    c.set_defaultoutgoingid("me");
    *c.add_participants() = test::participantRecord("Me", "+15550000", true);
    c.mutable_participants(0)->mutable_id()->set_participantid("me");
    return c;
}

class SendBoundTest : public test::ReadyModelTest
{
protected:
    void SetUp() override
    {
        // "c" names no outgoing participant: a send there asks the phone for it first.
        client = startReady(
            {sendable("a", 300), sendable("b", 200), test::conversationRecord("c", 100, "Chat c")},
            {{QStringLiteral("a"),
              test::messagePage({test::messageFrom("a", "m1", 1000, false, "hi")})},
             {QStringLiteral("b"), test::messagePage({})},
             {QStringLiteral("c"), test::messagePage({})}},
            QStringLiteral("a"));
        log.clear();
    }
    // The user's messages of the open conversation with `text`.
    std::vector<conversations::Message> mine(const std::string &text)
    {
        std::vector<conversations::Message> out;
        for (const auto &m : model().messages()) {
            if (!m.tmpid().empty() && m.messageinfo_size() > 0 &&
                m.messageinfo(0).messagecontent().content() == text)
                out.push_back(m);
        }
        return out;
    }
    // Waits (in virtual time) for `task`, at most `limit`.
    bool finishes(const std::shared_ptr<test::Outcome<void>> &task, Clock::Duration limit)
    {
        const Clock::TimePoint end = clock->now() + limit;
        while (!task->done && clock->now() < end)
            advance(100ms);
        test::settleEvents(5);
        return task->done;
    }

    std::shared_ptr<test::FakeClient> client;
};

// The phone says nothing of a text within the bound: it may have sent it, so the text waits for
// the phone's word, neither called failed nor offered for sending again, and is posted nowhere
// while the phone answers nothing. Once the phone lists the conversation without it, it goes
// once more.
TEST_F(SendBoundTest, AnUnansweredTextWaitsForThePhonesWordAfterTheBound)
{
    client->delay(ClientOp::sendMessage, 1h);
    // The phone is away: its list does not come either.
    client->setDefault(ClientOp::listMessagesPage, test::FakeClient::failure(CancelledError(), 1h));
    const Clock::TimePoint start = clock->now();
    auto send = test::startShared(model().sendText(QStringLiteral("are you there?")));
    ASSERT_FALSE(finishes(send, PMAppModel::sendAnswerBound - 200ms));
    ASSERT_EQ(mine("are you there?").size(), 1u);
    EXPECT_EQ(mine("are you there?")[0].messagestatus().status(), conversations::OUTGOING_SENDING);
    ASSERT_TRUE(finishes(send, 1s));
    EXPECT_LE(clock->now() - start, PMAppModel::sendAnswerBound + 200ms);

    const conversations::Message waiting = mine("are you there?").at(0);
    EXPECT_EQ(waiting.messagestatus().status(), conversations::OUTGOING_AWAITING_RETRY);
    EXPECT_FALSE(OutgoingMessageBuilder::canSendAgain(waiting));
    EXPECT_FALSE(model().hasErrorMessage()) << model().errorMessageText().toStdString();
    EXPECT_EQ(client->cancelledCount(), 1) << "the wait for the answer was given up";
    ASSERT_EQ(model().pendingMessageQueue().size(), 1u);
    EXPECT_TRUE(model().pendingMessageQueue().front().answerLost);
    drive(model().retryPendingMessages());
    advance(5min);
    EXPECT_EQ(client->count(ClientOp::sendMessage), 1);
    EXPECT_GE(client->count(ClientOp::listMessagesPage), 1);
    EXPECT_FALSE(model().hasErrorMessage());

    // The phone is back and lists the conversation without it: it goes once more, as itself.
    client->setDefault(ClientOp::listMessagesPage,
                       test::FakeClient::reply(
                           std::pair<QList<conversations::Message>, std::optional<client::Cursor>>(
                               {test::messageFrom("a", "m1", 1000, false, "hi")}, std::nullopt)));
    ASSERT_TRUE(
        advanceUntil([&] { return model().pendingMessageQueue().empty(); },
                     PMAppModel::sendAnswerBound + PMAppModel::pendingMessagesWatchInterval));
    ASSERT_EQ(client->count(ClientOp::sendMessage), 2);
    EXPECT_EQ(client->sentRequests.back().tmpid(), waiting.tmpid());
    const auto now = mine("are you there?");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].messagestatus().status(), conversations::OUTGOING_COMPLETE);
    advance(PMAppModel::pendingMessagesWatchInterval * 3);
    EXPECT_EQ(client->count(ClientOp::sendMessage), 2);
}

// The bound is the whole send's: the look-up of a conversation the phone never answers ends at it
// too (the text was not sent: it stays on screen, offered for sending again), and a slow look-up
// leaves the answer only what remains of it (the text then waits for the phone's word).
TEST_F(SendBoundTest, TheBoundCoversTheLookUpAndTheAnswerTogether)
{
    drive(model().selectConversation(QStringLiteral("c")));
    drive(model().loadMessages(true, false));
    const struct
    {
        const char *text;
        Clock::Duration lookup;
        std::optional<Clock::Duration> answer;
        // Told as not sent with this text; none: it waits for the phone's word.
        std::optional<QString> error;
        int sends;
    } cases[] = {
        {"the look-up is never answered", 1h, std::nullopt, notLookedUp, 0},
        {"the answer comes after a slow look-up", 40s, 1h, std::nullopt, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The phone's inbox names no participant for "c" again.
        drive(model().refreshConversations());
        client->answer(ClientOp::getConversation, sendable("c", 100), c.lookup);
        if (c.answer)
            client->delay(ClientOp::sendMessage, *c.answer);
        const int sends = client->count(ClientOp::sendMessage);
        const int cancelled = client->cancelledCount();
        const Clock::TimePoint start = clock->now();
        auto send = test::startShared(model().sendText(QString::fromUtf8(c.text)));
        ASSERT_FALSE(finishes(send, PMAppModel::sendAnswerBound - 200ms));
        ASSERT_EQ(mine(c.text).size(), 1u);
        EXPECT_EQ(mine(c.text)[0].messagestatus().status(), conversations::OUTGOING_SENDING);
        ASSERT_TRUE(finishes(send, 1s));
        EXPECT_LE(clock->now() - start, PMAppModel::sendAnswerBound + 200ms);

        ASSERT_EQ(mine(c.text).size(), 1u);
        const conversations::Message ended = mine(c.text)[0];
        EXPECT_EQ(client->count(ClientOp::sendMessage) - sends, c.sends);
        EXPECT_EQ(client->cancelledCount() - cancelled, 1) << "the wait was given up";
        if (c.error) {
            EXPECT_EQ(ended.messagestatus().status(), conversations::OUTGOING_FAILED_GENERIC);
            EXPECT_EQ(QString::fromStdString(ended.messagestatus().errmsg()), *c.error);
            EXPECT_TRUE(OutgoingMessageBuilder::canSendAgain(ended));
            EXPECT_TRUE(model().pendingMessageQueue().empty());
        } else {
            EXPECT_EQ(ended.messagestatus().status(), conversations::OUTGOING_AWAITING_RETRY);
            EXPECT_FALSE(OutgoingMessageBuilder::canSendAgain(ended));
            EXPECT_EQ(model().pendingMessageQueue().size(), 1u);
        }
    }
}

// The typing notice is withdrawn before a text or file leaves, under the send's bound too: on a
// connection that takes requests in and never answers them, the send ends at the bound, saying
// that the message was not sent (it never left), and the text can be sent again.
TEST_F(SendBoundTest, AnUnansweredTypingNoticeEndsTheSendAtTheBoundAsNotSent)
{
    test::ClientReply silent;
    silent.delay = 1h;
    client->setDefault(ClientOp::setTyping, silent);
    QTemporaryDir files;
    const QString photo = files.filePath(QStringLiteral("photo.png"));
    QFile out(photo);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("png bytes");
    out.close();
    const struct
    {
        const char *what;
        std::function<QCoro::Task<void>()> send;
        QString errorPrefix;
    } cases[] = {
        {"a text", [this] { return model().sendText(QStringLiteral("on my way")); },
         QStringLiteral("Failed to send message: ")},
        {"a file", [this, photo] { return model().sendFile(QUrl::fromLocalFile(photo)); },
         QStringLiteral("Failed to send media: ")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        model().clearErrorMessage();
        auto typing = test::startShared(model().updateOutgoingTyping(QStringLiteral("on my")));
        ASSERT_TRUE(test::runUntil([&] { return model().isOutgoingTypingActive(); }));
        const Clock::TimePoint start = clock->now();
        auto send = test::startShared(c.send());
        // (A file is read on a thread first: the clock stands still until the send withdraws
        // the notice.)
        ASSERT_TRUE(test::runUntil([&] { return !model().isOutgoingTypingActive(); }));
        ASSERT_FALSE(finishes(send, PMAppModel::sendAnswerBound - 200ms));
        ASSERT_TRUE(finishes(send, 1s));
        EXPECT_LE(clock->now() - start, PMAppModel::sendAnswerBound + 200ms);
        EXPECT_EQ(model().errorMessage(), c.errorPrefix + notLookedUp);
        EXPECT_EQ(client->count(ClientOp::sendMessage), 0);
        EXPECT_EQ(client->count(ClientOp::uploadMedia), 0);
    }
    const auto failed = mine("on my way");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].messagestatus().status(), conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_EQ(QString::fromStdString(failed[0].messagestatus().errmsg()), notLookedUp);
    EXPECT_TRUE(OutgoingMessageBuilder::canSendAgain(failed[0]));
    EXPECT_TRUE(model().pendingMessageQueue().empty());

    // The connection answers again: the user's Send Again sends the text.
    client->setDefault(ClientOp::setTyping, test::ClientReply{});
    drive(model().sendAgain(QString::fromStdString(failed[0].messageid())));
    EXPECT_EQ(client->count(ClientOp::sendMessage), 1);
    ASSERT_EQ(mine("on my way").size(), 1u);
    EXPECT_EQ(mine("on my way")[0].messagestatus().status(), conversations::OUTGOING_COMPLETE);
}

// Send Again asks the phone for the conversation again; until it has answered, the failed copy
// stays where it is (the text never vanishes from the screen) and a second press sends nothing
// more. Then the new send takes its place at the end.
TEST_F(SendBoundTest, SendAgainKeepsTheFailedCopyUntilItsLookUpIsDone)
{
    drive(model().selectConversation(QStringLiteral("c")));
    drive(model().loadMessages(true, false));
    // The phone's record names no participant either: the first send fails.
    client->answer(ClientOp::getConversation, test::conversationRecord("c", 100, "Chat c"));
    drive(model().sendText(QStringLiteral("again?")));
    ASSERT_EQ(mine("again?").size(), 1u);
    const conversations::Message failed = mine("again?")[0];
    ASSERT_TRUE(OutgoingMessageBuilder::canSendAgain(failed));
    const QString failedID = QString::fromStdString(failed.messageid());

    client->answer(ClientOp::getConversation, sendable("c", 100), 5s);
    auto again = test::startShared(model().sendAgain(failedID));
    advance(2s);
    ASSERT_FALSE(again->done);
    ASSERT_EQ(mine("again?").size(), 1u);
    EXPECT_EQ(mine("again?")[0].messageid(), failed.messageid());
    EXPECT_EQ(mine("again?")[0].messagestatus().status(), conversations::OUTGOING_FAILED_GENERIC);
    drive(model().sendAgain(failedID), 1s);
    EXPECT_EQ(client->count(ClientOp::getConversation), 2);

    ASSERT_TRUE(finishes(again, 10s));
    ASSERT_EQ(mine("again?").size(), 1u);
    const conversations::Message sent = mine("again?")[0];
    EXPECT_NE(sent.tmpid(), failed.tmpid());
    EXPECT_EQ(sent.messagestatus().status(), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(model().messages().back().tmpid(), sent.tmpid());
    EXPECT_EQ(client->count(ClientOp::sendMessage), 1);
}

TEST_F(SendBoundTest, OnlyAFailedTextOfTheUsersOwnIsSentAgain)
{
    // Sent, refused by the phone (offered), a failed copy that the phone reported (its own
    // identifier: not offered), and a message of the other side.
    client::SendMessageResponse refusal;
    refusal.set_status(client::SendMessageResponse::Status(2));
    client->answer(ClientOp::sendMessage, refusal);
    drive(model().sendText(QStringLiteral("refused")));
    drive(model().sendText(QStringLiteral("fine")));
    const auto refused = mine("refused").at(0);
    const auto fine = mine("fine").at(0);
    EXPECT_TRUE(OutgoingMessageBuilder::canSendAgain(refused));
    EXPECT_FALSE(OutgoingMessageBuilder::canSendAgain(fine));
    conversations::Message reported = refused;
    reported.set_messageid("phone-id");
    EXPECT_FALSE(OutgoingMessageBuilder::canSendAgain(reported));
    conversations::Message photo = refused;
    *photo.add_messageinfo()->mutable_mediacontent() = conversations::MediaContent();
    EXPECT_FALSE(OutgoingMessageBuilder::canSendAgain(photo));

    const int sends = client->count(ClientOp::sendMessage);
    drive(model().sendAgain(QString::fromStdString(fine.messageid())));
    drive(model().sendAgain(QStringLiteral("m1")));
    drive(model().sendAgain(QStringLiteral("tmp_999999999999")));
    EXPECT_EQ(client->count(ClientOp::sendMessage), sends);
    EXPECT_EQ(mine("fine").size(), 1u);
    drive(model().sendAgain(QString::fromStdString(refused.messageid())));
    EXPECT_EQ(client->count(ClientOp::sendMessage), sends + 1);
    ASSERT_EQ(mine("refused").size(), 1u);
    EXPECT_EQ(mine("refused")[0].messagestatus().status(), conversations::OUTGOING_COMPLETE);
}

// How a send ended reaches its conversation's cache while another conversation is open: a text
// the phone refused shows as not sent, one it said nothing of as waiting.
TEST_F(SendBoundTest, AnEndWhileAnotherConversationIsOpenReachesTheCache)
{
    // (The phone is away for the question a waiting text brings.)
    client->setDefault(ClientOp::listMessagesPage, test::FakeClient::failure(CancelledError(), 1h));
    client::SendMessageResponse refusal;
    refusal.set_status(client::SendMessageResponse::Status(2));
    const struct
    {
        const char *text;
        test::ClientReply answer;
        conversations::MessageStatusType shown;
        bool offeredAgain;
    } cases[] = {
        {"refused", test::FakeClient::reply(refusal, 30s), conversations::OUTGOING_FAILED_GENERIC,
         true},
        {"unanswered", test::FakeClient::reply(client::SendMessageResponse(), 1h),
         conversations::OUTGOING_AWAITING_RETRY, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        drive(model().selectConversation(QStringLiteral("a")));
        drive(model().loadMessages(true, false));
        client->script(ClientOp::sendMessage, c.answer);
        auto send = test::startShared(model().sendText(QString::fromUtf8(c.text)));
        test::settleEvents(5);
        drive(model().selectConversation(QStringLiteral("b")));
        drive(model().loadMessages(true, false));
        ASSERT_TRUE(finishes(send, PMAppModel::sendAnswerBound + 1s));
        drive(model().selectConversation(QStringLiteral("a")));
        drive(model().loadMessages(true, false));
        const auto back = mine(c.text);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].messagestatus().status(), c.shown);
        EXPECT_EQ(OutgoingMessageBuilder::canSendAgain(back[0]), c.offeredAgain);
    }
}

// A session that ends takes its calls with it: the answer they wait for would have come on the
// long poll that ends with it. The send ends at once and quietly, since its conversation and
// session are gone from the screen.
class SendSessionEndTest : public SendBoundTest
{
protected:
    void endsWithItsSession(const std::function<QCoro::Task<void>(PMAppModel &)> &end)
    {
        client->delay(ClientOp::sendMessage, 1h);
        auto send = test::startShared(model().sendText(QStringLiteral("hello")));
        ASSERT_TRUE(test::runUntil([&] { return client->inFlight() == 1; }));
        drive(end(model()), 5s);
        ASSERT_TRUE(finishes(send, 1s));
        EXPECT_EQ(client->cancelledCount(), 1);
        EXPECT_FALSE(model().errorMessageText().startsWith(QStringLiteral("Failed to send")));
        EXPECT_EQ(log.countStartingWith(QStringLiteral("Failed to send message")), 0);
        EXPECT_TRUE(model().pendingMessageQueue().empty());
    }
};

TEST_F(SendSessionEndTest, Logout)
{
    endsWithItsSession([](PMAppModel &m) { return m.logout(); });
}

TEST_F(SendSessionEndTest, Invalidation)
{
    endsWithItsSession(
        [](PMAppModel &m) { return m.invalidateSession(QStringLiteral("Session expired.")); });
}

TEST_F(SendSessionEndTest, ANewPairing)
{
    endsWithItsSession([](PMAppModel &m) { return m.startPairing(); });
}

} // namespace
} // namespace palomet
