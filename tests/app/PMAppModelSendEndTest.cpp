// What becomes of a message when its send ends without the phone's answer, for every kind of
// send: the phone's copy of the message (its echo) decides whenever it has come, before the end or
// after it; without it a text waits for the phone's word, posted nowhere, and goes again only
// once the phone lists its conversation without it.
#include "ConversationFixtures.h"
#include "FakeNotificationCenter.h"

#include "PMAppError.h"
#include "PrivateFiles.h"
#include "QueuedMessage.h"

#include "transport/GMTransportError.h"

#include "../platform/PlatformTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace palomet {
namespace {
// (Its own namespace: the test build compiles several files as one.)
namespace sendend {

using namespace std::chrono_literals;
using test::ClientOp;

conversations::Conversation sendable(const std::string &id, std::int64_t timestamp)
{
    auto c = test::conversationRecord(id, timestamp, "Chat " + id);
    c.set_defaultoutgoingid("me");
    *c.add_participants() = test::participantRecord("Me", "+15550000", true);
    c.mutable_participants(0)->mutable_id()->set_participantid("me");
    return c;
}

GMTransportError lostAnswer()
{
    return GMTransportError::fromReply(QNetworkReply::RemoteHostClosedError);
}

GMTransportError noNetwork()
{
    return GMTransportError::fromReply(QNetworkReply::HostNotFoundError);
}

enum class Kind { typedText, quickReply, queuedText, photo };
// How the send ends: its post loses the connection, or nothing answers until the bound.
enum class End { answerLost, bound };

struct Case
{
    const char *name;
    Kind kind;
    // "a" is open, "b" cached and not open, "c" neither cached nor ever opened.
    const char *conversation;
    End end;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

std::string caseName(const testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

class SendEndTest : public test::ReadyModelTest, public testing::WithParamInterface<Case>
{
protected:
    void SetUp() override
    {
        adjustEnvironment = [this](PMAppEnvironment &env) { env.notificationCenter = center; };
        client = startReady({sendable("a", 300), sendable("b", 200), sendable("c", 100)},
                            {{QStringLiteral("a"), test::messagePage({})},
                             {QStringLiteral("b"), test::messagePage({})}},
                            QStringLiteral("a"));
        test::ClientReply upload;
        upload.compute = [](const test::ClientCall &call) {
            conversations::MediaContent media;
            media.set_mediaid("uploaded-1");
            media.set_medianame(call.args.value(0).toStdString());
            media.set_mimetype(call.args.value(1).toStdString());
            return std::any(media);
        };
        client->setDefault(ClientOp::uploadMedia, upload);
        // The phone says nothing of a text that waits for its word: only its copy can settle it.
        client->setDefault(ClientOp::listMessagesPage,
                           test::FakeClient::failure(CancelledError(), 1h));
        log.clear();
    }

    QString conversation() const { return QString::fromUtf8(GetParam().conversation); }

    // Starts the send of the case; returns once its post is on its way to the phone, whose
    // answer comes as `post` says.
    std::shared_ptr<test::Outcome<void>> startSend(const test::ClientReply &post)
    {
        const Case &c = GetParam();
        std::shared_ptr<test::Outcome<void>> send;
        switch (c.kind) {
        case Kind::typedText:
            client->script(ClientOp::sendMessage, post);
            send = test::startShared(model().sendText(QStringLiteral("hello"), conversation()));
            break;
        case Kind::quickReply:
            client->script(ClientOp::sendMessage, post);
            send = test::startShared(model().sendMessage(QStringLiteral("hello"), conversation()));
            break;
        case Kind::queuedText:
            // Queued without a network first: nothing reached the phone then.
            client->fail(ClientOp::sendMessage, noNetwork());
            drive(model().sendText(QStringLiteral("hello"), conversation()));
            EXPECT_EQ(model().pendingMessageQueue().size(), 1u);
            client->script(ClientOp::sendMessage, post);
            send = test::startShared(model().retryPendingMessages());
            break;
        case Kind::photo: {
            client->script(ClientOp::sendMessage, post);
            const QString path = files.filePath(QStringLiteral("photo.jpg"));
            QFile out(path);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("jpeg bytes");
            out.close();
            send = test::startShared(
                model().sendFile(QUrl::fromLocalFile(path), std::nullopt, conversation()));
            break;
        }
        }
        const std::size_t posts = c.kind == Kind::queuedText ? 2 : 1;
        EXPECT_TRUE(test::runUntil(
            [&] { return client->sentRequests.size() == posts && client->inFlight() >= 1; }));
        return send;
    }
    test::ClientReply answerOfTheEnd() const
    {
        return GetParam().end == End::answerLost
                   ? test::FakeClient::failure(lostAnswer(), 2s)
                   : test::FakeClient::reply(client::SendMessageResponse(), 1h);
    }
    // Until the send's post has ended (a pass may go on with its question to the phone).
    void waitForTheEnd(const std::shared_ptr<test::Outcome<void>> &send)
    {
        const auto ended = [&] {
            if (send->done)
                return true;
            const auto queue = model().pendingMessageQueue();
            return GetParam().kind == Kind::queuedText && !queue.empty() && !queue.front().posted;
        };
        const Clock::TimePoint end = clock->now() + PMAppModel::sendAnswerBound + 5s;
        while (!ended() && clock->now() < end)
            advance(500ms);
        ASSERT_TRUE(test::runUntil(ended));
        test::settleEvents(5);
    }
    std::string tmpID() const { return client->sentRequests.back().tmpid(); }

    // The phone's copy of the message sent under `tmpID`.
    conversations::Message echo(const std::string &tmpID, const std::string &messageID = "phone-1")
    {
        auto m = test::messageRecord(GetParam().conversation, messageID, 5000, "hello", tmpID);
        m.mutable_senderparticipant()->set_isme(true);
        m.mutable_messagestatus()->set_status(conversations::OUTGOING_DELIVERED);
        return m;
    }
    void raiseEcho(const std::string &tmpID)
    {
        client->raise(GMEvent::message(echo(tmpID), false));
        test::settleEvents(5);
    }

    int notices() const
    {
        return int(std::count_if(center->added.begin(), center->added.end(), [](const auto &r) {
            return r.content.title == QStringLiteral("Reply not sent");
        }));
    }
    std::vector<QueuedMessage> fileQueue()
    {
        drive(model().pendingMessagesFile().waitForWrites());
        // (No file: nothing was ever queued.)
        if (!QFile::exists(model().pendingMessagesFilePath()))
            return {};
        return QueuedMessages::decode(test::contentsOf(model().pendingMessagesFilePath()));
    }
    // Every copy of the message sent under `tmpID` where the user can see it: the open list
    // and the conversation's cache.
    std::vector<conversations::Message> copies(const std::string &tmpID)
    {
        std::vector<conversations::Message> out;
        const QString id = conversation();
        if (id == QStringLiteral("a")) {
            for (const auto &m : model().messages()) {
                if (m.tmpid() == tmpID)
                    out.push_back(m);
            }
        }
        drive(model().cache()->flush());
        if (const auto cached = drive(model().cache()->loadMessages(id))) {
            for (const auto &m : cached->messages) {
                if (m.tmpid() == tmpID)
                    out.push_back(m);
            }
        }
        return out;
    }
    // Passes and time enough for anything that waits to be posted again.
    void giveEveryPassItsChance()
    {
        advance(PMAppModel::sendAnswerBound + PMAppModel::pendingMessagesWatchInterval + 1s);
        drive(model().retryPendingMessages());
        advance(PMAppModel::pendingMessagesWatchInterval + 1s);
    }

    QTemporaryDir files;
    std::shared_ptr<test::FakeClient> client;
    std::shared_ptr<FakeNotificationCenter> center = std::make_shared<FakeNotificationCenter>();
};

// The echo comes while the send waits, then the send ends without the answer (its connection
// lost, or the bound passed): the message went, and is neither posted again nor shown as failed
// or waiting.
TEST_P(SendEndTest, TheEchoBeforeTheEndMakesTheMessageSent)
{
    auto send = startSend(answerOfTheEnd());
    const std::string id = tmpID();
    raiseEcho(id);
    ASSERT_NO_FATAL_FAILURE(waitForTheEnd(send));

    EXPECT_TRUE(model().pendingMessageQueue().empty());
    EXPECT_TRUE(fileQueue().empty());
    EXPECT_FALSE(model().hasErrorMessage()) << model().errorMessageText().toStdString();
    EXPECT_EQ(notices(), 0);
    for (const auto &copy : copies(id)) {
        EXPECT_EQ(copy.messageid(), "phone-1");
        EXPECT_EQ(copy.messagestatus().status(), conversations::OUTGOING_DELIVERED);
    }
    if (GetParam().conversation != std::string("c")) {
        EXPECT_FALSE(copies(id).empty());
    }
    const int posts = client->count(ClientOp::sendMessage);
    giveEveryPassItsChance();
    EXPECT_EQ(client->count(ClientOp::sendMessage), posts) << "posted again";
    EXPECT_FALSE(model().hasErrorMessage());
    EXPECT_EQ(notices(), 0);
}

// The echo comes only after the send ended without it: the same, and what the end told the user
// (a failure, a notice, a text waiting to go again) is taken back.
TEST_P(SendEndTest, AnEchoAfterTheEndTakesBackWhatTheEndSaid)
{
    auto send = startSend(answerOfTheEnd());
    const std::string id = tmpID();
    ASSERT_NO_FATAL_FAILURE(waitForTheEnd(send));
    const Case &c = GetParam();
    // A text waits for the phone's word; a photo is told as not sent.
    const bool waits = c.kind != Kind::photo;
    EXPECT_EQ(model().pendingMessageQueue().size(), waits ? 1u : 0u);
    if (waits) {
        EXPECT_TRUE(model().pendingMessageQueue().front().answerLost);
        EXPECT_FALSE(model().hasErrorMessage()) << model().errorMessageText().toStdString();
        EXPECT_EQ(notices(), 0);
    } else {
        // Told: the window's alert, or a notice for a reply typed into a notification.
        EXPECT_TRUE(model().hasErrorMessage() || notices() > 0 ||
                    (c.kind == Kind::queuedText && !copies(id).empty()));
    }

    raiseEcho(id);
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    EXPECT_TRUE(fileQueue().empty());
    EXPECT_FALSE(model().hasErrorMessage()) << model().errorMessageText().toStdString();
    if (notices() > 0) {
        ASSERT_FALSE(center->removals.isEmpty());
        EXPECT_EQ(center->removals.last(),
                  QStringList{QStringLiteral("reply-not-sent:") + conversation()});
    }
    for (const auto &copy : copies(id))
        EXPECT_EQ(copy.messageid(), "phone-1");
    const int posts = client->count(ClientOp::sendMessage);
    giveEveryPassItsChance();
    EXPECT_EQ(client->count(ClientOp::sendMessage), posts) << "posted again";
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfSend, SendEndTest,
    testing::Values(Case{"TypedTextAnswerLost", Kind::typedText, "a", End::answerLost},
                    Case{"TypedTextBound", Kind::typedText, "a", End::bound},
                    Case{"TypedTextElsewhereAnswerLost", Kind::typedText, "b", End::answerLost},
                    Case{"QuickReplyOpenAnswerLost", Kind::quickReply, "a", End::answerLost},
                    Case{"QuickReplyOpenBound", Kind::quickReply, "a", End::bound},
                    Case{"QuickReplyNeverOpenedAnswerLost", Kind::quickReply, "c", End::answerLost},
                    Case{"QuickReplyNeverOpenedBound", Kind::quickReply, "c", End::bound},
                    Case{"QueuedTextAnswerLost", Kind::queuedText, "a", End::answerLost},
                    Case{"QueuedTextBound", Kind::queuedText, "b", End::bound},
                    Case{"PhotoAnswerLost", Kind::photo, "a", End::answerLost},
                    Case{"PhotoBound", Kind::photo, "a", End::bound}),
    caseName);

class LostAnswerTest : public test::ReadyModelTest
{
protected:
    void SetUp() override
    {
        client = startReady({sendable("a", 300)}, {{QStringLiteral("a"), test::messagePage({})}},
                            QStringLiteral("a"));
        log.clear();
    }
    conversations::MessageStatusType shownStatus(const std::string &tmpID)
    {
        for (const auto &m : model().messages()) {
            if (m.tmpid() == tmpID)
                return m.messagestatus().status();
        }
        return conversations::STATUS_UNKNOWN;
    }
    std::shared_ptr<test::FakeClient> client;
};

// Without its copy, a text whose post lost its answer waits for the phone's word, marked so in
// its file, and a text sent after it into the same conversation waits its turn behind it. The
// pass asks the phone: while it answers nothing, nothing is posted; once it lists the
// conversation without the text, the text goes once more, and the one behind it after it.
TEST_F(LostAnswerTest, ATextWaitsForThePhonesWordAndGoesAgainOnlyWhenThePhoneLacksIt)
{
    client->fail(ClientOp::sendMessage, lostAnswer());
    drive(model().sendText(QStringLiteral("one")));
    const std::string lost = client->sentRequests.back().tmpid();
    ASSERT_EQ(model().pendingMessageQueue().size(), 1u);
    EXPECT_TRUE(model().pendingMessageQueue().front().answerLost);
    EXPECT_EQ(shownStatus(lost), conversations::OUTGOING_AWAITING_RETRY);
    EXPECT_FALSE(model().hasErrorMessage());
    drive(model().pendingMessagesFile().waitForWrites());
    const auto file = QueuedMessages::decode(test::contentsOf(model().pendingMessagesFilePath()));
    ASSERT_EQ(file.size(), 1u);
    EXPECT_TRUE(file.front().answerLost);

    // The phone is away: it answers no question, and the pass of the second text's send asks.
    client->setDefault(ClientOp::listMessagesPage,
                       test::FakeClient::failure(CancelledError(), 10min));
    drive(model().sendText(QStringLiteral("two")));
    ASSERT_EQ(client->sentRequests.size(), 1u) << "a later text went ahead of the first";
    ASSERT_EQ(model().pendingMessageQueue().size(), 2u);
    const std::string behind = model().pendingMessageQueue().back().tmpID.toStdString();
    EXPECT_EQ(shownStatus(behind), conversations::OUTGOING_AWAITING_RETRY);
    advance(PMAppModel::sendAnswerBound * 5);
    EXPECT_EQ(client->sentRequests.size(), 1u);
    EXPECT_GE(client->count(ClientOp::listMessagesPage), 1);
    EXPECT_FALSE(model().hasErrorMessage());

    // The phone lists the conversation without the first text: it goes again, then the second.
    client->setDefault(
        ClientOp::listMessagesPage,
        test::FakeClient::reply(
            std::pair<QList<conversations::Message>, std::optional<client::Cursor>>(
                {test::messageRecord("a", "phone-old", 10, "earlier")}, std::nullopt)));
    ASSERT_TRUE(
        advanceUntil([&] { return model().pendingMessageQueue().empty(); },
                     PMAppModel::sendAnswerBound + PMAppModel::pendingMessagesWatchInterval))
        << log.dump().toStdString();
    ASSERT_EQ(client->sentRequests.size(), 3u);
    EXPECT_EQ(client->sentRequests[1].tmpid(), lost);
    EXPECT_EQ(client->sentRequests[2].tmpid(), behind);
    EXPECT_EQ(shownStatus(lost), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(shownStatus(behind), conversations::OUTGOING_COMPLETE);
    advance(PMAppModel::pendingMessagesWatchInterval * 3);
    drive(model().retryPendingMessages());
    EXPECT_EQ(client->sentRequests.size(), 3u);
}

// The phone answers nothing for minutes: the text waits, posted nowhere, and its copy, once the
// phone comes back and sends it, settles it as one message.
TEST_F(LostAnswerTest, WhileThePhoneSaysNothingTheTextWaitsAndItsCopySettlesIt)
{
    client->fail(ClientOp::sendMessage, lostAnswer());
    client->setDefault(ClientOp::listMessagesPage,
                       test::FakeClient::failure(CancelledError(), 10min));
    drive(model().sendText(QStringLiteral("one")));
    const std::string lost = client->sentRequests.back().tmpid();
    advance(10min);
    drive(model().retryPendingMessages());
    EXPECT_EQ(client->sentRequests.size(), 1u);
    EXPECT_EQ(shownStatus(lost), conversations::OUTGOING_AWAITING_RETRY);
    EXPECT_FALSE(model().hasErrorMessage());

    auto echo = test::messageRecord("a", "phone-1", 5000, "one", lost);
    echo.mutable_senderparticipant()->set_isme(true);
    echo.mutable_messagestatus()->set_status(conversations::OUTGOING_COMPLETE);
    client->raise(GMEvent::message(echo, false));
    test::settleEvents(5);
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    advance(PMAppModel::sendAnswerBound * 2);
    drive(model().retryPendingMessages());
    EXPECT_EQ(client->sentRequests.size(), 1u);
    ASSERT_EQ(model().messages().size(), 1u);
    EXPECT_EQ(model().messages().front().messageid(), "phone-1");
}

// A text written without a network goes two days later and the phone says nothing of it: the
// phone stamps its copy with the time it took it, so the question reads the phone's list back to
// that post, not to the writing, and one page that reaches back past it is enough.
TEST_F(LostAnswerTest, ThePhoneIsAskedBackToTheLastPostNotToTheWriting)
{
    client->fail(ClientOp::sendMessage, noNetwork());
    drive(model().sendText(QStringLiteral("written long ago")));
    const std::string tmpID = client->sentRequests.back().tmpid();
    const std::int64_t written = model().pendingMessageQueue().front().timestamp;
    client->connected = false;
    advance(48h);
    client->connected = true;
    client->fail(ClientOp::sendMessage, lostAnswer());
    drive(model().retryPendingMessages());
    ASSERT_EQ(model().pendingMessageQueue().size(), 1u);
    const QueuedMessage waiting = model().pendingMessageQueue().front();
    ASSERT_TRUE(waiting.answerLost);
    EXPECT_GE(waiting.postedAt, written + std::int64_t(47) * 3600 * 1000 * 1000);

    // The phone's newest messages are all older than an hour before the post, and it would go
    // on paging (a cursor) back towards the writing.
    QList<conversations::Message> older;
    for (int i = 0; i < 50; ++i)
        older.append(test::messageRecord("a", "old-" + std::to_string(i),
                                         written + std::int64_t(3600) * 1000 * 1000 + i, "older"));
    client->setDefault(ClientOp::listMessagesPage,
                       test::FakeClient::reply(
                           std::pair<QList<conversations::Message>, std::optional<client::Cursor>>(
                               older, test::cursorRecord("more"))));
    drive(model().retryPendingMessages());
    EXPECT_EQ(client->count(ClientOp::listMessagesPage), 1);
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    int posts = 0;
    for (const auto &request : client->sentRequests)
        posts += request.tmpid() == tmpID;
    EXPECT_EQ(posts, 3) << "its first try without a network, the lost post, and the one more";
}

// A text queued in an earlier run after a lost answer is looked for before it goes again: the
// phone's copy in its conversation's cache settles it without a question or a post, and one the
// phone's list lacks goes once.
class EarlierLostAnswerTest : public test::ReadyModelTest
{
};

TEST_F(EarlierLostAnswerTest, AnEarlierRunsLostAnswerIsLookedForBeforeItGoesAgain)
{
    QueuedMessage went{QStringLiteral("a"), QStringLiteral("one"),
                       QStringLiteral("tmp_000000000021"), 2001};
    went.answerLost = true;
    QueuedMessage lost{QStringLiteral("b"), QStringLiteral("two"),
                       QStringLiteral("tmp_000000000022"), 2002};
    lost.answerLost = true;
    PrivateFiles::writeAtomically(storageDirectory() + QStringLiteral("/pending_messages.json"),
                                  QueuedMessages::encode({went, lost}));
    auto phonesCopy = test::messageRecord("a", "phone-21", 2001, "one", "tmp_000000000021");
    phonesCopy.mutable_senderparticipant()->set_isme(true);
    auto client = startReady({sendable("a", 300), sendable("b", 200)},
                             {{QStringLiteral("a"), test::messagePage({phonesCopy})},
                              {QStringLiteral("b"), test::messagePage({})}},
                             QStringLiteral("b"));
    // The start-up pass settles the one whose copy the cache shows, and asks the phone for the
    // other, which its list lacks: it goes again, once. (A pass of the watch may be the one that
    // posts it: the file's mark is written first, for real.)
    ASSERT_TRUE(test::runUntil([&] {
        return !model().isRetryingPendingMessages() && model().pendingMessageQueue().empty();
    }));
    ASSERT_EQ(client->sentRequests.size(), 1u);
    EXPECT_EQ(client->sentRequests.front().tmpid(), "tmp_000000000022");
    const auto asked = client->calls(ClientOp::listMessagesPage);
    EXPECT_TRUE(std::none_of(asked.begin(), asked.end(), [](const test::ClientCall &call) {
        return call.args.value(0) == QStringLiteral("a");
    }));
    advance(PMAppModel::pendingMessagesWatchInterval * 3);
    EXPECT_EQ(client->count(ClientOp::sendMessage), 1);
}

} // namespace sendend
} // namespace
} // namespace palomet
