// Sending end to end: the model with its live client against the fake service and phone. A text
// the phone accepts shows "Sent"; with the service out of reach it waits ("Waiting to send...")
// and goes out once when the service is back, also after a restart and while the long poll stays
// up; a text the phone never answers waits for the phone's word after the bound, across
// reconnects and a quit, goes once more only when the phone lists its conversation without it,
// and ends with its session; a photo reaches the phone decryptable; a picture the phone sends is
// downloaded and opened.
#include "SessionE2ESupport.h"

#include "AnswerCuttingRelay.h"

#include "FakeNotificationCenter.h"
#include "RecordingOpener.h"

#include "OutgoingMessageBuilder.h"
#include "conversations/MessageRules.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using fakes::Endpoint;
using fakes::Fault;

class SendingE2ETest : public test::SessionE2ETest
{
protected:
    SendingE2ETest()
    {
        auto live = adjustEnvironment;
        adjustEnvironment = [live, opener = opener, center = center](PMAppEnvironment &env) {
            live(env);
            env.opener = opener;
            env.notificationCenter = center;
        };
    }

    // Paired from the model, with the phone's list shown and "100" (Alice) open.
    PMAppModel &pairedWithAliceOpen()
    {
        PMAppModel &m = startUnpaired();
        pairFromTheModel(m);
        EXPECT_TRUE(
            runUntil([&] { return m.conversationList()->indexOf(QStringLiteral("100")) >= 0; }));
        test::await(m.selectConversation(QStringLiteral("100")));
        return m;
    }

    // The user's message of the open conversation with this text.
    const conversations::Message *mine(PMAppModel &m, const std::string &text)
    {
        for (const auto &message : m.messages()) {
            if (ui::isOutgoingMessage(message) && message.messageinfo_size() > 0 &&
                message.messageinfo(0).messagecontent().content() == text)
                return &message;
        }
        return nullptr;
    }
    QString statusLine(PMAppModel &m, const std::string &text)
    {
        const auto *message = mine(m, text);
        return message
                   ? ui::messageStatusText(message->messagestatus().status()).value_or(QString())
                   : QString();
    }
    int sendsOf(const std::string &tmpID)
    {
        int count = 0;
        for (const auto &rpc : service->phone().receivedRpcs(rpc::SEND_MESSAGE)) {
            if (rpc.payloadAs<client::SendMessageRequest>().tmpid() == tmpID)
                ++count;
        }
        return count;
    }

    // The phone's stored messages of the conversation that carry `tmpID`.
    int phonesCopiesOf(const QString &conversationID, const std::string &tmpID)
    {
        int count = 0;
        for (const auto &message : service->phone().data().messages(conversationID))
            count += message.tmpid() == tmpID;
        return count;
    }
    // The rows of the open conversation that show `text`.
    int rowsOf(PMAppModel &m, const std::string &text)
    {
        int rows = 0;
        for (const auto &message : m.messages())
            rows += message.messageinfo_size() > 0 &&
                    message.messageinfo(0).messagecontent().content() == text;
        return rows;
    }
    // Whether the open conversation shows the phone's own copy of the user's `text`.
    bool showsThePhonesCopy(PMAppModel &m, const std::string &text)
    {
        const auto *shown = mine(m, text);
        return shown && shown->messageid() != shown->tmpid();
    }

    // The phone takes sends in and never answers them (nor echoes them); pings still come back.
    void silenceThePhoneOnSends()
    {
        service->phone().setAnswerHook(rpc::SEND_MESSAGE,
                                       [](const fakes::ReceivedRpc &) { return std::nullopt; });
    }
    void letThePhoneAnswerSends() { service->phone().setAnswerHook(rpc::SEND_MESSAGE, {}); }
    // Cuts the long poll and waits, in virtual time, for the model's reconnect to open a new one.
    void dropAndReconnect(PMAppModel &m)
    {
        const int polls = service->log().count(Endpoint::ReceiveMessages);
        service->dropStreams();
        ASSERT_TRUE(runUntil([&] {
            return service->log().count(Endpoint::ReceiveMessages) > polls &&
                   service->openStreamCount() == 1 &&
                   m.connectionStatusText() == QStringLiteral("Connected");
        })) << m.connectionStatusText().toStdString();
    }
    // Texts that wait for the network: the service is out of reach while they are sent.
    void queueOffline(PMAppModel &m, const QStringList &texts)
    {
        service->goOffline();
        for (const QString &text : texts) {
            auto send = test::startShared(m.sendText(text));
            ASSERT_TRUE(runUntil([&] { return send->done; }));
            ASSERT_EQ(statusLine(m, text.toStdString()), QStringLiteral("Waiting to send..."));
        }
    }

    // The process of this run ends (after its model's flushBeforeExit()): the next
    // makeSessionModel() is the next start. A send of this run left waiting for the phone ends
    // with the process, so nothing of it reaches the service afterwards.
    void endThisRun()
    {
        stopClient();
        service->setFault(Fault::Offline, Endpoint::Any);
        nextCaseKeepingFiles();
        service->clearFault(Fault::Offline);
    }

    std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>();
    std::shared_ptr<FakeNotificationCenter> center = std::make_shared<FakeNotificationCenter>();
};

// The phone takes the text in and never answers (nor keeps it). The long poll it was to answer on
// drops and the model reconnects: the new poll never carries that answer. At the bound the send
// stops waiting for the answer: the text waits for the phone's word, neither failed nor offered
// for sending again. The phone lists the conversation without it, so it goes once more; that post
// meets the same silence, and the phone's list still lacks it: now it is not sent, offered for
// sending again, and never posted a third time on its own.
TEST_F(SendingE2ETest, AnUnansweredTextGoesOnceMoreWhenThePhoneLacksItAndNeverAThirdTime)
{
    PMAppModel &m = pairedWithAliceOpen();
    silenceThePhoneOnSends();
    const Clock::TimePoint sentAt = clock->now();
    auto send = test::startShared(m.sendText(QStringLiteral("Are you there?")));
    ASSERT_TRUE(runUntil([&] { return mine(m, "Are you there?") != nullptr; }));
    const std::string tmpID = mine(m, "Are you there?")->tmpid();
    ASSERT_TRUE(runUntil([&] { return sendsOf(tmpID) == 1; }));
    EXPECT_EQ(statusLine(m, "Are you there?"), QStringLiteral("Sending..."));

    dropAndReconnect(m);
    EXPECT_FALSE(send->done) << "the answer may still come until the bound";
    EXPECT_EQ(statusLine(m, "Are you there?"), QStringLiteral("Sending..."));

    ASSERT_TRUE(runUntil([&] { return send->done; }, PMAppModel::sendAnswerBound, 500ms));
    EXPECT_GE(clock->now() - sentAt, PMAppModel::sendAnswerBound);
    EXPECT_EQ(statusLine(m, "Are you there?"), QStringLiteral("Waiting to send..."));
    EXPECT_FALSE(OutgoingMessageBuilder::canSendAgain(*mine(m, "Are you there?")));
    EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();

    ASSERT_TRUE(
        runUntil([&] { return statusLine(m, "Are you there?") == QStringLiteral("Failed"); },
                 4 * PMAppModel::sendAnswerBound, 1s));
    EXPECT_EQ(sendsOf(tmpID), 2);
    EXPECT_TRUE(OutgoingMessageBuilder::canSendAgain(*mine(m, "Are you there?")));
    EXPECT_TRUE(m.pendingMessageQueue().empty());
    EXPECT_GE(service->phone().receivedRpcs(rpc::LIST_MESSAGES).size(), 2);

    // Later reconnects do not send it again; the user does.
    dropAndReconnect(m);
    runUntil([] { return false; }, 2min, 1s);
    EXPECT_EQ(sendsOf(tmpID), 2);
    letThePhoneAnswerSends();
    auto again = test::startShared(m.sendAgain(QString::fromStdString(tmpID)));
    ASSERT_TRUE(runUntil([&] { return again->done; }));
    ASSERT_TRUE(
        runUntil([&] { return statusLine(m, "Are you there?") == QStringLiteral("Sent"); }));
    EXPECT_EQ(sendsOf(tmpID), 2);
    EXPECT_EQ(service->phone().receivedRpcs(rpc::SEND_MESSAGE).size(), 3);
}

// A conversation the list does not hold (started on the phone after the list was fetched) is
// looked up before a text goes there. The phone never answers the look-up, and the long poll it
// was due on drops and the model reconnects. The text showed at once and fails at the bound,
// offered for sending again, which asks the phone again.
TEST_F(SendingE2ETest, ALookUpThePhoneNeverAnswersEndsAtTheBoundAcrossAReconnect)
{
    PMAppModel &m = pairedWithAliceOpen();
    service->phone().data().addConversation(QStringLiteral("600"), QStringLiteral("Dana"),
                                            {QStringLiteral("+15550000600")});
    test::await(m.selectConversation(QStringLiteral("600")));
    ASSERT_LT(m.conversationList()->indexOf(QStringLiteral("600")), 0);
    service->phone().setAnswerHook(rpc::GET_CONVERSATION,
                                   [](const fakes::ReceivedRpc &) { return std::nullopt; });
    const Clock::TimePoint sentAt = clock->now();
    auto send = test::startShared(m.sendText(QStringLiteral("Hello Dana")));
    ASSERT_TRUE(runUntil([&] { return mine(m, "Hello Dana") != nullptr; }));
    EXPECT_EQ(statusLine(m, "Hello Dana"), QStringLiteral("Sending..."));
    ASSERT_TRUE(
        runUntil([&] { return service->phone().receivedRpcs(rpc::GET_CONVERSATION).size() == 1; }));

    dropAndReconnect(m);
    EXPECT_FALSE(send->done);
    ASSERT_TRUE(runUntil([&] { return send->done; }, PMAppModel::sendAnswerBound, 500ms));
    EXPECT_GE(clock->now() - sentAt, PMAppModel::sendAnswerBound);
    EXPECT_LT(clock->now() - sentAt, PMAppModel::sendAnswerBound + 5s);
    const conversations::Message *failed = mine(m, "Hello Dana");
    ASSERT_TRUE(failed);
    EXPECT_EQ(statusLine(m, "Hello Dana"), QStringLiteral("Failed"));
    EXPECT_TRUE(OutgoingMessageBuilder::canSendAgain(*failed));
    EXPECT_TRUE(service->phone().receivedRpcs(rpc::SEND_MESSAGE).isEmpty());
    const QString failedID = QString::fromStdString(failed->messageid());

    service->phone().setAnswerHook(rpc::GET_CONVERSATION, {});
    auto again = test::startShared(m.sendAgain(failedID));
    ASSERT_TRUE(runUntil([&] { return again->done; }));
    ASSERT_TRUE(runUntil([&] { return statusLine(m, "Hello Dana") == QStringLiteral("Sent"); }));
    EXPECT_EQ(service->phone().receivedRpcs(rpc::SEND_MESSAGE).size(), 1);
    EXPECT_GE(m.conversationList()->indexOf(QStringLiteral("600")), 0);
}

// A logout while a text waits for the phone's answer: the answer can no longer come, so the
// send ends with the session instead of waiting on.
TEST_F(SendingE2ETest, ALogoutEndsATextInFlight)
{
    PMAppModel &m = pairedWithAliceOpen();
    silenceThePhoneOnSends();
    auto send = test::startShared(m.sendText(QStringLiteral("Bye")));
    ASSERT_TRUE(
        runUntil([&] { return service->phone().receivedRpcs(rpc::SEND_MESSAGE).size() == 1; }));
    const Clock::TimePoint loggedOutAt = clock->now();
    auto logout = test::startShared(m.logout());
    ASSERT_TRUE(runUntil([&] { return logout->done && send->done; }, 10s));
    EXPECT_LT(clock->now() - loggedOutAt, PMAppModel::sendAnswerBound);
    EXPECT_EQ(m.screen(), PMAppModel::Screen::NeedsPairing);
    EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
    EXPECT_TRUE(m.messages().empty());
    // The phone forgot this browser: its requests after the logout are refused.
    rejectionsAllowedAfter = 0;
}

// A retry pass whose text the phone never answers, across a reconnect: the pass ends at the
// bound, and the text waits for the phone's word. A text typed meanwhile into the conversation
// waits behind it, posted nowhere, while the phone does not answer the question about the first.
// Once it answers (without the first text), the first goes once more and the second follows it.
TEST_F(SendingE2ETest, ARetryPassCaughtTheSameWayEndsAndALaterPassRuns)
{
    PMAppModel &m = pairedWithAliceOpen();
    queueOffline(m, {QStringLiteral("first")});
    const std::string first = mine(m, "first")->tmpid();
    silenceThePhoneOnSends();
    // (Nor does it answer a question about the conversation, for now.)
    service->phone().holdAnswers(rpc::LIST_MESSAGES);
    service->clearFault(Fault::Offline);
    ASSERT_TRUE(runUntil([&] { return sendsOf(first) == 1; }, 5min, 500ms));
    ASSERT_TRUE(m.isRetryingPendingMessages());

    dropAndReconnect(m);
    const auto waitsForThePhone = [&] {
        const auto queue = m.pendingMessageQueue();
        return !queue.empty() && queue.front().answerLost;
    };
    ASSERT_TRUE(runUntil(waitsForThePhone, PMAppModel::sendAnswerBound, 500ms));
    EXPECT_EQ(statusLine(m, "first"), QStringLiteral("Waiting to send..."));
    EXPECT_FALSE(OutgoingMessageBuilder::canSendAgain(*mine(m, "first")));
    EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();

    letThePhoneAnswerSends();
    auto typed = test::startShared(m.sendText(QStringLiteral("second")));
    ASSERT_TRUE(runUntil([&] { return typed->done; }));
    EXPECT_EQ(statusLine(m, "second"), QStringLiteral("Waiting to send..."));
    const std::string second = mine(m, "second")->tmpid();
    runUntil([] { return false; }, 2 * PMAppModel::sendAnswerBound, 1s);
    EXPECT_EQ(sendsOf(second), 0) << "the later text went ahead of the one that waits";
    EXPECT_EQ(sendsOf(first), 1);
    EXPECT_EQ(m.pendingMessageQueue().size(), 2u);

    service->phone().releaseHeldAnswers();
    ASSERT_TRUE(
        runUntil([&] { return statusLine(m, "second") == QStringLiteral("Sent"); }, 5min, 500ms));
    EXPECT_EQ(statusLine(m, "first"), QStringLiteral("Sent"));
    EXPECT_TRUE(m.pendingMessageQueue().empty());
    EXPECT_EQ(sendsOf(first), 2);
    EXPECT_EQ(sendsOf(second), 1);
    const auto sends = service->phone().receivedRpcs(rpc::SEND_MESSAGE);
    EXPECT_EQ(sends.last().payloadAs<client::SendMessageRequest>().tmpid(), second)
        << "the later text went ahead of the one that waited for the phone";
    EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
}

// Texts an earlier run left waiting go out after the next start's first connect, the network
// fine all along: nothing has to drop for them to leave. Each goes out once, in order.
TEST_F(SendingE2ETest, TextsQueuedByAnEarlierRunGoOutAfterTheFirstConnect)
{
    std::string first;
    std::string second;
    {
        PMAppModel &m = pairedWithAliceOpen();
        queueOffline(m, {QStringLiteral("first"), QStringLiteral("second")});
        first = mine(m, "first")->tmpid();
        second = mine(m, "second")->tmpid();
        test::await(m.pendingMessagesFile().waitForWrites());
    }
    stopClient();
    service->clearFault(Fault::Offline);
    nextCaseKeepingFiles();
    PMAppModel &m = makeSessionModel();
    ASSERT_EQ(m.pendingMessageQueue().size(), 0u);
    auto started = test::startShared(m.start(false));
    ASSERT_TRUE(runUntil([&] { return started->done; }));
    ASSERT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
    ASSERT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
    const int polls = service->log().count(Endpoint::ReceiveMessages);

    ASSERT_TRUE(runUntil([&] { return m.pendingMessageQueue().empty(); },
                         PMAppModel::pendingMessagesWatchInterval + 10s, 500ms));
    EXPECT_EQ(sendsOf(first), 1);
    EXPECT_EQ(sendsOf(second), 1);
    const auto sends = service->phone().receivedRpcs(rpc::SEND_MESSAGE);
    ASSERT_EQ(sends.size(), 2);
    EXPECT_EQ(sends[0].payloadAs<client::SendMessageRequest>().tmpid(), first);
    EXPECT_EQ(service->log().count(Endpoint::ReceiveMessages), polls) << "no reconnect";
    ASSERT_TRUE(runUntil([&] { return statusLine(m, "second") == QStringLiteral("Sent"); }));
    EXPECT_EQ(statusLine(m, "first"), QStringLiteral("Sent"));

    runUntil([] { return false; }, 2min, 1s);
    EXPECT_EQ(sendsOf(first), 1);
    EXPECT_EQ(sendsOf(second), 1);
}

// A queued text goes out in a pass while the phone is away, and Palomet quits before the phone
// answers. The next start posts it nowhere while the phone answers nothing: it waits, shown as
// waiting, for minutes. The phone comes back and acts on the one post: its copy settles the text
// as sent; one copy on the phone, one row.
TEST_F(SendingE2ETest, AQueuedTextOnItsWayAtTheQuitWaitsForThePhoneAcrossTheNextStart)
{
    std::string held;
    {
        PMAppModel &m = pairedWithAliceOpen();
        queueOffline(m, {QStringLiteral("held back")});
        held = mine(m, "held back")->tmpid();
        service->phone().holdAnswers(rpc::SEND_MESSAGE);
        service->clearFault(Fault::Offline);
        ASSERT_TRUE(runUntil([&] { return sendsOf(held) == 1; }, 2min, 500ms));
        // The end of the process, as the application's quit runs it.
        m.flushBeforeExit();
        ASSERT_EQ(m.pendingMessageQueue().size(), 1u);
        EXPECT_TRUE(m.pendingMessageQueue().front().answerLost);
    }
    endThisRun();
    // The phone is away from now on.
    service->phone().holdAllAnswers();
    PMAppModel &m = makeSessionModel();
    auto started = test::startShared(m.start(false));
    // (The start waits for the phone's conversation list, which the phone away never sends.)
    ASSERT_TRUE(runUntil([&] { return m.connectionStatusText() == QStringLiteral("Connected"); }));
    ASSERT_TRUE(runUntil([&] { return mine(m, "held back") != nullptr; }));
    runUntil([] { return false; }, 3min, 1s);
    EXPECT_EQ(sendsOf(held), 1);
    EXPECT_EQ(statusLine(m, "held back"), QStringLiteral("Waiting to send..."));
    EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();

    service->phone().releaseHeldAnswers();
    ASSERT_TRUE(runUntil([&] { return showsThePhonesCopy(m, "held back"); }, 1min, 500ms));
    ASSERT_TRUE(runUntil([&] { return m.pendingMessageQueue().empty(); }));
    runUntil([] { return false; }, 2min, 1s);
    EXPECT_EQ(sendsOf(held), 1);
    EXPECT_EQ(phonesCopiesOf(QStringLiteral("100"), held), 1);
    EXPECT_EQ(rowsOf(m, "held back"), 1);
    EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
    for (const char *unsent : {"Failed", "Waiting to send...", "Sending..."})
        EXPECT_NE(statusLine(m, "held back"), QString::fromLatin1(unsent));
}

// A reply typed into a notification finds no network and waits in the queue; its conversation
// is neither open nor cached. It goes out once the service is back, while the phone is away, and
// Palomet quits before the phone answers. The next start posts it nowhere and tells nothing
// while the phone answers nothing; the phone comes back and acts on the one post, and its
// conversation shows the reply once, as the phone's.
TEST_F(SendingE2ETest, AReplyOnItsWayAtTheQuitWaitsForThePhoneAndIsNeverToldAsNotSent)
{
    QString tmpID;
    {
        PMAppModel &m = pairedWithAliceOpen();
        service->goOffline();
        auto reply = test::startShared(
            m.sendMessage(QStringLiteral("see you at eight"), QStringLiteral("200")));
        ASSERT_TRUE(runUntil([&] { return reply->done; }));
        ASSERT_EQ(m.pendingMessageQueue().size(), 1u);
        tmpID = m.pendingMessageQueue().front().tmpID;
        ASSERT_TRUE(m.pendingMessageQueue().front().quickReply);
        service->phone().holdAnswers(rpc::SEND_MESSAGE);
        service->clearFault(Fault::Offline);
        ASSERT_TRUE(runUntil([&] { return sendsOf(tmpID.toStdString()) == 1; }, 2min, 500ms));
        m.flushBeforeExit();
    }
    endThisRun();
    service->phone().holdAllAnswers();
    PMAppModel &m = makeSessionModel();
    auto started = test::startShared(m.start(false));
    ASSERT_TRUE(runUntil([&] { return m.connectionStatusText() == QStringLiteral("Connected"); }));
    const auto notices = [&] {
        return std::count_if(center->added.begin(), center->added.end(), [](const auto &request) {
            return request.content.title == QStringLiteral("Reply not sent");
        });
    };
    runUntil([] { return false; }, 3min, 1s);
    EXPECT_EQ(sendsOf(tmpID.toStdString()), 1);
    EXPECT_EQ(notices(), 0);
    ASSERT_EQ(m.pendingMessageQueue().size(), 1u);

    service->phone().releaseHeldAnswers();
    ASSERT_TRUE(runUntil([&] { return m.pendingMessageQueue().empty(); }, 1min, 500ms));
    ASSERT_TRUE(runUntil([&] { return started->done; }));
    test::await(m.selectConversation(QStringLiteral("200")));
    ASSERT_TRUE(runUntil([&] { return showsThePhonesCopy(m, "see you at eight"); }));
    EXPECT_EQ(rowsOf(m, "see you at eight"), 1);
    runUntil([] { return false; }, 2min, 1s);
    EXPECT_EQ(sendsOf(tmpID.toStdString()), 1);
    EXPECT_EQ(phonesCopiesOf(QStringLiteral("200"), tmpID.toStdString()), 1);
    EXPECT_EQ(notices(), 0);
}

// The phone answers a queued text a moment after the quit began: the quit waits for it, and the
// text counts as sent, also at the next start, which posts nothing.
TEST_F(SendingE2ETest, AQueuedTextAnsweredWhileTheQuitWaitsIsSentOnce)
{
    std::string tmpID;
    {
        PMAppModel &m = pairedWithAliceOpen();
        queueOffline(m, {QStringLiteral("just in time")});
        tmpID = mine(m, "just in time")->tmpid();
        service->phone().holdAnswers(rpc::SEND_MESSAGE);
        service->clearFault(Fault::Offline);
        ASSERT_TRUE(runUntil([&] { return sendsOf(tmpID) == 1; }, 2min, 500ms));
        ASSERT_EQ(m.pendingMessageQueue().size(), 1u);
        // The phone answers once the end has begun.
        QTimer::singleShot(0, [this] { service->phone().releaseHeldAnswers(); });
        m.flushBeforeExit();
        EXPECT_TRUE(m.pendingMessageQueue().empty());
    }
    endThisRun();
    PMAppModel &m = makeSessionModel();
    auto started = test::startShared(m.start(false));
    ASSERT_TRUE(runUntil([&] { return started->done; }));
    EXPECT_TRUE(m.pendingMessageQueue().empty());
    runUntil([] { return false; }, 1min, 1s);
    EXPECT_EQ(sendsOf(tmpID), 1);
    ASSERT_TRUE(mine(m, "just in time"));
    for (const char *unsent : {"Failed", "Waiting to send...", "Sending..."})
        EXPECT_NE(statusLine(m, "just in time"), QString::fromLatin1(unsent));
}

// Sends fail as without a network while the long poll stays up: no reconnect comes, and the
// texts go out anyway once sends get through again, each once.
TEST_F(SendingE2ETest, TextsQueuedWhileTheLongPollStaysUpGoOutWithoutAReconnect)
{
    PMAppModel &m = pairedWithAliceOpen();
    ASSERT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
    const int polls = service->log().count(Endpoint::ReceiveMessages);
    service->setFault(Fault::Offline, Endpoint::SendMessage);
    std::vector<std::string> queued;
    for (const char *text : {"one", "two"}) {
        auto send = test::startShared(m.sendText(QString::fromUtf8(text)));
        ASSERT_TRUE(runUntil([&] { return send->done; }));
        ASSERT_EQ(statusLine(m, text), QStringLiteral("Waiting to send..."));
        queued.push_back(mine(m, text)->tmpid());
    }
    service->clearFault(Fault::Offline);
    ASSERT_EQ(m.pendingMessageQueue().size(), 2u);

    ASSERT_TRUE(runUntil([&] { return m.pendingMessageQueue().empty(); },
                         PMAppModel::pendingMessagesWatchInterval + 5s, 500ms));
    for (const std::string &tmpID : queued)
        EXPECT_EQ(sendsOf(tmpID), 1);
    EXPECT_EQ(service->log().count(Endpoint::ReceiveMessages), polls) << "no reconnect";
    EXPECT_EQ(service->openStreamCount(), 1);
    ASSERT_TRUE(runUntil([&] { return statusLine(m, "two") == QStringLiteral("Sent"); }));
    EXPECT_EQ(statusLine(m, "one"), QStringLiteral("Sent"));
    EXPECT_FALSE(m.hasErrorMessage());

    runUntil([] { return false; }, 2min, 1s);
    for (const std::string &tmpID : queued)
        EXPECT_EQ(sendsOf(tmpID), 1);
}

// The phone answers a queued text with a refusal while the network is there: it stays queued,
// but neither the interval nor a send that gets through sends it again and again; a text that
// waits for the network still goes out with them. The next reconnect sends it once more.
TEST_F(SendingE2ETest, AQueuedTextThePhoneRefusesWaitsForTheNextReconnect)
{
    PMAppModel &m = pairedWithAliceOpen();
    ASSERT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
    const auto interval = PMAppModel::pendingMessagesWatchInterval;
    const auto queueWithoutSends = [&](const QString &text) {
        service->setFault(Fault::Offline, Endpoint::SendMessage);
        auto send = test::startShared(m.sendText(text));
        EXPECT_TRUE(runUntil([&] { return send->done; }));
        service->clearFault(Fault::Offline);
        const auto *message = mine(m, text.toStdString());
        return message ? message->tmpid() : std::string();
    };
    const std::string refused = queueWithoutSends(QStringLiteral("refused"));
    ASSERT_FALSE(refused.empty());
    service->phone().setSendStatus(client::SendMessageResponse::FAILURE_2);
    ASSERT_TRUE(runUntil([&] { return sendsOf(refused) == 1; }, interval + 5s, 500ms));
    ASSERT_TRUE(runUntil([&] { return !m.isRetryingPendingMessages(); }));
    EXPECT_EQ(m.pendingMessageQueue().size(), 1u);

    service->phone().setSendStatus(client::SendMessageResponse::SUCCESS);
    const std::string waiting = queueWithoutSends(QStringLiteral("waiting"));
    ASSERT_TRUE(runUntil([&] { return sendsOf(waiting) == 1; }, interval + 5s, 500ms));
    auto typed = test::startShared(m.sendText(QStringLiteral("typed")));
    ASSERT_TRUE(runUntil([&] { return typed->done; }));
    ASSERT_EQ(statusLine(m, "typed"), QStringLiteral("Sent"));
    runUntil([] { return false; }, 5 * interval, 1s);
    EXPECT_EQ(sendsOf(refused), 1) << "sent again without a reconnect";
    EXPECT_EQ(sendsOf(waiting), 1);
    EXPECT_EQ(m.pendingMessageQueue().size(), 1u);
    EXPECT_EQ(statusLine(m, "refused"), QStringLiteral("Waiting to send..."));

    dropAndReconnect(m);
    ASSERT_TRUE(runUntil([&] { return m.pendingMessageQueue().empty(); }, 10s, 500ms));
    EXPECT_EQ(sendsOf(refused), 2);
    ASSERT_TRUE(runUntil([&] { return statusLine(m, "refused") == QStringLiteral("Sent"); }));
    runUntil([] { return false; }, 2 * interval, 1s);
    EXPECT_EQ(sendsOf(refused), 2);
}

TEST_F(SendingE2ETest, ATextThePhoneAcceptsShowsSent)
{
    PMAppModel &m = pairedWithAliceOpen();
    auto send = test::startShared(m.sendText(QStringLiteral("See you at noon")));
    ASSERT_TRUE(runUntil([&] { return send->done; }));
    ASSERT_TRUE(mine(m, "See you at noon")) << m.errorMessageText().toStdString();
    EXPECT_EQ(statusLine(m, "See you at noon"), QStringLiteral("Sent"));
    const std::string tmpID = mine(m, "See you at noon")->tmpid();
    EXPECT_EQ(sendsOf(tmpID), 1);
    const auto request = service->phone()
                             .receivedRpcs(rpc::SEND_MESSAGE)
                             .constLast()
                             .payloadAs<client::SendMessageRequest>();
    EXPECT_EQ(request.conversationid(), "100");
    EXPECT_EQ(request.messagepayload().participantid(), fakes::PhoneDatabase::selfParticipantId);
    EXPECT_TRUE(service->phone().lastProblem().isEmpty())
        << service->phone().lastProblem().toStdString();
    // The phone's echo takes the optimistic message's place: one row.
    ASSERT_TRUE(runUntil([&] { return mine(m, "See you at noon")->messageid() != tmpID; }));
    int rows = 0;
    for (const auto &message : m.messages())
        rows += message.messageinfo_size() > 0 &&
                message.messageinfo(0).messagecontent().content() == "See you at noon";
    EXPECT_EQ(rows, 1);
    EXPECT_FALSE(m.hasErrorMessage());
}

// A sent text deleted again: the conversation's preview in the list goes back to the message
// before it, at once and after the list is fetched from the phone again.
TEST_F(SendingE2ETest, DeletingTheNewestMessageLeavesThePreviousOneAsPreview)
{
    PMAppModel &m = pairedWithAliceOpen();
    const auto preview = [&] {
        const int row = m.conversationList()->indexOf(QStringLiteral("100"));
        return row < 0 ? std::string("(gone)")
                       : m.conversationList()->at(row).latestmessage().displaycontent();
    };
    ASSERT_FALSE(m.messages().empty());
    const std::string before = preview();
    ASSERT_FALSE(before.empty());

    auto send = test::startShared(m.sendText(QStringLiteral("Wrong chat, sorry")));
    ASSERT_TRUE(runUntil([&] { return send->done; }));
    ASSERT_TRUE(runUntil([&] {
        const auto *sent = mine(m, "Wrong chat, sorry");
        return sent && sent->messageid() != sent->tmpid();
    }));
    ASSERT_TRUE(runUntil([&] { return preview() == "Wrong chat, sorry"; }));

    test::await(m.deleteMessage(QString::fromStdString(mine(m, "Wrong chat, sorry")->messageid())));
    EXPECT_EQ(preview(), before);
    test::await(m.refreshConversations());
    EXPECT_EQ(preview(), before);
    EXPECT_FALSE(m.hasErrorMessage());
}

TEST_F(SendingE2ETest, OutOfReachTheTextWaitsAndGoesOutOnceWhenTheServiceIsBack)
{
    PMAppModel &m = pairedWithAliceOpen();
    // The network goes for the open long poll too, not only for the requests that follow.
    service->goOffline();
    auto send = test::startShared(m.sendText(QStringLiteral("Running late")));
    ASSERT_TRUE(runUntil([&] { return send->done; }));
    ASSERT_TRUE(mine(m, "Running late"));
    EXPECT_EQ(statusLine(m, "Running late"), QStringLiteral("Waiting to send..."));
    EXPECT_EQ(m.pendingMessageQueue().size(), 1u);
    EXPECT_FALSE(m.hasErrorMessage());
    const std::string tmpID = mine(m, "Running late")->tmpid();
    EXPECT_EQ(sendsOf(tmpID), 0);

    // The long poll is cut too: the model keeps trying to reconnect while nothing gets through.
    runUntil([] { return false; }, 20s, 500ms);
    EXPECT_EQ(sendsOf(tmpID), 0);
    service->clearFault(Fault::Offline);
    ASSERT_TRUE(runUntil([&] { return m.pendingMessageQueue().empty(); }, 5min, 500ms))
        << m.connectionStatusText().toStdString();
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
    EXPECT_EQ(sendsOf(tmpID), 1);
    ASSERT_TRUE(runUntil([&] { return statusLine(m, "Running late") == QStringLiteral("Sent"); }));
    // Later reconnects find nothing more to send.
    service->dropStreams();
    runUntil([] { return false; }, 30s, 500ms);
    EXPECT_EQ(sendsOf(tmpID), 1);
}

TEST_F(SendingE2ETest, APhotoReachesThePhoneDecryptable)
{
    PMAppModel &m = pairedWithAliceOpen();
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("beach.png"));
    const QByteArray picture = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40000, '\x5a');
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(picture);
    out.close();

    auto send = test::startShared(m.sendFile(QUrl::fromLocalFile(path)));
    ASSERT_TRUE(runUntil([&] { return send->done; }));
    EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
    const auto request = service->phone()
                             .receivedRpcs(rpc::SEND_MESSAGE)
                             .constLast()
                             .payloadAs<client::SendMessageRequest>();
    ASSERT_EQ(request.messagepayload().messageinfo_size(), 1);
    const auto &media = request.messagepayload().messageinfo(0).mediacontent();
    EXPECT_EQ(media.medianame(), "beach.png");
    EXPECT_EQ(media.mimetype(), "image/png");
    EXPECT_EQ(service->phone().receivedMedia(QString::fromStdString(media.mediaid())), picture);
    const auto &shown = m.messages().back();
    ASSERT_EQ(shown.messageinfo_size(), 1);
    EXPECT_EQ(shown.messageinfo(0).mediacontent().mediaid(), media.mediaid());
}

TEST_F(SendingE2ETest, AReceivedPictureIsDownloadedAndOpened)
{
    PMAppModel &m = pairedWithAliceOpen();
    const QByteArray picture = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(30000, '\x11');
    const auto media =
        service->phone().addMedia(picture, QStringLiteral("image/jpeg"), QStringLiteral("cat.jpg"));
    conversations::Message message =
        service->phone().receiveText(QStringLiteral("100"), QStringLiteral("look"));
    message.set_messageid("incoming-photo");
    *message.add_messageinfo()->mutable_mediacontent() = media;
    service->phone().pushMessage(message);
    ASSERT_TRUE(runUntil([&] {
        for (const auto &shown : m.messages()) {
            if (shown.messageid() == "incoming-photo")
                return true;
        }
        return false;
    }));

    m.requestOpenAttachment(QStringLiteral("incoming-photo"));
    ASSERT_TRUE(runUntil([&] { return !opener->launched.isEmpty(); }))
        << m.errorMessageText().toStdString();
    QFile opened(opener->launched.first());
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll(), picture);
    EXPECT_TRUE(opener->launched.first().endsWith(QStringLiteral(".jpg")));
    EXPECT_TRUE(opener->revealed.isEmpty());
    EXPECT_FALSE(m.hasErrorMessage());
}

// The connection of a send is reset after the service took the post and before its answer came
// back. The network stack does not post it again, and nothing else does: the service sees one
// post, the phone holds one copy, and the user sees one message, not told that it failed.
class LostAnswerE2ETest : public SendingE2ETest
{
protected:
    LostAnswerE2ETest()
    {
        // (A session paired by QR code sends its messaging calls to this one of the two hosts.)
        Endpoints endpoints = test::endpointsOf(*service);
        endpoints.instantMessagingBaseURLGoogle = relay.baseUrl().toString();
        auto live = std::make_shared<PMLiveClientFactory>(endpoints, clock);
        adjustEnvironment = [live, opener = opener, center = center](PMAppEnvironment &env) {
            env.clientFactory = live;
            env.opener = opener;
            env.notificationCenter = center;
        };
    }
    // The service's "/SendMessage" posts that carried a send of `tmpID`.
    int postsOf(const std::string &tmpID) { return sendsOf(tmpID); }

    test::AnswerCuttingRelay relay{quint16(service->googleBaseUrl().port())};
};

TEST_F(LostAnswerE2ETest, ASendWhoseAnswerIsCutOffReachesThePhoneOnce)
{
    PMAppModel &m = pairedWithAliceOpen();
    ASSERT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
    // A text typed in the window, and a reply typed into a notification.
    struct Send
    {
        const char *text;
        std::function<QCoro::Task<void>()> start;
    };
    const Send sends[] = {
        {"typed", [&] { return m.sendText(QStringLiteral("typed")); }},
        {"replied",
         [&] { return m.sendMessage(QStringLiteral("replied"), QStringLiteral("100")); }},
    };
    for (const Send &send : sends) {
        SCOPED_TRACE(send.text);
        const int cutsBefore = relay.cuts();
        relay.armOnce();
        auto sending = test::startShared(send.start());
        ASSERT_TRUE(runUntil([&] { return sending->done; }, PMAppModel::sendAnswerBound + 10s));
        ASSERT_EQ(relay.cuts(), cutsBefore + 1) << "the answer was not cut off";
        // However the send ended (the phone's answer on the long poll, or the lost connection),
        // the phone's copy settles it; time for every pass that could post it again.
        ASSERT_TRUE(runUntil([&] {
            const auto *shown = mine(m, send.text);
            return shown && shown->messageid() != shown->tmpid();
        }));
        runUntil([] { return false; },
                 PMAppModel::sendAnswerBound + 3 * PMAppModel::pendingMessagesWatchInterval, 1s);
        const std::string tmpID = mine(m, send.text)->tmpid();
        EXPECT_EQ(postsOf(tmpID), 1);
        EXPECT_EQ(phonesCopiesOf(QStringLiteral("100"), tmpID), 1);
        EXPECT_TRUE(m.pendingMessageQueue().empty());
        EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
        EXPECT_NE(statusLine(m, send.text), QStringLiteral("Failed"));
        int rows = 0;
        for (const auto &message : m.messages())
            rows += message.messageinfo_size() > 0 &&
                    message.messageinfo(0).messagecontent().content() == send.text;
        EXPECT_EQ(rows, 1);
    }
    EXPECT_TRUE(std::none_of(center->added.begin(), center->added.end(), [](const auto &r) {
        return r.content.title == QStringLiteral("Reply not sent");
    }));
}

// The phone takes the text, stores it and echoes it, and the long poll breaks right after the
// echo: the phone's answer is lost with it, and the send ends at its bound without one. The
// echo showed that it went: nothing posts it again, and nothing calls it failed.
TEST_F(LostAnswerE2ETest, TheLongPollDropsRightAfterTheEcho)
{
    PMAppModel &m = pairedWithAliceOpen();
    ASSERT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
    fakes::SimulatedPhone &phone = service->phone();
    phone.setAnswerHook(rpc::SEND_MESSAGE, [&phone](const fakes::ReceivedRpc &rpc) {
        if (const auto stored = phone.data().storeSent(rpc.payloadAs<client::SendMessageRequest>()))
            phone.pushMessage(*stored);
        return std::optional<QByteArray>();
    });
    struct Send
    {
        const char *text;
        std::function<QCoro::Task<void>()> start;
    };
    const Send sends[] = {
        {"typed", [&] { return m.sendText(QStringLiteral("typed")); }},
        {"replied",
         [&] { return m.sendMessage(QStringLiteral("replied"), QStringLiteral("100")); }},
    };
    for (const Send &send : sends) {
        SCOPED_TRACE(send.text);
        auto sending = test::startShared(send.start());
        ASSERT_TRUE(runUntil([&] {
            const auto *shown = mine(m, send.text);
            return shown && shown->messageid() != shown->tmpid();
        }));
        const std::string tmpID = mine(m, send.text)->tmpid();
        service->dropStreams();
        ASSERT_TRUE(
            runUntil([&] { return sending->done; }, PMAppModel::sendAnswerBound + 10s, 500ms));
        runUntil([] { return false; },
                 PMAppModel::sendAnswerBound + 3 * PMAppModel::pendingMessagesWatchInterval, 1s);
        EXPECT_EQ(postsOf(tmpID), 1);
        EXPECT_EQ(phonesCopiesOf(QStringLiteral("100"), tmpID), 1);
        EXPECT_TRUE(m.pendingMessageQueue().empty());
        EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
        EXPECT_NE(statusLine(m, send.text), QStringLiteral("Failed"));
    }
    EXPECT_TRUE(std::none_of(center->added.begin(), center->added.end(), [](const auto &r) {
        return r.content.title == QStringLiteral("Reply not sent");
    }));
}

// The phone is away when a text goes and the answer of its post is cut off after the service
// took it: the text waits for the phone's answer until the bound, then for its word, shown as
// waiting, never as failed. Palomet quits and starts again: the text is posted nowhere while the
// phone answers nothing. The phone comes back: one post, one copy, one row.
TEST_F(LostAnswerE2ETest, AQuitBetweenTheLostAnswerAndThePhonesReturn)
{
    std::string tmpID;
    {
        PMAppModel &m = pairedWithAliceOpen();
        ASSERT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
        service->phone().holdAllAnswers();
        relay.armOnce();
        auto sending = test::startShared(m.sendText(QStringLiteral("late echo")));
        ASSERT_TRUE(runUntil([&] { return relay.cuts() == 1; }));
        runUntil([] { return false; }, PMAppModel::sendAnswerBound / 2, 1s);
        EXPECT_EQ(statusLine(m, "late echo"), QStringLiteral("Sending..."));
        ASSERT_TRUE(runUntil([&] { return sending->done; }, PMAppModel::sendAnswerBound, 500ms));
        ASSERT_EQ(statusLine(m, "late echo"), QStringLiteral("Waiting to send..."));
        EXPECT_FALSE(m.hasErrorMessage());
        tmpID = mine(m, "late echo")->tmpid();
        m.flushBeforeExit();
        ASSERT_EQ(m.pendingMessageQueue().size(), 1u);
    }
    endThisRun();
    PMAppModel &m = makeSessionModel();
    auto started = test::startShared(m.start(false));
    ASSERT_TRUE(runUntil([&] { return m.connectionStatusText() == QStringLiteral("Connected"); }));
    runUntil([] { return false; }, 3min, 1s);
    EXPECT_EQ(postsOf(tmpID), 1) << "posted again while the phone said nothing";
    EXPECT_EQ(statusLine(m, "late echo"), QStringLiteral("Waiting to send..."));
    service->phone().releaseHeldAnswers();
    ASSERT_TRUE(runUntil([&] { return m.pendingMessageQueue().empty(); }, 1min, 500ms));
    ASSERT_TRUE(runUntil([&] { return showsThePhonesCopy(m, "late echo"); }));
    runUntil([] { return false; },
             PMAppModel::sendAnswerBound + 3 * PMAppModel::pendingMessagesWatchInterval, 1s);
    EXPECT_EQ(postsOf(tmpID), 1);
    EXPECT_EQ(phonesCopiesOf(QStringLiteral("100"), tmpID), 1);
    EXPECT_EQ(rowsOf(m, "late echo"), 1);
    EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
    EXPECT_NE(statusLine(m, "late echo"), QStringLiteral("Failed"));
}

} // namespace
} // namespace palomet
