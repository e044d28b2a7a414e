// Messages and typing reports from the phone, through the model's event pipe: into the cache,
// the open conversation, its read marker and the conversation list; an unknown conversation
// brings a refresh of the list.
#include "ConversationFixtures.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace palomet {
namespace {

using namespace test;
using namespace std::chrono_literals;
using IDs = std::vector<std::string>;

// Each test starts from a ready model with "open" selected and "other" behind it. Results are read
// from the model's lists, its cache and the calls the fake client recorded.
class IncomingTest : public ReadyModelTest
{
protected:
    void SetUp() override
    {
        // Only the page of "open" comes with a cursor, o1, so a test can see whether an arrival
        // disturbs it.
        client = startReady(
            {conversationRecord("open", 20), conversationRecord("other", 10)},
            {{QStringLiteral("open"),
              messagePage({messageFrom("open", "o1", 100, false, "hi")}, "o1")},
             {QStringLiteral("other"), messagePage({messageFrom("other", "x1", 50, false, "yo")})}},
            QStringLiteral("open"));
        ASSERT_EQ(idsOf(model().messages()), (IDs{"o1"}));
    }
    // Raises one event and runs the event loop until the model reports it dispatched. The spy is
    // new for each call, so an earlier dispatch cannot end the wait. A failed assertion leaves
    // only this helper; the calling test goes on.
    void deliver(GMEvent event)
    {
        QSignalSpy dispatched(&model(), &PMAppModel::eventDispatched);
        client->raise(std::move(event));
        ASSERT_TRUE(runUntil([&] { return !dispatched.isEmpty(); }));
    }
    // The identifier must be in the list, since what the search finds is dereferenced at once. The
    // reference is to the list's own record, so the tests fetch it anew after each event.
    const conversations::Conversation &entry(const char *id)
    {
        return *model().conversationList()->find(QString::fromLatin1(id));
    }

    std::shared_ptr<FakeClient> client;
};

TEST_F(IncomingTest, AMessageOfTheOpenConversationIsShownCachedAndMarkedRead)
{
    PMAppModel &m = model();
    deliver(GMEvent::message(messageFrom("open", "o2", 200, false, "news"), false));
    EXPECT_EQ(idsOf(m.messages()), (IDs{"o1", "o2"}));
    EXPECT_EQ(entry("open").latestmessage().displaycontent(), "news");
    EXPECT_FALSE(entry("open").unread()) << "it is on screen";
    const auto cached = await(m.cache()->loadMessages(QStringLiteral("open")));
    ASSERT_TRUE(cached);
    EXPECT_EQ(idsOf(cached->messages), (IDs{"o1", "o2"}));
    ASSERT_TRUE(cached->cursor);
    EXPECT_EQ(cached->cursor->lastitemid(), "o1") << "the shown list's cursor stays with it";
    // By one second of the test's clock the read mark must have gone out, once, and naming the
    // newest message, o2.
    advance(1s);
    ASSERT_EQ(client->count(ClientOp::markRead), 1);
    EXPECT_EQ(client->calls(ClientOp::markRead)[0].args, (QStringList{"open", "o2"}));
}

TEST_F(IncomingTest, ABurstIntoTheOpenConversationIsCachedWhole)
{
    PMAppModel &m = model();
    // One spy covers the whole burst: deliver() would wait for each event, while here all 40 are
    // raised before the loop runs.
    QSignalSpy dispatched(&m, &PMAppModel::eventDispatched);
    IDs expected{"o1"};
    // Timestamps run from 200 to 239, all after o1's 100, so the expected order is the order of
    // raising.
    for (int i = 0; i < 40; ++i) {
        const std::string id = "b" + std::to_string(i);
        client->raise(GMEvent::message(messageFrom("open", id, 200 + i, false, id), false));
        expected.push_back(id);
    }
    ASSERT_TRUE(runUntil([&] { return dispatched.size() == 40; }));
    // The save comes a turn after the arrival, so the last message may not be in the cache yet
    // when its dispatch is reported.
    settleEvents();
    EXPECT_EQ(idsOf(m.messages()), expected);
    const auto cached = await(m.cache()->loadMessages(QStringLiteral("open")));
    ASSERT_TRUE(cached);
    EXPECT_EQ(idsOf(cached->messages), expected);
    ASSERT_TRUE(cached->cursor);
    EXPECT_EQ(cached->cursor->lastitemid(), "o1");
}

// A long conversation's save copies its rows a slice per turn. Leaving the conversation while the
// copy goes on writes the whole list at once, and the copy left behind writes nothing older over
// it. (Turns are run one by one so that the leave comes while the copy is under way; the outcome
// holds however far the copy got.)
TEST_F(IncomingTest, ALongConversationLeftWhileItsSaveGoesOnIsCachedWhole)
{
    PMAppModel &m = model();
    QSignalSpy dispatched(&m, &PMAppModel::eventDispatched);
    const int count = 3000;
    IDs expected{"o1"};
    for (int i = 0; i < count; ++i) {
        const std::string id = "b" + std::to_string(i);
        client->raise(GMEvent::message(messageFrom("open", id, 200 + i, false, id), false));
        expected.push_back(id);
    }
    // The limit is on real time: a lost event ends the loop instead of hanging the test, and the
    // assertion below reports the short count.
    QElapsedTimer waited;
    waited.start();
    while (dispatched.size() < count && waited.elapsed() < eventWaitLimitMs)
        QCoreApplication::processEvents();
    ASSERT_EQ(dispatched.size(), count);
    for (int turn = 0; turn < 2; ++turn)
        QCoreApplication::processEvents();
    await(m.selectConversation(QStringLiteral("other")));
    // Gives a copy that was left behind the turns to finish in; anything older it wrote would show
    // in the list loaded next.
    settleEvents();
    const auto cached = await(m.cache()->loadMessages(QStringLiteral("open")));
    ASSERT_TRUE(cached);
    EXPECT_EQ(idsOf(cached->messages), expected);
}

// The open conversation's messages are saved a turn after they arrive; what must not wait for
// that turn is done from the conversation list's change, in the very turn of the arrival.
TEST_F(IncomingTest, AnArrivalIsSavedBeforeTheConversationIsLeftOrTheProgramEnds)
{
    PMAppModel &m = model();
    // Runs act inside the next dataChanged of the conversation list, before the turn in which the
    // open conversation would be saved. The connection outlives this call, so the flag is shared
    // between the slot and the test, which reads it to make sure that act ran at all.
    const auto inTheTurnOfArrival = [&](std::function<void()> act) {
        auto done = std::make_shared<bool>(false);
        QObject::connect(m.conversationList(), &QAbstractItemModel::dataChanged,
                         m.conversationList(), [done, act]() {
                             // The flag is set before act runs, so a dataChanged that act itself
                             // causes, or one from a later delivery, does not run it again.
                             if (!std::exchange(*done, true))
                                 act();
                         });
        return done;
    };

    // The program ends: its last turn writes what is due to disk.
    const auto quit = inTheTurnOfArrival([&] { m.flushBeforeExit(); });
    deliver(GMEvent::message(messageFrom("open", "o2", 200, false, "last words"), false));
    ASSERT_TRUE(*quit);
    // A second store on the same directory stands for the next start: it can find o2 only if the
    // flush wrote it out.
    auto nextStart = PMCacheStore::create(m.cache()->rootPath(), clock);
    const auto onDisk = await(nextStart->loadMessages(QStringLiteral("open")));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(idsOf(onDisk->messages), (IDs{"o1", "o2"}));

    // Another conversation opens: the one left keeps its last message.
    const auto leave =
        inTheTurnOfArrival([&] { m.requestSelectConversation(QStringLiteral("other")); });
    deliver(GMEvent::message(messageFrom("open", "o3", 300, false, "bye"), false));
    ASSERT_TRUE(*leave);
    ASSERT_TRUE(runUntil([&] { return idsOf(m.messages()) == IDs{"x1"}; }));
    settleEvents();
    const auto cached = await(m.cache()->loadMessages(QStringLiteral("open")));
    ASSERT_TRUE(cached);
    EXPECT_EQ(idsOf(cached->messages), (IDs{"o1", "o2", "o3"}));
}

TEST_F(IncomingTest, OnlyANewMessageFromSomeoneElseMakesAnotherConversationUnread)
{
    PMAppModel &m = model();
    struct Case
    {
        const char *id;
        bool fromMe;
        bool isOld;
        bool unread;
    };
    const Case cases[] = {
        {"mine", true, false, false},
        {"old", false, true, false},
        {"theirs", false, false, true},
    };
    // Rising times make each case's message the newest in turn, so latestmessageid must follow all
    // three, the old one included, while the unread mark follows only the last.
    std::int64_t timestamp = 300;
    for (const Case &c : cases) {
        // The entry is const, so a copy with the mark cleared is put back in its row. Each case
        // then starts as read, whatever the one before it did.
        conversations::Conversation reset = entry("other");
        reset.set_unread(false);
        m.conversationList()->setAt(m.conversationList()->indexOf(QStringLiteral("other")), reset);
        deliver(GMEvent::message(messageFrom("other", c.id, timestamp++, c.fromMe), c.isOld));
        EXPECT_EQ(entry("other").unread(), c.unread) << c.id;
        EXPECT_EQ(entry("other").latestmessageid(), c.id);
    }
    EXPECT_EQ(idsOf(m.messages()), (IDs{"o1"})) << "not the open conversation's";
    EXPECT_EQ(idsOf(m.conversations()), (IDs{"other", "open"}));
    const auto cached = await(m.cache()->loadMessages(QStringLiteral("other")));
    EXPECT_EQ(idsOf(cached->messages), (IDs{"x1", "mine", "old", "theirs"}));
}

TEST_F(IncomingTest, AnUnknownConversationRefreshesTheListOnceShortlyAfter)
{
    PMAppModel &m = model();
    const int before = client->count(ClientOp::listConversations);
    // This answer lacks "other", so the last check also shows that the fetched list replaces the
    // old one.
    client->setDefault(ClientOp::listConversations, FakeClient::reply([] {
                           client::ListConversationsResponse list;
                           *list.add_conversations() = conversationRecord("new", 500);
                           *list.add_conversations() = conversationRecord("open", 20);
                           return list;
                       }()));
    deliver(GMEvent::message(messageFrom("new", "n1", 500, false), false));
    advance(300ms);
    deliver(GMEvent::message(messageFrom("new", "n2", 501, false), false));
    advance(500ms);
    // n1 came 0.8 s ago and n2 0.5 s ago. A wait counted from n1 would have ended at 0.6 s, so the
    // second message must have restarted it. After the next 100 ms n2's own 0.6 s are over, and
    // one request serves both.
    EXPECT_EQ(client->count(ClientOp::listConversations), before) << "0.6 s after the last";
    advance(100ms);
    EXPECT_EQ(client->count(ClientOp::listConversations), before + 1);
    EXPECT_EQ(idsOf(m.conversations()), (IDs{"new", "open"}));
}

TEST_F(IncomingTest, ATypingReportReachesTheTypingLine)
{
    events::TypingData typing;
    typing.set_conversationid("open");
    typing.set_type(events::STARTED_TYPING);
    deliver(GMEvent::typing(typing));
    EXPECT_EQ(model().typingIndicatorText(), QStringLiteral("Typing..."));
}

} // namespace
} // namespace palomet
