// The conversation list: paging through the inbox, the refresh with its failures, and the
// choice of the open conversation by the user and after a refresh.
#include "ConversationFixtures.h"

#include "ConversationPaging.h"
#include "client/GMClientError.h"
#include "services/RegisteredPreferences.h"
#include "transport/GMHTTPError.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace test;
using namespace std::chrono_literals;
using IDs = std::vector<std::string>;
using Page = std::pair<QList<conversations::Message>, std::optional<client::Cursor>>;

// Builds one answer of the phone. Without a cursor the field stays unset, which is how the paging
// knows the last page.
client::ListConversationsResponse page(const ConversationList &conversations,
                                       const char *cursor = nullptr)
{
    client::ListConversationsResponse response;
    for (const auto &c : conversations)
        *response.add_conversations() = c;
    // Calling mutable_cursor() at all would mark the field as present, even with nothing in it, so
    // it is reached only when there is a cursor.
    if (cursor)
        *response.mutable_cursor() = cursorRecord(cursor);
    return response;
}

class ConversationPagingTest : public ModelTest
{
protected:
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>(clock);
};

TEST_F(ConversationPagingTest, PagesAreMergedUntilOneComesWithoutACursor)
{
    // The queued answers are used in order, one for each call. The entry without an identifier has
    // the highest timestamp, so it would head the list if it were kept.
    client->answer(ClientOp::listConversations,
                   page({conversationRecord("a", 10, "a1"), conversationRecord("b", 50),
                         conversationRecord("", 99)},
                        "p1"));
    // Two duplicates across pages: "b" comes with 40 after 50, so the first copy wins; "a" comes
    // with 10 after 10, so the later one does.
    client->answer(ClientOp::listConversations,
                   page({conversationRecord("a", 10, "a2"), conversationRecord("c", 30),
                         conversationRecord("b", 40, "older")},
                        "p2"));
    // A full page without a cursor is the last one.
    ConversationList last;
    for (int i = 0; i < 75; ++i)
        last.push_back(conversationRecord("x" + std::to_string(i), 20));
    // 75 entries fill a page of 75, so only the missing cursor, not a short page, can end the
    // paging here.
    client->answer(ClientOp::listConversations, page(last));

    const ConversationList list = await(fetchAllConversations(client, 75, 30));
    // "a", "b" and "c" once each, plus x0 to x74: 3 + 75 = 78. The entry without an identifier is
    // left out.
    ASSERT_EQ(list.size(), 78u);
    // Newest first: b (50), c (30), then the entries at 20 in the order they arrived, and a (10)
    // at the end.
    EXPECT_EQ(idsOf(ConversationList(list.begin(), list.begin() + 4)), (IDs{"b", "c", "x0", "x1"}));
    EXPECT_EQ(list[0].name(), "") << "the newer copy of b stays";
    EXPECT_EQ(list.back().conversationid(), "a");
    EXPECT_EQ(list.back().name(), "a2") << "equal timestamps: the later page's copy";
    const auto calls = client->calls(ClientOp::listConversations);
    ASSERT_EQ(calls.size(), 3);
    // The arguments are the page size, the folder and the cursor, with "-" standing for none on
    // the first call.
    EXPECT_EQ(calls[0].args,
              (QStringList{"75", QString::number(client::ListConversationsRequest::INBOX), "-"}));
    // Each page's cursor is handed on with the next call.
    EXPECT_EQ(calls[1].args.last(), QStringLiteral("p1"));
    EXPECT_EQ(calls[2].args.last(), QStringLiteral("p2"));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Conversation pagination hit page cap")), 0);
}

TEST_F(ConversationPagingTest, TheCapStopsThePagingAndIsLogged)
{
    struct Case
    {
        // Pages are counted from 0, so with 29 the pages 0 to 28 carry a cursor and page 29, the
        // thirtieth, does not.
        int pagesWithCursor; // the pages after these come without one
        int cap;
        int calls;
        bool warned;
    };
    // A cap of 30 is reported whenever 30 pages were fetched, even if the thirtieth had no cursor.
    // With 28 the paging ends by itself after 29 calls. A cap of 0 asks for nothing and reports
    // nothing.
    const Case cases[] = {
        {100, 30, 30, true}, // more than the cap: truncated
        {29, 30, 30, true},  // exactly the cap needed: still reported
        {28, 30, 29, false},
        {5, 0, 0, false},
    };
    for (const Case &c : cases) {
        // A new client for each case, so its count of calls starts at zero.
        auto paged = std::make_shared<FakeClient>(clock);
        int served = 0;
        ClientReply reply;
        // The counter is captured by reference so that it goes on from call to call; it outlives
        // the fetch, which is awaited within the same turn of the loop.
        reply.compute = [&served, c](const ClientCall &) -> std::any {
            const int n = served++;
            const std::string id = "c" + std::to_string(n);
            return page({conversationRecord(id, n)}, n < c.pagesWithCursor ? id.c_str() : nullptr);
        };
        paged->setDefault(ClientOp::listConversations, reply);
        // The fixture's log is shared by the cases. Left in place, the warning of the second case,
        // also with cap=30, would be found in the third, which expects none.
        log.clear();
        const ConversationList list = await(fetchAllConversations(paged, 75, c.cap));
        EXPECT_EQ(paged->count(ClientOp::listConversations), c.calls) << c.pagesWithCursor;
        // Each page holds one conversation with an identifier of its own, so the list is as long
        // as the number of calls, also when it was cut off.
        EXPECT_EQ(int(list.size()), c.calls);
        EXPECT_EQ(log.contains(LogCategory::network, LogLevel::error,
                               QStringLiteral("Conversation pagination hit page cap=") +
                                   QString::number(c.cap) +
                                   QStringLiteral("; list may be truncated")),
                  c.warned)
            << c.pagesWithCursor << "\n"
            << log.dump().toStdString();
    }
}

TEST_F(ConversationPagingTest, AFailedPageFailsTheWholeFetch)
{
    client->answer(ClientOp::listConversations, page({conversationRecord("a", 1)}, "p1"));
    // The first page has already arrived when this one fails; the error reaches the caller instead
    // of a list with "a" alone.
    client->fail(ClientOp::listConversations, GMHTTPError::httpError(500, std::nullopt));
    EXPECT_THROW(await(fetchAllConversations(client, 75, 30)), GMHTTPError);
}

class ConversationListTest : public ReadyModelTest
{
protected:
    // Three cached conversations, "mid" open with its messages.
    std::shared_ptr<FakeClient> startWithThree()
    {
        // "mid" is opened because it is neither newest nor oldest, so keeping it can be told from
        // falling back to the newest. "old" gets no cached messages, which a later test needs to
        // see a fetch.
        auto c = startReady(
            {conversationRecord("new", 30), conversationRecord("mid", 20),
             conversationRecord("old", 10)},
            {{QStringLiteral("mid"), messagePage({messageRecord("mid", "m1", 1, "hello")})},
             {QStringLiteral("new"), messagePage({messageRecord("new", "n1", 1, "hi")})}},
            QStringLiteral("mid"));
        EXPECT_EQ(model().selectedConversationID(), QStringLiteral("mid"));
        return c;
    }
    QString remembered()
    {
        return defaults->stringValue(QLatin1String(PreferenceKeys::lastSelectedConversationID));
    }
    // Asks whether the key exists at all, which the string from remembered() cannot show: a
    // missing key and an empty value may read alike.
    bool remembers()
    {
        return defaults->contains(QLatin1String(PreferenceKeys::lastSelectedConversationID));
    }
};

TEST_F(ConversationListTest, ARefreshPublishesCachesAndKeepsTheOpenConversation)
{
    auto client = startWithThree();
    PMAppModel &m = model();
    // "new" is missing from the answer and leaves the list; "old" moves from 10 to 40 and so to
    // the top; the entry without an identifier is dropped in spite of its 99.
    client->answer(ClientOp::listConversations,
                   page({conversationRecord("old", 40), conversationRecord("", 99),
                         conversationRecord("mid", 20), conversationRecord("fresh", 35)}));
    drive(m.refreshConversations());
    EXPECT_EQ(idsOf(m.conversations()), (IDs{"old", "fresh", "mid"}));
    EXPECT_EQ(m.selectedConversationID(), QStringLiteral("mid"));
    EXPECT_EQ(client->count(ClientOp::listMessagesPage), 0) << "messages shown: no reload";
    // Read back from the cache to show that the refresh stored the same list in the same order.
    const auto cached = await(m.cache()->loadConversations());
    ASSERT_TRUE(cached);
    EXPECT_EQ(idsOf(*cached), (IDs{"old", "fresh", "mid"}));
}

// The phone sends no preview text for a conversation whose latest message is a photo or a file
// alone; the row then reads what this computer knows of that message (its name), never the
// empty state, and a conversation whose latest message is not known here reads "Attachment".
TEST_F(ConversationListTest, APreviewThePhoneSendsWithoutTextKeepsTheAttachmentsName)
{
    // Takes the conversation by value and returns the changed copy. The latest message is present
    // even when its text is empty, so an empty text differs from no latest message.
    const auto withLatest = [](conversations::Conversation c, const std::string &latestID,
                               const std::string &text, bool fromMe) {
        c.set_latestmessageid(latestID);
        c.mutable_latestmessage()->set_displaycontent(text);
        c.mutable_latestmessage()->set_fromme(fromMe ? 1 : 0);
        return c;
    };
    // Its identifier is the one "mid" gives as its latest message, which is how the name is found
    // for the row.
    conversations::Message file = messageFrom("mid", "m2", 25, true);
    file.add_messageinfo()->mutable_mediacontent()->set_medianame("report.pdf");
    // The cases side by side: "new" has a text, the file of "mid" is among its cached messages,
    // and nothing is cached for the "o1" of "old".
    auto client = startReady(
        {withLatest(conversationRecord("new", 30), "n1", "see you", false),
         withLatest(conversationRecord("mid", 20), "m2", "", true),
         withLatest(conversationRecord("old", 10), "o1", "", false)},
        {{QStringLiteral("mid"), messagePage({messageRecord("mid", "m1", 1, "hello"), file})},
         {QStringLiteral("new"), messagePage({messageRecord("new", "n1", 1, "see you")})}},
        QStringLiteral("mid"));
    PMAppModel &m = model();
    // Finds the row by identifier each time, because a refresh or a new message can reorder the
    // list.
    const auto snippet = [&](const char *id) {
        ConversationListModel *list = m.conversationList();
        const int row = list->indexOf(QString::fromLatin1(id));
        return list->data(list->index(row), ConversationListModel::SnippetRole).toString();
    };
    // The open conversation's file, once its messages are at hand.
    EXPECT_EQ(snippet("mid"), QStringLiteral("report.pdf"));
    EXPECT_EQ(snippet("old"), QStringLiteral("Attachment")) << "a latest message, not known here";

    // Refreshed from the phone, again without text: the name stays, for the open conversation
    // and, from the list shown, for another one once it was known.
    drive(m.selectConversation(QStringLiteral("new")));
    conversations::Message photo = messageFrom("new", "n2", 40, true);
    photo.add_messageinfo()->mutable_mediacontent()->set_medianame("summit.png");
    // The photo is given both to the open messages and to the list, and the row then shows its
    // name.
    m.upsertOpenConversationMessage(photo);
    m.applyMessageToConversationList(photo, false);
    EXPECT_EQ(snippet("new"), QStringLiteral("summit.png"));
    // The latest identifiers of "new" and "mid" are the ones already shown, so their names may
    // stay. "mid" is no longer open, so its name has to come from the list. "empty" has no latest
    // identifier at all.
    client->answer(ClientOp::listConversations,
                   page({withLatest(conversationRecord("new", 40), "n2", "", true),
                         withLatest(conversationRecord("mid", 20), "m2", "", true),
                         withLatest(conversationRecord("old", 10), "o1", "", false),
                         withLatest(conversationRecord("empty", 5), "", "", false)}));
    drive(m.refreshConversations());
    EXPECT_EQ(snippet("new"), QStringLiteral("summit.png"));
    EXPECT_EQ(snippet("mid"), QStringLiteral("report.pdf"));
    EXPECT_EQ(snippet("old"), QStringLiteral("Attachment"));
    EXPECT_EQ(snippet("empty"), QString()) << "no latest message: the row's empty state";
    // The cache keeps what the list shows, for the next start.
    const auto cached = await(m.cache()->loadConversations());
    ASSERT_TRUE(cached);
    // Index 0 is "new", the newest at 40. The phone sent its text empty, so the stored name was
    // filled in here.
    EXPECT_EQ((*cached)[0].latestmessage().displaycontent(), "summit.png");

    // A newer latest message without text is not given the older one's name.
    client->answer(ClientOp::listConversations,
                   page({withLatest(conversationRecord("mid", 50), "m3", "", false)}));
    drive(m.refreshConversations());
    EXPECT_EQ(snippet("mid"), QStringLiteral("Attachment"));
}

TEST_F(ConversationListTest, TheSelectionFallsBackToTheRememberedThenTheNewest)
{
    auto client = startWithThree();
    PMAppModel &m = model();

    // "mid" is gone; the remembered conversation is "mid" too, so the newest opens.
    client->answer(ClientOp::listConversations,
                   page({conversationRecord("new", 30), conversationRecord("old", 10)}));
    drive(m.refreshConversations());
    // "new" at 30 is newer than "old" at 10.
    EXPECT_EQ(m.selectedConversationID(), QStringLiteral("new"));
    EXPECT_EQ(remembered(), QStringLiteral("new"));
    EXPECT_EQ(idsOf(m.messages()), (IDs{"n1"})) << "the cached messages of the new choice";

    // The current one gone, the remembered one present: it is opened.
    defaults->setValue(QLatin1String(PreferenceKeys::lastSelectedConversationID),
                       QStringLiteral("old"));
    client->answer(ClientOp::listConversations,
                   page({conversationRecord("other", 50), conversationRecord("old", 10)}));
    // "other" at 50 is newer, yet "old" opens: the remembered conversation comes before the
    // newest. The preference was set by hand, since the step before had left "new" in it.
    drive(m.refreshConversations());
    EXPECT_EQ(m.selectedConversationID(), QStringLiteral("old"));
    // The total since the start is 1, because "new" was opened from the cache above.
    EXPECT_EQ(client->calls(ClientOp::listMessagesPage).size(), 1) << "not cached: fetched";
    EXPECT_EQ(client->calls(ClientOp::listMessagesPage)[0].args, (QStringList{"old", "75", "-"}));

    // An empty list: no selection, nothing remembered, the messages left as they were.
    const MessageList before = m.messages().toVector();
    client->answer(ClientOp::listConversations, page({}));
    drive(m.refreshConversations());
    EXPECT_TRUE(m.conversations().empty());
    EXPECT_EQ(m.selectedConversationID(), std::nullopt);
    // The key itself is removed, not set to an empty text.
    EXPECT_FALSE(remembers());
    EXPECT_EQ(m.messages().size(), before.size());
}

TEST_F(ConversationListTest, TheSameSelectionWithoutMessagesLoadsThem)
{
    // "a" opens at start without cached messages: the connect's refresh keeps the selection
    // and fetches them.
    auto client =
        startReady({conversationRecord("a", 10)}, {}, QStringLiteral("a"), [](FakeClient &c) {
            // Set up before the start, because the connect's refresh already asks for the messages
            // while startReady() runs.
            c.setDefault(ClientOp::listMessagesPage,
                         FakeClient::reply(Page({messageRecord("a", "m1", 1)}, std::nullopt)));
        });
    PMAppModel &m = model();
    EXPECT_EQ(client->count(ClientOp::listConversations), 1);
    // The selection did not change, but no messages were shown for it, and that alone is enough
    // for a fetch.
    EXPECT_EQ(client->count(ClientOp::listMessagesPage), 1);
    EXPECT_EQ(idsOf(m.messages()), (IDs{"m1"}));
    drive(m.refreshConversations());
    EXPECT_EQ(client->count(ClientOp::listMessagesPage), 1) << "loaded now: not again";
}

TEST_F(ConversationListTest, AFailedRefreshKeepsTheListAndAnExpiredOneEndsTheSession)
{
    auto client = startWithThree();
    PMAppModel &m = model();
    // A server error says nothing about the pairing, so the list stays and the failure goes to the
    // log, not to the user.
    client->fail(ClientOp::listConversations, GMHTTPError::httpError(500, std::nullopt));
    drive(m.refreshConversations());
    EXPECT_EQ(idsOf(m.conversations()), (IDs{"new", "mid", "old"}));
    EXPECT_FALSE(m.errorMessage().has_value());
    EXPECT_TRUE(log.contains(LogCategory::network, LogLevel::error,
                             QStringLiteral("Failed to refresh conversations: HTTP error: 500")))
        << log.dump().toStdString();

    // Being logged out is different: the session ends, the list is emptied and the user is asked
    // to pair again.
    client->fail(ClientOp::listConversations, GMClientError::notLoggedIn());
    drive(m.refreshConversations());
    EXPECT_EQ(m.screen(), PMAppModel::Screen::NeedsPairing);
    EXPECT_EQ(
        m.errorMessage(),
        QStringLiteral("Session expired while refreshing conversations. Pair your phone again."));
    EXPECT_TRUE(m.conversations().empty());

    // Without a client nothing is asked.
    const int calls = client->count(ClientOp::listConversations);
    // The test still holds the fake client, so its count can be read after the session ended; it
    // does not move.
    drive(m.refreshConversations());
    EXPECT_EQ(client->count(ClientOp::listConversations), calls);
}

TEST_F(ConversationListTest, SelectingOpensTheCachedMessagesAndLeavesTheOldConversationQuiet)
{
    auto client = startWithThree();
    PMAppModel &m = model();
    QSignalSpy selectionChanged(&m, &PMAppModel::selectedConversationIDChanged);

    // The open conversation again: nothing at all.
    drive(m.selectConversation(QStringLiteral("mid")));
    // Choosing the open conversation again must not signal a change, since views would take it for
    // a new one.
    EXPECT_EQ(selectionChanged.size(), 0);
    EXPECT_EQ(client->count(ClientOp::setTyping) + client->count(ClientOp::listMessagesPage), 0);

    // A typing notice and a typing line in "mid", then "new" opens.
    drive(m.updateOutgoingTyping(QStringLiteral("hel")));
    // The other side's typing, as the phone reports it, in contrast to the user's own notice sent
    // just before.
    events::TypingData typing;
    typing.set_conversationid("mid");
    typing.set_type(events::STARTED_TYPING);
    m.handleTypingEvent(typing);
    // Asserted first, so that the missing line after the switch shows that it was removed and not
    // that it was never there.
    ASSERT_TRUE(m.typingIndicatorText().has_value());
    drive(m.selectConversation(QStringLiteral("new")));
    EXPECT_EQ(m.selectedConversationID(), QStringLiteral("new"));
    EXPECT_EQ(remembered(), QStringLiteral("new"));
    EXPECT_FALSE(m.typingIndicatorText().has_value());
    const auto typingCalls = client->calls(ClientOp::setTyping);
    // The first call is the notice sent for "hel", the second its withdrawal. The second names
    // "mid", although "new" is the open conversation by the time it is checked.
    ASSERT_EQ(typingCalls.size(), 2);
    EXPECT_EQ(typingCalls[1].args, (QStringList{"mid", "false"}))
        << "withdrawn for the conversation left";
    EXPECT_EQ(idsOf(m.messages()), (IDs{"n1"}));
    EXPECT_EQ(client->count(ClientOp::listMessagesPage), 0) << "cached: not asked";

    // None: no selection, nothing remembered.
    drive(m.selectConversation(QString()));
    // An empty identifier clears the selection, which then reads as nullopt and not as an empty
    // string.
    EXPECT_EQ(m.selectedConversationID(), std::nullopt);
    EXPECT_FALSE(remembers());
}

} // namespace
} // namespace palomet
