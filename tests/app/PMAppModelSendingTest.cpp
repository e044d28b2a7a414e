// Sending from the model: the conversation a send goes into, texts with their optimistic message
// and outcomes, and the quick reply.
#include "ConversationFixtures.h"
#include "FakeNotificationCenter.h"
#include "ModelTestSupport.h"

#include "ErrorKinds.h"
#include "PMAppError.h"
#include "QueuedMessage.h"

#include "client/GMClientError.h"
#include "transport/GMHTTPError.h"
#include "transport/GMTransportError.h"

#include "../platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace palomet {
namespace {

using test::ClientOp;

// Builds a minimal list record; the id "a" gives the name "Chat a". The one participant is marked
// as the user and shares the default outgoing id, so passing "" leaves a record that still has the
// user in it but names nobody to send as. Tests below use that shape to force a fetch.
conversations::Conversation conversation(const char *id, std::int64_t timestamp,
                                         const char *outgoingID = "me")
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(std::string("Chat ") + id);
    c.set_lastmessagetimestamp(timestamp);
    c.set_defaultoutgoingid(outgoingID);
    auto *me = c.add_participants();
    me->set_isme(true);
    me->mutable_id()->set_participantid(outgoingID);
    return c;
}

// Reduces a list to its ids in order, so that one comparison checks both membership and sorting.
// It is a template so that it takes the model's own container as well as the list read back from
// the cache.
template <class Conversations> std::vector<std::string> conversationIDs(const Conversations &list)
{
    std::vector<std::string> ids;
    for (const auto &c : list)
        ids.push_back(c.conversationid());
    return ids;
}

class SendingModelTest : public test::ModelTest
{
protected:
    // Credentials and cache are written before the model is made, because start() works from them.
    // The client is taken from the factory afterwards, so that the answers a test queues reach the
    // one the running model uses.
    PMAppModel &started(const ConversationList &cached)
    {
        writeCredentials();
        seedCache(cached);
        PMAppModel &m = makeModel();
        drive(m.start(false));
        client = factory->lastMade();
        return m;
    }

    // Hands back the exception instead of letting it end the test, so that the caller can ask what
    // kind it is. A null result means the conversation was resolved.
    std::exception_ptr resolveFailure(PMAppModel &m, const char *id)
    {
        try {
            drive(m.resolveConversation(QString::fromUtf8(id), m.client()));
        } catch (...) {
            // Captured inside the handler, where the exception is still current; the returned
            // pointer keeps it alive after the catch block.
            return std::current_exception();
        }
        return nullptr;
    }

    // Null until started() has run.
    std::shared_ptr<test::FakeClient> client;
};

TEST_F(SendingModelTest, AConversationWithItsOutgoingParticipantNeedsNoRequest)
{
    PMAppModel &m = started({conversation("a", 30), conversation("b", 20)});
    const auto resolved = drive(m.resolveConversation(QStringLiteral("b"), m.client()));
    EXPECT_EQ(resolved.conversationid(), "b");
    // The cached "b" already names "me" as its outgoing participant, so the record comes straight
    // from the list.
    EXPECT_EQ(client->count(ClientOp::getConversation), 0);
}

TEST_F(SendingModelTest, AConversationWithoutItIsFetchedAndMergedInPlace)
{
    PMAppModel &m =
        started({conversation("a", 30), conversation("b", 20, ""), conversation("c", 10)});
    // The fetched record is newer: it replaces "b" and the list is sorted again.
    client->answer(ClientOp::getConversation, conversation("b", 40));
    // Queued answers are handed out in order: the first look-up below gets the newer "b", the
    // second gets "new".
    client->answer(ClientOp::getConversation, conversation("new", 25));
    EXPECT_EQ(drive(m.resolveConversation(QStringLiteral("b"), m.client())).defaultoutgoingid(),
              "me");
    // The fetched "b" moves from 20 to 40 and so passes "a" at 30; "c" at 10 stays last.
    EXPECT_EQ(conversationIDs(m.conversations()), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(m.conversations().front().lastmessagetimestamp(), 40);
    // A conversation the list does not hold yet is added.
    drive(m.resolveConversation(QStringLiteral("new"), m.client()));
    // At 25 the new record belongs between "a" at 30 and "c" at 10, so it is sorted in and not
    // just appended.
    EXPECT_EQ(conversationIDs(m.conversations()), (std::vector<std::string>{"b", "a", "new", "c"}));
    // The cache holds the list of now.
    const auto cached = drive(m.cache()->loadConversations());
    ASSERT_TRUE(cached);
    EXPECT_EQ(conversationIDs(*cached), conversationIDs(m.conversations()));
    // The request carries the conversation id as its sole argument.
    EXPECT_EQ(client->calls(ClientOp::getConversation).first().args,
              QStringList{QStringLiteral("b")});
}

TEST_F(SendingModelTest, AFetchedRecordWithoutOutgoingParticipantIsKeptButFails)
{
    PMAppModel &m = started({conversation("a", 30)});
    client->answer(ClientOp::getConversation, conversation("x", 50, ""));
    const auto failure = resolveFailure(m, "x");
    ASSERT_TRUE(failure);
    EXPECT_EQ(describeError(failure),
              QStringLiteral("Conversation metadata missing outgoing participant id. Try "
                             "refreshing conversations."));
    // The record is merged before the missing participant is reported: "x" at 50 now stands ahead
    // of "a" at 30 although the call threw.
    EXPECT_EQ(conversationIDs(m.conversations()), (std::vector<std::string>{"x", "a"}));

    // A failed fetch reaches the caller as it came, so that its kind can be told.
    client->fail(ClientOp::getConversation, GMHTTPError::httpError(401, std::nullopt));
    // "y" is not in the list, so resolving it has to fetch and meets the 401.
    EXPECT_TRUE(isSessionExpiredError(resolveFailure(m, "y")));
    // With no record received there is nothing to merge, and the list stays as the previous step
    // left it.
    EXPECT_EQ(conversationIDs(m.conversations()), (std::vector<std::string>{"x", "a"}));
}

// Wraps a plain status number as the phone's answer to a send. Taking an int lets a test loop over
// numbers and build the expected "status=%1" text from the same value.
client::SendMessageResponse withStatus(int status)
{
    client::SendMessageResponse r;
    r.set_status(client::SendMessageResponse::Status(status));
    return r;
}

// Runs a ready model with a fake notification center. A quick reply has no composer to show an
// error in, so what the user is told is read from the notifications the center collects.
class QuickReplyTest : public test::ReadyModelTest
{
protected:
    // Starts with "a" (300) ahead of "b" (200), both without messages, and opens the given one.
    // The log is cleared last, so that a test sees just the entries its own actions cause.
    void startOn(const QString &open)
    {
        // Has to be set before startReady(), since the model receives its notification center
        // through the environment it is made with.
        adjustEnvironment = [this](PMAppEnvironment &env) { env.notificationCenter = center; };
        client = startReady({conversation("a", 300), conversation("b", 200)},
                            {{QStringLiteral("a"), test::messagePage({})},
                             {QStringLiteral("b"), test::messagePage({})}},
                            open);
        log.clear();
    }
    // The "reply not sent" notifications posted.
    int notices() const
    {
        // Matches on the title, so that other notifications the model may post do not count.
        return int(std::count_if(center->added.begin(), center->added.end(), [](const auto &r) {
            return r.content.title == QStringLiteral("Reply not sent");
        }));
    }
    std::shared_ptr<test::FakeClient> client;
    // Created with the fixture and shared with the model, so the test can go on reading what was
    // posted.
    std::shared_ptr<FakeNotificationCenter> center = std::make_shared<FakeNotificationCenter>();
};

TEST_F(QuickReplyTest, AReplyShowsOnlyInTheListOfTheOpenConversation)
{
    startOn(QStringLiteral("a"));
    // Trimming leaves nothing of this text, so no request goes out even though the conversation is
    // valid.
    drive(model().sendMessage(QStringLiteral(" \n "), QStringLiteral("a")));
    EXPECT_EQ(client->count(ClientOp::sendMessage), 0);

    drive(model().sendMessage(QStringLiteral("  on my way \n"), QStringLiteral("a")));
    ASSERT_EQ(client->sentRequests.size(), 1);
    const auto &request = client->sentRequests.front();
    EXPECT_EQ(request.messagepayload().messageinfo(0).messagecontent().content(), "on my way");
    const auto &entry = model().conversations().front();
    EXPECT_EQ(entry.conversationid(), "a");
    EXPECT_EQ(entry.latestmessage().displaycontent(), "on my way");
    // The send has finished by now, yet the entry still says sending: an accepted quick reply does
    // not mark itself complete.
    EXPECT_EQ(entry.latestmessage().latestmessagestatus().status(),
              conversations::OUTGOING_SENDING);
    // The list entry and the request share one temporary id, which ties what is shown to what was
    // sent.
    EXPECT_EQ(entry.latestmessageid(), request.tmpid());
    EXPECT_TRUE(model().messages().empty()) << "the phone's echo brings the message";

    // Into a conversation that is not open: nothing in the window changes.
    const ConversationList before = model().conversations().toVector();
    drive(model().sendMessage(QStringLiteral("later"), QStringLiteral("b")));
    EXPECT_EQ(client->count(ClientOp::sendMessage), 2);
    ASSERT_EQ(model().conversations().size(), before.size());
    // Comparing the serialized records catches a change in whichever field, not just in the latest
    // message.
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(model().conversations()[i].SerializeAsString(), before[i].SerializeAsString());
    EXPECT_EQ(notices(), 0);
}

TEST_F(QuickReplyTest, AReplyIsNeverLostSilently)
{
    // "b" is open and the first reply goes into "a", so the queue has to work for a conversation
    // that is not on screen.
    startOn(QStringLiteral("b"));
    // No network: it waits in the send queue like any text.
    client->fail(ClientOp::sendMessage,
                 GMTransportError::fromReply(QNetworkReply::TemporaryNetworkFailureError));
    drive(model().sendMessage(QStringLiteral("see you"), QStringLiteral("a")));
    ASSERT_EQ(model().pendingMessageQueue().size(), 1u);
    const QueuedMessage queued = model().pendingMessageQueue().front();
    EXPECT_EQ(queued.conversationID, QStringLiteral("a"));
    EXPECT_EQ(queued.text, QStringLiteral("see you"));
    // The queue keeps the temporary id of the failed request, so that a later try is recognisable
    // as the same message.
    EXPECT_EQ(queued.tmpID.toStdString(), client->sentRequests.front().tmpid());
    // The file is written in the background; reading it before the writes are done could find an
    // older state.
    drive(model().pendingMessagesFile().waitForWrites());
    EXPECT_EQ(QueuedMessages::decode(test::contentsOf(model().pendingMessagesFilePath())),
              model().pendingMessageQueue());
    EXPECT_EQ(notices(), 0);
    EXPECT_FALSE(model().hasErrorMessage());

    // Refused by the phone, or a conversation that cannot be fetched: the user is told. (In
    // another conversation: a reply into "a" would wait its turn behind the one that waits.)
    client->answer(ClientOp::sendMessage, withStatus(3));
    // A refusal is an answer, not a lost connection, so this reply is reported at once and not
    // queued.
    drive(model().sendMessage(QStringLiteral("ok"), QStringLiteral("b")));
    EXPECT_TRUE(log.contains(LogCategory::network, LogLevel::error,
                             QStringLiteral("Quick reply failed conv=b: Send failed (status=3)")));
    EXPECT_EQ(notices(), 1);
    // It belongs to the conversation (a click opens it, its reply field tries again).
    const NotificationContent &notice = center->added.last().content;
    EXPECT_TRUE(notice.body.endsWith(QStringLiteral(" could not be sent: Send failed (status=3)")))
        << notice.body.toStdString();
    // The notice must not repeat the text of the reply.
    EXPECT_FALSE(notice.body.contains(QStringLiteral("ok")));
    EXPECT_EQ(notice.conversationID, QStringLiteral("b"));
    EXPECT_EQ(notice.categoryIdentifier, QStringLiteral("gm.message.incoming"));
    // "unknown" is not in the list, so the reply needs a look-up first, and that is the step that
    // fails here.
    client->fail(ClientOp::getConversation, GMHTTPError::httpError(500, std::nullopt));
    drive(model().sendMessage(QStringLiteral("ok"), QStringLiteral("unknown")));
    EXPECT_EQ(notices(), 2);
    // The one entry is still "see you"; neither of the two failures was added to the queue.
    EXPECT_EQ(model().pendingMessageQueue().size(), 1u);
    EXPECT_FALSE(model().hasErrorMessage());
}

// A reply that waits for the network shows in its conversation as "Waiting to send..." (also in
// one that was never opened, so never cached), and when the phone later refuses it for good the
// user is told as for a reply that failed at once.
TEST_F(QuickReplyTest, AQueuedReplyShowsAsWaitingAndALaterFailureIsNotified)
{
    adjustEnvironment = [this](PMAppEnvironment &env) { env.notificationCenter = center; };
    // Started by hand instead of through startOn(), because a third conversation is needed: "c"
    // has no message page here and stands for the one that was never opened.
    client = startReady({conversation("a", 300), conversation("b", 200), conversation("c", 100)},
                        {{QStringLiteral("a"), test::messagePage({})},
                         {QStringLiteral("b"), test::messagePage({})}},
                        QStringLiteral("b"));
    // A default answers each send until it is replaced, whereas fail() serves a single call. Both
    // replies below, and tries in between, have to find the network gone.
    client->setDefault(ClientOp::sendMessage, test::FakeClient::failure(GMTransportError::fromReply(
                                                  QNetworkReply::TemporaryNetworkFailureError)));
    drive(model().sendMessage(QStringLiteral("see you"), QStringLiteral("a")));
    advance(std::chrono::seconds(1)); // the later reply is the newest message of the list
    drive(model().sendMessage(QStringLiteral("soon"), QStringLiteral("c")));
    ASSERT_EQ(model().pendingMessageQueue().size(), 2u);
    // "c" was last at 100 and has moved to the front, as the waiting reply counts as its newest
    // message.
    EXPECT_EQ(model().conversations().front().latestmessage().displaycontent(), "soon");
    EXPECT_EQ(model().conversations().front().latestmessage().latestmessagestatus().status(),
              conversations::OUTGOING_AWAITING_RETRY);

    // Opens the conversation and returns its first message that has content, or nothing if there
    // is none. The result is a copy, so it survives the model replacing its messages when the next
    // conversation is opened.
    const auto waitingIn = [&](const char *id) -> std::optional<conversations::Message> {
        drive(model().selectConversation(QString::fromLatin1(id)));
        for (const auto &m : model().messages()) {
            if (m.messageinfo_size() > 0)
                return m;
        }
        return std::nullopt;
    };
    // The order matters: the loop leaves "c" open and "a" closed, which the steps after it rely
    // on.
    for (const auto &[id, text] : {std::pair{"a", "see you"}, std::pair{"c", "soon"}}) {
        SCOPED_TRACE(id);
        const auto shown = waitingIn(id);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->messageinfo(0).messagecontent().content(), text);
        EXPECT_EQ(shown->messagestatus().status(), conversations::OUTGOING_AWAITING_RETRY);
        EXPECT_TRUE(shown->senderparticipant().isme());
    }
    EXPECT_EQ(notices(), 0);

    // Back online, the phone refuses both for good; "c" is open, "a" is not.
    client->setDefault(ClientOp::sendMessage,
                       test::FakeClient::failure(GMHTTPError::httpError(500, std::nullopt)));
    drive(model().retryPendingMessages());
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    // One notice for each refused reply, including the one in the open conversation.
    EXPECT_EQ(notices(), 2);
    EXPECT_TRUE(center->added.last().content.body.endsWith(
        QStringLiteral(" could not be sent: HTTP error: 500")));
    // "c" is still the open conversation, so its message is updated directly in the window.
    EXPECT_EQ(model().messages().front().messagestatus().status(),
              conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_EQ(waitingIn("a")->messagestatus().status(), conversations::OUTGOING_FAILED_GENERIC)
        << "the cache no longer says it waits";
}

TEST_F(QuickReplyTest, AReplyWithoutASessionIsReportedAndAnExpiredOneEndsIt)
{
    startOn(QStringLiteral("a"));
    client->fail(ClientOp::sendMessage, GMClientError::notLoggedIn());
    drive(model().sendMessage(QStringLiteral("hi"), QStringLiteral("a")));
    EXPECT_EQ(model().screen(), PMAppModel::Screen::NeedsPairing);
    EXPECT_EQ(model().errorMessage(),
              QStringLiteral("Session expired while sending quick reply. Pair your phone again."));
    // The client is dropped with the session, which is what sets up the second reply below.
    EXPECT_FALSE(model().client());
    // The reply itself is told as not sent: its notification was all the user saw of it.
    ASSERT_EQ(notices(), 1);
    EXPECT_TRUE(center->added.last().content.body.endsWith(
        QStringLiteral("could not be sent: Session expired. Pair your phone again.")))
        << center->added.last().content.body.toStdString();

    // Without a client the reply fails before a request can be made, but it is still logged and
    // notified, taking the count from 1 to 2.
    drive(model().sendMessage(QStringLiteral("hi again"), QStringLiteral("a")));
    EXPECT_TRUE(log.contains(LogCategory::network, LogLevel::error,
                             QStringLiteral("sendMessage(inConversation:) \u2014 no client, "
                                            "cannot send quick reply")));
    EXPECT_EQ(notices(), 2);
}

// A reply on its way when its session ends (the answer would have come on the long poll that
// ends with it) stops waiting, and the user hears that it may not have gone out.
class QuickReplySessionEndTest : public QuickReplyTest
{
protected:
    // Plays the same scene for each way a session can end: a reply into "a" is held in flight
    // while "b" is open, then the given call ends the session. The reply must finish promptly and
    // leave exactly one notice.
    void toldAsNotSent(const std::function<QCoro::Task<void>(PMAppModel &)> &end)
    {
        startOn(QStringLiteral("b"));
        // An hour is far beyond what the test waits, so the reply can finish here just by being
        // cancelled.
        client->delay(ClientOp::sendMessage, std::chrono::hours(1));
        auto reply = test::startShared(
            model().sendMessage(QStringLiteral("on my way"), QStringLiteral("a")));
        // The request must really be on its way first; otherwise the session could end before
        // there was anything to cancel.
        ASSERT_TRUE(test::runUntil([&] { return client->inFlight() == 1; }));
        // The limit of five seconds makes sure that ending the session does not wait for the
        // outstanding answer.
        drive(end(model()), std::chrono::seconds(5));
        ASSERT_TRUE(test::runUntil([&] { return reply->done; }));
        EXPECT_EQ(client->cancelledCount(), 1);
        ASSERT_EQ(notices(), 1);
        const NotificationContent &notice = center->added.last().content;
        EXPECT_TRUE(notice.body.endsWith(QStringLiteral("could not be sent: Not connected")))
            << notice.body.toStdString();
        EXPECT_FALSE(notice.body.contains(QStringLiteral("on my way")));
        // The notice names the conversation of the reply, "a", and not the open one.
        EXPECT_EQ(notice.conversationID, QStringLiteral("a"));
    }
};

// This test and the two after it differ just in the call that ends the session.
TEST_F(QuickReplySessionEndTest, Logout)
{
    toldAsNotSent([](PMAppModel &m) { return m.logout(); });
}

TEST_F(QuickReplySessionEndTest, Invalidation)
{
    toldAsNotSent(
        [](PMAppModel &m) { return m.invalidateSession(QStringLiteral("Session expired.")); });
}

TEST_F(QuickReplySessionEndTest, ANewPairing)
{
    // Pairing anew from a ready model also gives up the running session, so a reply in flight is
    // treated as at logout.
    toldAsNotSent([](PMAppModel &m) { return m.startPairing(); });
}

class SendTextTest : public test::ReadyModelTest
{
protected:
    // Opens "a" with one received message, "m1", which is why the message counts below start from
    // 1. The user's participant has a first name, so that the sender of an optimistic message can
    // be checked.
    void SetUp() override
    {
        auto a = conversation("a", 300);
        a.set_name("Ada");
        *a.mutable_participants(0) = test::participantRecord("Me", "+15550000", true);
        // The line above replaced the whole participant, so its id is set again to match the
        // default outgoing id "me".
        a.mutable_participants(0)->mutable_id()->set_participantid("me");
        // "b" names no outgoing participant: a send there fetches it first.
        client = startReady({a, conversation("b", 200, "")},
                            {{QStringLiteral("a"),
                              test::messagePage({test::messageFrom("a", "m1", 1000, false, "hi")})},
                             {QStringLiteral("b"), test::messagePage({})}},
                            QStringLiteral("a"));
        // Stops the test here if the page was not loaded, as the later counts would mean nothing.
        ASSERT_EQ(model().messages().size(), 1u);
        log.clear();
    }
    // Finds the user's own message by its temporary id, which the received "m1" lacks. The pointer
    // leads into the model's list and is good until the record is replaced, so callers ask again
    // after each step.
    const conversations::Message *sent()
    {
        for (const auto &m : model().messages()) {
            if (!m.tmpid().empty())
                return &m;
        }
        return nullptr;
    }
    QString queuePath() { return model().pendingMessagesFilePath(); }
    std::shared_ptr<test::FakeClient> client;
};

TEST_F(SendTextTest, ATextShowsAtOnceAsTheUsersAndIsSentWhenThePhoneSaysSo)
{
    client->delay(ClientOp::sendMessage, std::chrono::seconds(2));
    auto send = test::startShared(model().sendText(QStringLiteral("  hello there \n")));
    // Lets pending events run without moving the clock, so the two-second answer is still
    // outstanding when the message is checked.
    test::settleEvents(5);
    // Shown before the phone has answered, as the user's own message.
    const conversations::Message *shown = sent();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->messagestatus().status(), conversations::OUTGOING_SENDING);
    EXPECT_TRUE(shown->senderparticipant().isme());
    EXPECT_EQ(shown->senderparticipant().firstname(), "Me");
    EXPECT_EQ(shown->messageinfo(0).messagecontent().content(), "hello there");
    // Message timestamps are in microseconds and the clock gives milliseconds: 5000 ms becomes
    // 5000000. This is checked before the clock is advanced.
    EXPECT_EQ(shown->timestamp(), clock->wallNow().toMSecsSinceEpoch() * 1000);
    EXPECT_EQ(model().conversations().front().latestmessage().displaycontent(), "hello there");
    // The delay runs on the test clock, so time has to be moved by hand: two seconds take about
    // twenty of these steps.
    while (!send->done)
        advance(std::chrono::milliseconds(100));

    ASSERT_EQ(client->sentRequests.size(), 1u);
    const auto &request = client->sentRequests.front();
    // Looked up anew, since the status change may have replaced the record. The id must be the one
    // the message had when it was first shown.
    EXPECT_EQ(request.tmpid(), sent()->tmpid());
    EXPECT_EQ(request.messagepayload().messageinfo(0).messagecontent().content(), "hello there");
    EXPECT_EQ(sent()->messagestatus().status(), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(model().conversations().front().latestmessage().latestmessagestatus().status(),
              conversations::OUTGOING_COMPLETE);
    // The cache keeps the sent message with the conversation.
    const auto cached = drive(model().cache()->loadMessages(QStringLiteral("a")));
    ASSERT_TRUE(cached);
    // The received "m1" and the text just sent.
    ASSERT_EQ(cached->messages.size(), 2u);
    EXPECT_EQ(cached->messages.back().messagestatus().status(), conversations::OUTGOING_COMPLETE);
    EXPECT_FALSE(model().hasErrorMessage());
    EXPECT_TRUE(log.records().isEmpty()) << log.dump().toStdString();
}

TEST_F(SendTextTest, NothingIsSentWithoutTextClientOrOpenConversation)
{
    // The last character is an em space, so trimming has to know Unicode white space and not just
    // ASCII.
    drive(model().sendText(QStringLiteral(" \t\n\u2003")));
    EXPECT_EQ(client->count(ClientOp::sendMessage), 0);
    EXPECT_EQ(model().messages().size(), 1u);
    EXPECT_TRUE(log.records().isEmpty());
}

TEST_F(SendTextTest, ARefusedTextShowsItsStatusInTheAlertAndOnTheMessage)
{
    for (const int status : {0, 77}) {
        const QString description = QStringLiteral("Send failed (status=%1)").arg(status);
        client->answer(ClientOp::sendMessage, withStatus(status));
        drive(model().sendText(QStringLiteral("hi")));
        EXPECT_EQ(model().errorMessage(), QStringLiteral("Failed to send message: ") + description);
        // The last message, because the refused text of the first round stays in the list during
        // the second.
        const auto &message = model().messages().back();
        EXPECT_EQ(message.messagestatus().status(), conversations::OUTGOING_FAILED_GENERIC);
        EXPECT_EQ(QString::fromStdString(message.messagestatus().errmsg()), description);
        EXPECT_EQ(QString::fromStdString(message.messagestatus().statustext()), description);
        // The log is not cleared between the rounds: one entry after status 0, two after status
        // 77.
        EXPECT_EQ(log.countStartingWith(QStringLiteral("Failed to send message conv=a tmpID=")),
                  status == 0 ? 1 : 2);
    }
    EXPECT_TRUE(model().pendingMessageQueue().empty());
}

TEST_F(SendTextTest, WithoutANetworkTheTextWaitsInTheQueueWithoutAnAlert)
{
    client->fail(ClientOp::sendMessage,
                 GMTransportError::fromReply(QNetworkReply::HostNotFoundError));
    drive(model().sendText(QStringLiteral(" later \n")));
    const conversations::Message *waiting = sent();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->messagestatus().status(), conversations::OUTGOING_AWAITING_RETRY);
    ASSERT_EQ(model().pendingMessageQueue().size(), 1u);
    // The row's record is replaced by each change: what is checked later is taken now.
    const std::string tmpID = waiting->tmpid();
    // The queued entry holds the trimmed text and the timestamp of the message on screen, so the
    // two stay in step.
    const QueuedMessage expected{QStringLiteral("a"), QStringLiteral("later"),
                                 QString::fromStdString(tmpID), waiting->timestamp()};
    EXPECT_EQ(model().pendingMessageQueue().front(), expected);
    drive(model().pendingMessagesFile().waitForWrites());
    // Read back from the file, as the queue has to outlast the running model.
    EXPECT_EQ(QueuedMessages::decode(test::contentsOf(queuePath())),
              std::vector<QueuedMessage>{expected});
    EXPECT_FALSE(model().hasErrorMessage());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Queued message for retry conv=a tmpID=")), 1);

    // The next reconnect sends it once, with the same identifier.
    drive(model().retryPendingMessages());
    // fail() served one call, so this try gets the normal answer. The same id lets the waiting
    // message turn complete instead of a second one appearing.
    EXPECT_EQ(client->sentRequests.back().tmpid(), tmpID);
    EXPECT_EQ(sent()->messagestatus().status(), conversations::OUTGOING_COMPLETE);
    EXPECT_TRUE(model().pendingMessageQueue().empty());
}

TEST_F(SendTextTest, AnExpiredSessionEndsItAndNothingElseHappens)
{
    client->fail(ClientOp::sendMessage, GMHTTPError::httpError(401, std::nullopt));
    drive(model().sendText(QStringLiteral("hi")));
    EXPECT_EQ(model().screen(), PMAppModel::Screen::NeedsPairing);
    EXPECT_EQ(model().errorMessage(),
              QStringLiteral("Session expired while sending. Pair your phone again."));
    // An expired session is not a network failure: the text is not kept for a retry.
    EXPECT_TRUE(model().pendingMessageQueue().empty());
}

// "b" names no outgoing participant: the phone is asked for it first. The composer is already
// empty by then, so the text shows at once, and how the look-up ends shows on it.
TEST_F(SendTextTest, ATextWhoseConversationIsLookedUpShowsAtOnce)
{
    drive(model().selectConversation(QStringLiteral("b")));
    drive(model().loadMessages(true, false));
    // One row for each way the look-up can end, with the state expected afterwards. A null error
    // means that no alert is shown.
    const struct
    {
        const char *name;
        test::ClientReply lookup;
        conversations::MessageStatusType ends;
        std::size_t queued; // the queue's length after it
        const char *error;
    } cases[] = {
        {"answered", test::FakeClient::reply(conversation("b", 200), std::chrono::seconds(3)),
         conversations::OUTGOING_COMPLETE, 0, nullptr},
        {"no outgoing participant",
         test::FakeClient::reply(conversation("b", 200, ""), std::chrono::seconds(3)),
         conversations::OUTGOING_FAILED_GENERIC, 0,
         "Failed to send message: Conversation metadata missing outgoing participant id. Try "
         "refreshing conversations."},
        // (Last: a text that waits makes the next one of its conversation wait behind it.)
        {"no network",
         test::FakeClient::failure(GMTransportError::fromReply(QNetworkReply::TimeoutError),
                                   std::chrono::seconds(3)),
         conversations::OUTGOING_AWAITING_RETRY, 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The answer's record would name the participant from then on.
        drive(model().refreshConversations());
        // The scripted answer comes after three seconds, which leaves time to check the message
        // while the look-up is still running.
        client->script(ClientOp::getConversation, c.lookup);
        // The name of the case doubles as the text, so that the message of this round can be told
        // from those of earlier ones.
        const QString text = QString::fromUtf8(c.name);
        auto send = test::startShared(model().sendText(text));
        test::settleEvents(5);
        // Searches again on each call, since a change of status replaces the record and an old
        // pointer would no longer be good.
        const auto shown = [&]() -> const conversations::Message * {
            for (const auto &m : model().messages()) {
                if (m.messageinfo_size() > 0 &&
                    m.messageinfo(0).messagecontent().content() == c.name)
                    return &m;
            }
            return nullptr;
        };
        ASSERT_FALSE(send->done);
        ASSERT_TRUE(shown()) << "not shown while the phone is asked";
        EXPECT_EQ(shown()->messagestatus().status(), conversations::OUTGOING_SENDING);
        EXPECT_TRUE(shown()->senderparticipant().isme());
        while (!send->done)
            advance(std::chrono::milliseconds(100));
        ASSERT_TRUE(shown());
        EXPECT_EQ(shown()->messagestatus().status(), c.ends);
        EXPECT_EQ(model().pendingMessageQueue().size(), c.queued);
        // A null error is turned into an empty string, which is what the model gives when there is
        // no alert.
        EXPECT_EQ(model().errorMessageText(), QString::fromUtf8(c.error ? c.error : ""));
        // Cleared so that the next round does not see the alert of this one.
        model().clearErrorMessage();
        // The result of the look-up must land on the message already shown; adding a second one
        // would make this 2.
        int copies = 0;
        for (const auto &m : model().messages())
            copies +=
                m.messageinfo_size() > 0 && m.messageinfo(0).messagecontent().content() == c.name;
        EXPECT_EQ(copies, 1);
    }
}

TEST_F(SendTextTest, ASendFinishingInAnotherConversationLeavesItsCacheAlone)
{
    client->delay(ClientOp::sendMessage, std::chrono::seconds(2));
    auto send = test::startShared(model().sendText(QStringLiteral("to a")));
    test::settleEvents(5);
    // The open conversation changes while the answer for "a" is still two seconds away, so the
    // send finishes with the messages of "b" in the window.
    drive(model().selectConversation(QStringLiteral("b")));
    drive(model().loadMessages(true, false));
    while (!send->done)
        advance(std::chrono::milliseconds(100));
    const auto cachedB = drive(model().cache()->loadMessages(QStringLiteral("b")));
    ASSERT_TRUE(cachedB);
    EXPECT_TRUE(cachedB->messages.empty()) << "a's messages were written under b";
    const auto cachedA = drive(model().cache()->loadMessages(QStringLiteral("a")));
    ASSERT_TRUE(cachedA);
    // "m1" and "to a": the sent text is kept with its own conversation although that one is no
    // longer open.
    EXPECT_EQ(cachedA->messages.size(), 2u);
}

} // namespace
} // namespace palomet
