// Read markers (0.9 s after a load or an incoming message, once per message, only while the
// application is active) and typing in both directions (2.0 s refresh, 2.2 s automatic stop,
// 8 s incoming line), all in virtual time.
#include "ConversationFixtures.h"

#include "services/RegisteredPreferences.h"
#include "transport/GMHTTPError.h"

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace test;
using namespace std::chrono_literals;

class ReadStateTest : public ReadyModelTest
{
protected:
    std::shared_ptr<FakeClient> startWith(const MessageList &messages, bool unread = true)
    {
        conversations::Conversation open = conversationRecord("c", 20);
        open.set_unread(unread);
        return startReady({open, conversationRecord("d", 10)},
                          {{QStringLiteral("c"), messagePage(messages)},
                           {QStringLiteral("d"), messagePage({messageFrom("d", "d1", 1, false)})}},
                          QStringLiteral("c"));
    }
    QStringList marked(const std::shared_ptr<FakeClient> &client)
    {
        QStringList out;
        for (const auto &call : client->calls(ClientOp::markRead))
            out << call.args.join(QLatin1Char('/'));
        return out;
    }
};

TEST_F(ReadStateTest, TheNewestMessageFromTheOtherSideIsMarkedOnceAfterTheDelay)
{
    auto client =
        startWith({messageFrom("c", "theirs", 1, false), messageFrom("c", "mine", 2, true)});
    PMAppModel &m = model();
    m.scheduleMarkRead();
    advance(800ms);
    EXPECT_TRUE(marked(client).isEmpty());
    advance(100ms);
    EXPECT_EQ(marked(client), QStringList{"c/theirs"});
    EXPECT_FALSE(m.conversationList()->find(QStringLiteral("c"))->unread());
    EXPECT_FALSE(await(m.cache()->loadConversations())->front().unread());
    EXPECT_EQ(m.lastMarkedReadByConversation().value(QStringLiteral("c")),
              QStringLiteral("theirs"));

    // Opening the conversation again, with nothing new from the other side: no second marker.
    drive(m.selectConversation(QStringLiteral("d")));
    advance(1s);
    drive(m.selectConversation(QStringLiteral("c")));
    advance(1s);
    EXPECT_EQ(marked(client), (QStringList{"c/theirs", "d/d1"}));

    // A burst of incoming messages: one marker, for the newest, 0.9 s after the last.
    for (int i = 0; i < 3; ++i) {
        m.upsertOpenConversationMessage(messageFrom("c", "in" + std::to_string(i), 10 + i, false));
        m.scheduleMarkRead();
        advance(500ms);
    }
    advance(400ms);
    EXPECT_EQ(marked(client).mid(2), QStringList{"c/in2"});
}

TEST_F(ReadStateTest, AConversationOfOnlyTheUsersMessagesMarksItsNewest)
{
    auto client = startWith({messageFrom("c", "a", 1, true), messageFrom("c", "b", 2, true)});
    model().scheduleMarkRead();
    advance(1s);
    EXPECT_EQ(marked(client), QStringList{"c/b"});
}

TEST_F(ReadStateTest, NothingIsMarkedWithoutReceiptsOrWhileAnotherApplicationIsActive)
{
    auto client = startWith({messageFrom("c", "theirs", 1, false)});
    PMAppModel &m = model();
    defaults->setValue(QLatin1String(PreferenceKeys::sendReadReceipts), false);
    m.scheduleMarkRead();
    advance(1s);
    defaults->setValue(QLatin1String(PreferenceKeys::sendReadReceipts), true);
    activeState->setPhase(ScenePhase::inactive);
    m.scheduleMarkRead();
    advance(1s);
    EXPECT_TRUE(marked(client).isEmpty());

    // Only the trigger asks: going to the back during the delay does not stop the marker.
    activeState->setPhase(ScenePhase::active);
    m.scheduleMarkRead();
    activeState->setPhase(ScenePhase::background);
    advance(1s);
    EXPECT_EQ(marked(client), QStringList{"c/theirs"});
}

TEST_F(ReadStateTest, AFailedMarkerIsSentAgainAndAMovedSelectionSendsNone)
{
    auto client = startWith({messageFrom("c", "theirs", 1, false)});
    PMAppModel &m = model();
    client->fail(ClientOp::markRead, GMHTTPError::httpError(500, std::nullopt));
    m.scheduleMarkRead();
    advance(1s);
    EXPECT_TRUE(m.conversationList()->find(QStringLiteral("c"))->unread()) << "nothing recorded";
    m.scheduleMarkRead();
    advance(1s);
    EXPECT_EQ(marked(client), (QStringList{"c/theirs", "c/theirs"}));
    EXPECT_FALSE(m.conversationList()->find(QStringLiteral("c"))->unread());

    // Another conversation opened within the delay: the pending marker for it ends unsent; the
    // new conversation's load triggers its own.
    m.upsertOpenConversationMessage(messageFrom("c", "later", 5, false));
    m.scheduleMarkRead();
    advance(300ms);
    drive(m.selectConversation(QStringLiteral("d")), std::chrono::milliseconds(200),
          std::chrono::milliseconds(1));
    advance(1s);
    EXPECT_EQ(marked(client).mid(2), QStringList{"d/d1"});
}

class TypingTest : public ReadyModelTest
{
protected:
    void SetUp() override
    {
        conversations::Conversation open = conversationRecord("c", 20);
        *open.add_participants() = participantRecord("Me", "+15550000001", true);
        *open.add_participants() = participantRecord("Bea", "+15550102000");
        *open.add_participants() = participantRecord("+15550103000", "+15550103000");
        client = startReady({open, conversationRecord("d", 10)}, {}, QStringLiteral("c"));
    }
    QStringList notices()
    {
        QStringList out;
        for (const auto &call : client->calls(ClientOp::setTyping))
            out << call.args.join(QLatin1Char('/'));
        return out;
    }
    void type(const char *text) { drive(model().updateOutgoingTyping(QString::fromUtf8(text))); }
    events::TypingData report(const char *conversation, const char *number, bool started)
    {
        events::TypingData data;
        data.set_conversationid(conversation);
        if (number)
            data.mutable_user()->set_number(number);
        data.set_type(started ? events::STARTED_TYPING : events::STOPPED_TYPING);
        return data;
    }

    std::shared_ptr<FakeClient> client;
};

TEST_F(TypingTest, TheNoticeIsRefreshedWhileTypingAndWithdrawnAfterAPause)
{
    type("h");
    EXPECT_EQ(notices(), QStringList{"c/true"});
    advance(1s);
    type("he");
    advance(1s);
    type("hel"); // 2.0 s since the notice: still fresh
    EXPECT_EQ(notices(), QStringList{"c/true"});
    advance(50ms);
    type("hell"); // just past 2.0 s since the notice
    EXPECT_EQ(notices(), (QStringList{"c/true", "c/true"}));
    advance(2100ms);
    EXPECT_EQ(notices().size(), 2);
    // 2.2 s after the last change the automatic stop sends "stopped", although stopping clears
    // the stop's own task slot first.
    advance(100ms);
    EXPECT_EQ(notices(), (QStringList{"c/true", "c/true", "c/false"}));
    EXPECT_FALSE(model().isOutgoingTypingActive());
    advance(10s);
    EXPECT_EQ(notices().size(), 3) << "one stop only";
}

TEST_F(TypingTest, ClearingTheComposerOrSendingStopsAtOnce)
{
    type("hi");
    type(" \n\t ");
    EXPECT_EQ(notices(), (QStringList{"c/true", "c/false"}));
    type("again");
    drive(model().stopOutgoingTyping());
    EXPECT_EQ(notices().last(), QStringLiteral("c/false"));
    advance(5s);
    EXPECT_EQ(notices().size(), 4) << "the pending automatic stop went with it";
    type("   ");
    EXPECT_EQ(notices().size(), 4) << "nothing to withdraw";
}

TEST_F(TypingTest, AFailedNoticeTriesAgainAndTheSwitchWithdrawsWhereItWasSent)
{
    client->fail(ClientOp::setTyping, GMHTTPError::httpError(500, std::nullopt));
    type("a");
    EXPECT_FALSE(model().isOutgoingTypingActive());
    type("ab"); // at once: the failed notice left nothing active
    EXPECT_EQ(notices(), (QStringList{"c/true", "c/true"}));
    EXPECT_TRUE(model().isOutgoingTypingActive());

    // The preference is switched off while a notice is on: the stop tells the phone nothing.
    defaults->setValue(QLatin1String(PreferenceKeys::sendTypingIndicators), false);
    drive(model().stopOutgoingTyping());
    EXPECT_EQ(notices().size(), 2);
    EXPECT_FALSE(model().isOutgoingTypingActive());
    type("abc");
    EXPECT_EQ(notices().size(), 2);
    defaults->setValue(QLatin1String(PreferenceKeys::sendTypingIndicators), true);

    type("abcd");
    drive(model().selectConversation(QStringLiteral("d")));
    EXPECT_EQ(notices().last(), QStringLiteral("c/false"));
}

TEST_F(TypingTest, AStartedNoticeThatLandsAfterAStopIsWithdrawn)
{
    client->delay(ClientOp::setTyping, 1s);
    auto typing = startShared(model().updateOutgoingTyping(QStringLiteral("x")));
    ASSERT_TRUE(runUntil([&] { return client->inFlight() == 1; }));
    drive(model().stopOutgoingTyping()); // nothing active yet
    advance(1s);
    ASSERT_TRUE(runUntil([&] { return typing->done; }));
    settleEvents();
    EXPECT_EQ(notices(), (QStringList{"c/true", "c/false"}));
    EXPECT_FALSE(model().isOutgoingTypingActive());
}

TEST_F(TypingTest, AKeystrokeWhileTheAutomaticStopIsOnItsWayIsStillWithdrawn)
{
    // Whichever answer comes back first, the notice started by the late keystroke ends with a
    // stop of its own 2.2 s later, and nothing is left active.
    struct Case
    {
        const char *name;
        std::chrono::milliseconds stopAnswer, startAnswer;
    };
    for (const Case &c :
         {Case{"stop answered first", 500ms, 1000ms}, Case{"start answered first", 1000ms, 100ms},
          Case{"both at once", 300ms, 300ms}}) {
        SCOPED_TRACE(c.name);
        const qsizetype before = notices().size();
        type("a");
        client->delay(ClientOp::setTyping, c.stopAnswer);
        client->delay(ClientOp::setTyping, c.startAnswer);
        advance(2200ms);
        ASSERT_EQ(client->inFlight(), 1) << "the automatic stop is on its way";
        auto keystroke = startShared(model().updateOutgoingTyping(QStringLiteral("ab")));
        advance(1500ms);
        ASSERT_TRUE(keystroke->done);
        advance(5s);
        EXPECT_EQ(notices().mid(before), (QStringList{"c/true", "c/false", "c/true", "c/false"}));
        EXPECT_FALSE(model().isOutgoingTypingActive());
    }
}

TEST_F(TypingTest, TheSwitchWithdrawsTheNoticeWhereItWasSentWithoutWaitingForThePhone)
{
    // The phone answers the stop late, or never (a connection that takes requests in and does
    // not answer): the next conversation opens at once either way, and what is typed there is
    // that conversation's notice.
    struct Case
    {
        const char *name;
        std::chrono::milliseconds stopAnswer;
    };
    for (const Case &c : {Case{"a late answer", 500ms}, Case{"no answer", 1h}}) {
        SCOPED_TRACE(c.name);
        drive(model().selectConversation(QStringLiteral("c")));
        const qsizetype before = notices().size();
        type("a");
        client->delay(ClientOp::setTyping, c.stopAnswer);
        auto leaving = startShared(model().selectConversation(QStringLiteral("d")));
        ASSERT_TRUE(runUntil([&] { return leaving->done; })) << "the switch waited for the phone";
        EXPECT_EQ(model().selectedConversationID(), std::optional<QString>(QStringLiteral("d")));
        EXPECT_FALSE(model().isOutgoingTypingActive());
        type("x");
        advance(5s);
        EXPECT_EQ(notices().mid(before), (QStringList{"c/true", "c/false", "d/true", "d/false"}));
        EXPECT_FALSE(model().isOutgoingTypingActive());
    }
}

TEST_F(TypingTest, TheIncomingLineNamesTheTypistAndClearsItself)
{
    PMAppModel &m = model();
    m.handleTypingEvent(report("d", "+15550102000", true));
    EXPECT_FALSE(m.typingIndicatorText().has_value()) << "another conversation";

    m.handleTypingEvent(report("c", "+1 (555) 010-2000", true));
    EXPECT_EQ(m.typingIndicatorText(), QStringLiteral("Bea is typing..."));
    advance(5s);
    m.handleTypingEvent(report("c", "+15559999999", true));
    EXPECT_EQ(m.typingIndicatorText(), QStringLiteral("Typing...")) << "no such participant";
    advance(7s);
    EXPECT_TRUE(m.typingIndicatorText().has_value()) << "the 8 s start again with each report";
    advance(1s);
    EXPECT_FALSE(m.typingIndicatorText().has_value());

    m.handleTypingEvent(report("c", "+15550103000", true));
    EXPECT_EQ(m.typingIndicatorText(), QStringLiteral("+15550103000 is typing..."));
    m.handleTypingEvent(report("c", nullptr, false));
    EXPECT_FALSE(m.typingIndicatorText().has_value()) << "a stopped report clears at once";
    m.handleTypingEvent(report("c", nullptr, true));
    EXPECT_EQ(m.typingIndicatorText(), QStringLiteral("Typing..."));

    defaults->setValue(QLatin1String(PreferenceKeys::showTypingIndicators), false);
    m.handleTypingEvent(report("c", nullptr, false));
    EXPECT_EQ(m.typingIndicatorText(), QStringLiteral("Typing...")) << "reports are ignored";
}

} // namespace
} // namespace palomet
