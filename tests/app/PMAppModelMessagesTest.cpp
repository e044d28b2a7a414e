// The open conversation's messages: opening from the cache or the phone, older pages, the sync
// of the whole history, their failures, and a selection that changes while a page or a sync is
// on its way.
#include "ConversationFixtures.h"

#include "client/GMClientError.h"
#include "transport/GMHTTPError.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace test;
using namespace std::chrono_literals;
using IDs = std::vector<std::string>;
using Page = std::pair<QList<conversations::Message>, std::optional<client::Cursor>>;

// A conversation's history on the phone, answered newest first in pages after a cursor (the
// identifier of the last message of the page before), as the phone pages it.
struct PhoneHistory
{
    std::string conversationID;
    // Paging depends on this order: it walks from the newest message back, so the last message of
    // a page is its oldest.
    MessageList newestFirst;

    // Builds the messages from count down to 1, with timestamps ten times their numbers: m300 is
    // at 3000.
    PhoneHistory(std::string id, int count) : conversationID(std::move(id))
    {
        for (int i = count; i >= 1; --i)
            newestFirst.push_back(messageRecord(conversationID, idOf(i), i * 10));
    }
    static std::string idOf(int i)
    {
        char text[16];
        std::snprintf(text, sizeof text, "m%03d", i);
        return text;
    }
    // Gives up to count messages older than the cursor, and the cursor for the next page. "-"
    // means no cursor and starts at the newest. With 300 messages and a count of 75, "-" gives
    // m300 to m226 with cursor m226, and that cursor gives m225 to m151.
    std::pair<MessageList, std::optional<client::Cursor>> pageAfter(const QString &cursor,
                                                                    int count) const
    {
        std::size_t start = 0;
        if (cursor != QStringLiteral("-")) {
            while (start < newestFirst.size() &&
                   newestFirst[start].messageid() != cursor.toStdString())
                ++start;
            ++start;
        }
        const std::size_t end = std::min(newestFirst.size(), start + std::size_t(count));
        // A cursor that is not in the history leaves start one past the size, so it is brought
        // back to end and the page is empty.
        MessageList page(newestFirst.begin() + std::ptrdiff_t(std::min(start, end)),
                         newestFirst.begin() + std::ptrdiff_t(end));
        std::optional<client::Cursor> next;
        // The page that reaches the oldest message has no cursor, even when it is full; this is
        // how the model learns that the history ends.
        if (end < newestFirst.size() && !page.empty())
            next = cursorRecord(page.back().messageid());
        return {page, next};
    }
    // The reply works its page out when the request comes, from this object, so the history must
    // outlive the client's use of the reply. The conversation in args[0] is not looked at: a
    // request for another conversation would get these messages too.
    ClientReply pages(Clock::Duration delay = {}) const
    {
        ClientReply reply;
        reply.delay = delay;
        reply.compute = [this](const ClientCall &call) -> std::any {
            auto [messages, next] = pageAfter(call.args[2], call.args[1].toInt());
            // std::any gives back only the exact type put in, so the result is built as a Page
            // with a QList and not left as a pair with a MessageList.
            return Page(QList<conversations::Message>(messages.begin(), messages.end()), next);
        };
        return reply;
    }
    ClientReply responses(Clock::Duration delay = {}) const
    {
        ClientReply reply;
        reply.delay = delay;
        reply.compute = [this](const ClientCall &call) -> std::any {
            auto [messages, next] = pageAfter(call.args[2], call.args[1].toInt());
            client::ListMessagesResponse response;
            for (auto &m : messages)
                *response.add_messages() = m;
            // The field is left unset on the last page, because touching it through mutable_cursor
            // would make even an empty cursor count as present.
            if (next)
                *response.mutable_cursor() = *next;
            return response;
        };
        return reply;
    }
};

// Each test picks the conversation to start on and scripts the phone's answers. A test that needs
// another length of history assigns phoneA before startOn, as opening "a" already reads it.
class MessagesTest : public ReadyModelTest
{
protected:
    // "a" (uncached, 300 messages on the phone) and "b" (cached with two messages and a cursor).
    // The connect's refresh of the list opens `selected`: "a" is fetched then.
    std::shared_ptr<FakeClient> startOn(const QString &selected)
    {
        return startReady({conversationRecord("a", 20), conversationRecord("b", 10)},
                          {{QStringLiteral("b"), messagePage({messageRecord("b", "b1", 1, "one"),
                                                              messageRecord("b", "b2", 2, "two")},
                                                             "b1")}},
                          selected, [this](FakeClient &c) {
                              c.setDefault(ClientOp::listMessagesPage, phoneA.pages());
                              c.setDefault(ClientOp::listMessages, phoneA.responses());
                          });
    }
    // Empty when nothing is cached for the conversation.
    std::optional<PMCacheStore::CachedMessages> cached(const char *id)
    {
        return await(model().cache()->loadMessages(QString::fromLatin1(id)));
    }
    PhoneHistory phoneA{"a", 300};
};

TEST_F(MessagesTest, OpeningShowsTheCacheOrFetchesTheNewestPage)
{
    auto client = startOn(QStringLiteral("b"));
    PMAppModel &m = model();
    QSignalSpy reset(m.messageList(), &QAbstractItemModel::modelReset);

    drive(m.selectConversation(QStringLiteral("a")));
    ASSERT_EQ(client->calls(ClientOp::listMessagesPage).size(), 1);
    EXPECT_EQ(client->calls(ClientOp::listMessagesPage)[0].args, (QStringList{"a", "75", "-"}));
    ASSERT_EQ(m.messages().size(), 75u);
    // The newest 75 of 300 are m226 to m300; the phone sends them newest first and the model shows
    // them the other way round.
    EXPECT_EQ(m.messages().front().messageid(), "m226") << "oldest first";
    EXPECT_EQ(m.messages().back().messageid(), "m300");
    ASSERT_TRUE(m.messagesCursor());
    EXPECT_EQ(m.messagesCursor()->lastitemid(), "m226");
    EXPECT_TRUE(m.hasOlderMessages());
    const auto stored = cached("a");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->messages.size(), 75u);
    EXPECT_EQ(stored->cursor->lastitemid(), "m226");

    drive(m.selectConversation(QStringLiteral("b")));
    EXPECT_EQ(idsOf(m.messages()), (IDs{"b1", "b2"}));
    EXPECT_EQ(client->count(ClientOp::listMessagesPage), 1) << "cached: the phone is not asked";
    EXPECT_TRUE(m.hasOlderMessages());
    EXPECT_EQ(reset.size(), 0) << "the list changes by rows";

    // A new conversation asks the phone even with a cache, keeping the cached cursor.
    client->answer(
        ClientOp::listMessagesPage,
        Page({messageRecord("b", "b3", 3), messageRecord("b", "b2", 2)}, cursorRecord("b2")));
    drive(m.loadMessages(true, true));
    EXPECT_EQ(idsOf(m.messages()), (IDs{"b1", "b2", "b3"}));
    EXPECT_EQ(m.messages()[1].messageinfo_size(), 0) << "replaced whole by the fetched copy";
    // The page's own cursor, b2, is newer than b1; taking it would make the next older page fetch
    // b1 again.
    EXPECT_EQ(m.messagesCursor()->lastitemid(), "b1");
}

TEST_F(MessagesTest, OlderPagesFollowTheCursorUntilThereIsNone)
{
    // 160 messages make two full pages of 75 and a last one of 10. The start already fetches the
    // first, so the request counts below include it.
    phoneA = PhoneHistory("a", 160);
    auto client = startOn(QStringLiteral("a"));
    PMAppModel &m = model();
    drive(m.loadMessages(true, false));
    ASSERT_EQ(m.messages().size(), 75u);

    // A second request while one runs does nothing.
    client->script(ClientOp::listMessagesPage, phoneA.pages(2s));
    // The answer is held back for two seconds of the test's clock, so this request is still out
    // when the next one is made. That one must return at once, without a fetch of its own.
    auto first = startShared(m.loadOlderMessages());
    settleEvents();
    EXPECT_TRUE(m.isLoadingOlderMessages());
    drive(m.loadOlderMessages());
    advance(2s);
    ASSERT_TRUE(runUntil([&] { return first->done; }));
    EXPECT_FALSE(m.isLoadingOlderMessages());
    EXPECT_EQ(client->count(ClientOp::listMessagesPage), 2);
    EXPECT_EQ(client->calls(ClientOp::listMessagesPage)[1].args.last(), QStringLiteral("m086"));
    EXPECT_EQ(m.messages().size(), 150u);
    EXPECT_EQ(m.messages().front().messageid(), "m011");

    drive(m.loadOlderMessages());
    EXPECT_EQ(m.messages().size(), 160u);
    EXPECT_FALSE(m.messagesCursor().has_value());
    EXPECT_FALSE(m.hasOlderMessages());
    drive(m.loadOlderMessages());
    EXPECT_EQ(client->count(ClientOp::listMessagesPage), 3) << "no cursor: nothing to fetch";
}

TEST_F(MessagesTest, AFailedLoadShowsItsErrorAndKeepsWhatWasShown)
{
    auto client = startOn(QStringLiteral("b"));
    PMAppModel &m = model();
    client->fail(ClientOp::listMessagesPage, GMHTTPError::httpError(502, std::nullopt));
    drive(m.loadOlderMessages());
    EXPECT_EQ(m.errorMessage(), QStringLiteral("Failed to load messages: HTTP error: 502"));
    EXPECT_TRUE(log.contains(LogCategory::network, LogLevel::error,
                             QStringLiteral("Failed to load messages conv=b: HTTP error: 502")))
        << log.dump().toStdString();
    EXPECT_EQ(idsOf(m.messages()), (IDs{"b1", "b2"}));
    // The cursor stays, so a further try asks for the same page again.
    EXPECT_EQ(m.messagesCursor()->lastitemid(), "b1");
    EXPECT_FALSE(m.isLoadingOlderMessages());

    // An expired session is told apart from other failures: it has its own text and moves the
    // model to the pairing screen.
    client->fail(ClientOp::listMessagesPage, GMClientError::notLoggedIn());
    drive(m.loadOlderMessages());
    EXPECT_EQ(m.errorMessage(),
              QStringLiteral("Session expired while loading messages. Pair your phone again."));
    EXPECT_EQ(m.screen(), PMAppModel::Screen::NeedsPairing);
}

// A page of "a" that arrives after the user opened "b" goes nowhere: not into b's list, not
// into b's cache entry, and a's own list is no longer on screen.
TEST_F(MessagesTest, APageArrivingAfterTheUserMovedOnLeavesTheOtherConversationAlone)
{
    auto client = startOn(QStringLiteral("b"));
    PMAppModel &m = model();
    client->script(ClientOp::listMessagesPage, phoneA.pages(3s));
    auto opening = startShared(m.selectConversation(QStringLiteral("a")));
    // The request must be on its way before b is opened; otherwise the page might never be asked
    // for, and the test would show nothing. b comes from the cache, so its opening need not wait
    // for the phone.
    ASSERT_TRUE(runUntil([&] { return client->inFlight() == 1; }));
    drive(m.selectConversation(QStringLiteral("b")));
    EXPECT_EQ(idsOf(m.messages()), (IDs{"b1", "b2"}));

    advance(3s);
    ASSERT_TRUE(runUntil([&] { return opening->done; }));
    // The flag only says that the opening of a has ended; these turns let a stray write to the
    // list or the cache show itself.
    settleEvents();
    EXPECT_EQ(idsOf(m.messages()), (IDs{"b1", "b2"}));
    EXPECT_EQ(m.messagesCursor()->lastitemid(), "b1");
    const auto b = cached("b");
    ASSERT_TRUE(b);
    EXPECT_EQ(idsOf(b->messages), (IDs{"b1", "b2"}));
    EXPECT_FALSE(cached("a")) << "nothing written for a either: it was left before it came";
}

TEST_F(MessagesTest, TheSyncPagesThroughTheWholeHistoryWithItsProgress)
{
    phoneA = PhoneHistory("a", 450);
    auto client = startOn(QStringLiteral("a"));
    PMAppModel &m = model();
    drive(m.loadMessages(true, false));
    QStringList progress;
    // The texts are gathered from the signal, as drive returns only after the last one has been
    // cleared.
    QObject::connect(&m, &PMAppModel::syncProgressTextChanged,
                     [&] { progress << m.syncProgressText(); });
    drive(m.syncAllMessages());

    // 450 messages come as pages of 200, 200 and 50. The counts are of what the sync fetched: the
    // 75 shown before it are not added, since it starts again at the newest message and not where
    // the shown list ends.
    EXPECT_EQ(progress, (QStringList{"Syncing...", "Fetched 200 messages...",
                                     "Fetched 400 messages...", "Fetched 450 messages...", ""}));
    EXPECT_FALSE(m.isSyncingAllMessages());
    ASSERT_EQ(m.messages().size(), 450u);
    // Checks each place, so a gap or a second copy of one of the 75 already shown would be found.
    for (std::size_t i = 0; i < m.messages().size(); ++i)
        ASSERT_EQ(m.messages()[i].messageid(), PhoneHistory::idOf(int(i) + 1));
    EXPECT_FALSE(m.messagesCursor().has_value()) << "the last page had no cursor";
    EXPECT_TRUE(m.hasOlderMessages()) << "left as it was";
    const auto calls = client->calls(ClientOp::listMessages);
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].args, (QStringList{"a", "200", "-"}));
    EXPECT_EQ(cached("a")->messages.size(), 450u);
}

TEST_F(MessagesTest, TheSyncStopsAtAPageWithNothingNewAndOnFailure)
{
    auto client = startOn(QStringLiteral("a"));
    PMAppModel &m = model();
    // The phone repeats its first page: the second brings nothing new.
    client->script(ClientOp::listMessages, phoneA.responses());
    ClientReply again = phoneA.responses();
    // This answer ignores the cursor and gives the newest 200 again. The history has 300, so next
    // is always set here.
    again.compute = [this](const ClientCall &) -> std::any {
        auto [messages, next] = phoneA.pageAfter(QStringLiteral("-"), 200);
        client::ListMessagesResponse response;
        for (auto &msg : messages)
            *response.add_messages() = msg;
        *response.mutable_cursor() = *next;
        return response;
    };
    client->script(ClientOp::listMessages, again);
    drive(m.syncAllMessages());
    // Had the sync gone on, the default answers would have brought the other 100.
    EXPECT_EQ(m.messages().size(), 200u);
    ASSERT_TRUE(m.messagesCursor());
    EXPECT_EQ(m.messagesCursor()->lastitemid(), "m101") << "the cursor that page was asked with";

    // A failure keeps what was fetched, shown and cached, at the cursor of the failed request.
    client->script(ClientOp::listMessages, phoneA.responses());
    // Scripted answers are used up in order: the first page comes, then the request after m101
    // fails.
    client->fail(ClientOp::listMessages, GMHTTPError::httpError(500, std::nullopt));
    drive(m.syncAllMessages());
    EXPECT_EQ(m.errorMessage(), QStringLiteral("Sync failed: HTTP error: 500"));
    EXPECT_EQ(m.messagesCursor()->lastitemid(), "m101");
    EXPECT_FALSE(m.isSyncingAllMessages());
    EXPECT_EQ(m.syncProgressText(), QString());
    EXPECT_EQ(cached("a")->cursor->lastitemid(), "m101");

    client->fail(ClientOp::listMessages, GMClientError::notLoggedIn());
    drive(m.syncAllMessages());
    EXPECT_EQ(m.errorMessage(),
              QStringLiteral("Session expired while syncing messages. Pair your phone again."));
    EXPECT_FALSE(m.isSyncingAllMessages());
}

// Messages that arrive or are sent while the sync runs stay in view and in the cache, and the
// phone's copy of a sent message still replaces its optimistic entry.
TEST_F(MessagesTest, MessagesArrivingDuringTheSyncStay)
{
    phoneA = PhoneHistory("a", 300);
    auto client = startOn(QStringLiteral("a"));
    PMAppModel &m = model();
    client->setDefault(ClientOp::listMessages, phoneA.responses(1s));
    auto sync = startShared(m.syncAllMessages());
    ASSERT_TRUE(runUntil([&] { return client->inFlight() == 1; }));

    conversations::Message optimistic = messageRecord("a", "tmp_1", 5000, "sending", "tmp_1");
    m.upsertOpenConversationMessage(optimistic);
    advance(1s);
    // 201 is the first page of 200 with the optimistic message, so what follows happens between
    // the sync's two pages.
    ASSERT_TRUE(runUntil([&] { return m.messages().size() == 201u; }));
    // "live" is at 4000, past m300's 3000. "sent1" carries tmp_1, the optimistic entry's
    // identifier, and so takes its row: 300 and these two make the 302 below.
    m.upsertOpenConversationMessage(messageRecord("a", "live", 4000, "arrived"));
    m.upsertOpenConversationMessage(messageRecord("a", "sent1", 5000, "sending", "tmp_1"));
    advance(1s);
    advance(1s);
    ASSERT_TRUE(runUntil([&] { return sync->done; }));

    ASSERT_EQ(m.messages().size(), 302u);
    EXPECT_EQ(m.messages().front().messageid(), "m001");
    EXPECT_EQ(m.messages()[300].messageid(), "live");
    EXPECT_EQ(m.messages()[301].messageid(), "sent1") << "the echo replaced the optimistic copy";
    const auto stored = cached("a");
    ASSERT_TRUE(stored);
    EXPECT_EQ(idsOf(stored->messages), idsOf(m.messages()));
}

// The phone's history replaces what was shown: a message deleted on the phone leaves the list
// and the cache, while this client's queued text, one newer than the sync's start and one that
// arrived while the sync ran stay.
TEST_F(MessagesTest, AFullSyncDropsWhatThePhoneNoLongerHas)
{
    auto client = startOn(QStringLiteral("b")); // b1 and b2 cached
    PMAppModel &m = model();
    const std::int64_t now = clock->wallTime().time_since_epoch().count();
    const std::string queued = "tmp_000000000007";
    // Identifier and tmpid are the same, as in a copy the phone has not echoed yet. With its time
    // of 3 it stays as this client's own message, not as a new one.
    m.upsertOpenConversationMessage(messageRecord("b", queued, 3, "waiting", queued));
    m.upsertOpenConversationMessage(messageRecord("b", "ahead", now + 60'000'000, "clock ahead"));
    client->setDefault(ClientOp::listMessages,
                       FakeClient::reply(messagePage({messageRecord("b", "b2", 2, "two"),
                                                      messageRecord("b", "b0", 0, "zero")}),
                                         1s));
    auto sync = startShared(m.syncAllMessages());
    ASSERT_TRUE(runUntil([&] { return client->inFlight() == 1; }));
    // Its timestamp equals that of b1, which is dropped: it stays only because it arrived while
    // the sync ran.
    m.upsertOpenConversationMessage(messageRecord("b", "late", 1, "arrived during the sync"));
    advance(1s);
    ASSERT_TRUE(runUntil([&] { return sync->done; }));

    // The order is by timestamp: 0, 1, 2, 3 and then the one ahead of the clock.
    const IDs expected{"b0", "late", "b2", queued, "ahead"};
    EXPECT_EQ(idsOf(m.messages()), expected) << "b1 was deleted on the phone";
    const auto stored = cached("b");
    ASSERT_TRUE(stored);
    EXPECT_EQ(idsOf(stored->messages), expected);
    EXPECT_FALSE(stored->cursor) << "the whole history is known";
}

TEST_F(MessagesTest, ASyncOfAConversationTheUserLeftEndsWithoutTouchingTheNextOne)
{
    auto client = startOn(QStringLiteral("a"));
    PMAppModel &m = model();
    const IDs cachedBefore = idsOf(cached("a")->messages);
    client->setDefault(ClientOp::listMessages, phoneA.responses(2s));
    auto sync = startShared(m.syncAllMessages());
    ASSERT_TRUE(runUntil([&] { return client->inFlight() == 1; }));
    ASSERT_TRUE(m.isSyncingAllMessages());

    drive(m.selectConversation(QStringLiteral("b")));
    EXPECT_FALSE(m.isSyncingAllMessages()) << "the progress is a's, not b's";
    EXPECT_EQ(m.syncProgressText(), QString());
    advance(2s);
    ASSERT_TRUE(runUntil([&] { return sync->done; }));
    settleEvents();

    // a's 300 messages need two pages, so a sync that went on after the switch would have asked a
    // second time.
    EXPECT_EQ(client->count(ClientOp::listMessages), 1) << "no further page";
    EXPECT_EQ(idsOf(m.messages()), (IDs{"b1", "b2"}));
    EXPECT_EQ(idsOf(cached("b")->messages), (IDs{"b1", "b2"}));
    EXPECT_EQ(idsOf(cached("a")->messages), cachedBefore) << "a's own entry as it was";

    // b can be synced now, and its own sync is not stopped by the old one.
    client->setDefault(ClientOp::listMessages,
                       FakeClient::reply(messagePage({messageRecord("b", "b0", 0),
                                                      messageRecord("b", "b1", 1, "one"),
                                                      messageRecord("b", "b2", 2, "two")})));
    // The new default has no delay and no cursor: one page is the whole history, and the sync can
    // end without moving the clock.
    drive(m.syncAllMessages());
    EXPECT_EQ(idsOf(m.messages()), (IDs{"b0", "b1", "b2"}));
}

} // namespace
} // namespace palomet
