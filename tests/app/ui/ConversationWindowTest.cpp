// The conversation view in the real window over the real model: a conversation chosen in the
// list opens in the detail column with its messages as bubbles, and "New Message" puts the
// new-conversation composer in its place; a group names the sender of each incoming message.
#include "WindowTestSupport.h"

#include "ConversationFixtures.h"
#include "FakeContactsProvider.h"
#include "MessageListModel.h"

#include <gtest/gtest.h>

namespace palomet {
namespace {

using test::ClientOp;

// Real time: the window's QML loads and lays out on a loaded machine too.
bool until(const std::function<bool()> &condition)
{
    return test::runUntil(condition);
}

class ConversationWindowTest : public test::WindowTest
{
protected:
    void launchWithAlice()
    {
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
        conversations::Conversation alice = test::conversationRecord("c-alice", now, "Alice");
        launchWith(alice);
    }
    void launchWith(conversations::Conversation conversation)
    {
        writeCredentials();
        conversation.set_status(conversations::ACTIVE);
        seedCache({conversation});
        auto client = factory->willMake();
        client::ListConversationsResponse listed;
        *listed.add_conversations() = conversation;
        client->setDefault(ClientOp::listConversations, test::FakeClient::reply(listed));
        launch();
        waitForStartup();
        ASSERT_EQ(currentViewName(), QStringLiteral("messagesRootView"));
    }
    // The sender line of each bubble the list holds, by its text; "" when the line is hidden.
    // (A row set aside for reuse keeps what it showed last.)
    QMap<QString, QString> senderLines()
    {
        QMap<QString, QString> lines;
        QQuickItem *list = item(QStringLiteral("messageList"));
        if (!list)
            return lines;
        auto *content = list->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *row : content->childItems()) {
            if (!row->isVisible() || !row->property("primaryText").isValid() ||
                test::isSetAsideByItsView(row))
                continue;
            QQuickItem *line = test::findItem(row, QStringLiteral("senderLine"));
            lines.insert(row->property("primaryText").toString(),
                         line && line->isVisible() ? line->property("text").toString() : QString());
        }
        return lines;
    }
    QQuickItem *rowOf(const QString &conversationID)
    {
        QQuickItem *list = item(QStringLiteral("conversationList"));
        if (!list)
            return nullptr;
        auto *content = list->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *child : content->childItems()) {
            if (child->property("conversationID").toString() == conversationID &&
                child->isVisible())
                return child;
        }
        return nullptr;
    }
    QStringList bubbleTexts()
    {
        QStringList texts;
        QQuickItem *list = item(QStringLiteral("messageList"));
        if (!list)
            return texts;
        auto *content = list->property("contentItem").value<QQuickItem *>();
        QList<QQuickItem *> rows;
        for (QQuickItem *row : content->childItems()) {
            if (row->isVisible() && row->property("primaryText").isValid() &&
                !test::isSetAsideByItsView(row))
                rows.append(row);
        }
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        for (QQuickItem *row : rows)
            texts.append(row->property("primaryText").toString());
        return texts;
    }
};

TEST_F(ConversationWindowTest,
       AChosenConversationOpensWithItsMessagesAndNewMessageSwapsInTheComposer)
{
    launchWithAlice();
    // Nothing chosen yet: the detail column is the conversation view's empty state.
    ASSERT_TRUE(until([&] { return item(QStringLiteral("conversationDetailView")); }));
    ASSERT_TRUE(until([&] { return rowOf(QStringLiteral("c-alice")); }));
    // The model's selection, as a click on the row starts it.
    QCoro::Task<void> selecting = app().model()->selectConversation(QStringLiteral("c-alice"));
    ASSERT_TRUE(until(
        [&] { return app().model()->selectedConversationIDText() == QStringLiteral("c-alice"); }));
    ASSERT_TRUE(until([&] {
        QQuickItem *title = item(QStringLiteral("headerTitle"));
        return title && title->isVisible() &&
               title->property("text").toString() == QStringLiteral("Alice");
    }));

    // The model's messages of the open conversation, oldest first, become bubbles bottom up.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    app().model()->messageList()->replaceAll(
        {test::messageFrom("c-alice", "m1", now - 2000, false, "Lunch at noon?"),
         test::messageFrom("c-alice", "m2", now - 1000, true, "Yes, see you there")});
    ASSERT_TRUE(until([&] {
        return bubbleTexts() == QStringList({QStringLiteral("Lunch at noon?"),
                                             QStringLiteral("Yes, see you there")});
    })) << bubbleTexts().join(u'|').toStdString();
    EXPECT_TRUE(item(QStringLiteral("composerField"))->isVisible());
    saveScreenshot(QStringLiteral("window-conversation"));

    // "New Message" shows the composer in the same column, in the conversation view's place;
    // the view waits hidden, its drafts kept, until the composer closes.
    click(item(QStringLiteral("newMessageButton")));
    QQuickItem *composer = nullptr;
    ASSERT_TRUE(until([&] {
        composer = item(QStringLiteral("newConversationView"));
        return composer && composer->isVisible();
    }));
    QQuickItem *conversation = item(QStringLiteral("conversationDetailView"));
    ASSERT_NE(conversation, nullptr);
    EXPECT_FALSE(conversation->isVisible());
    const auto sceneRect = [](QQuickItem *of) {
        return of->mapRectToScene(QRectF(0, 0, of->width(), of->height()));
    };
    EXPECT_EQ(sceneRect(composer), sceneRect(conversation));
}

TEST_F(ConversationWindowTest, AGroupNamesEachSenderByContactElseOwnNameElseNumber)
{
    auto book = std::make_shared<FakeContactsProvider>();
    book->setContacts({Contact{
        QStringLiteral("Carol"), QStringLiteral("Jones"), {QStringLiteral("+15550000300")}}});
    contacts = book;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    conversations::Conversation team = test::conversationRecord("c-team", now, "Team");
    team.set_isgroupchat(true);
    const conversations::Participant me = test::participantRecord("", "+15550000100", true);
    const conversations::Participant carol = test::participantRecord("", "+15550000300");
    const conversations::Participant bea = test::participantRecord("Bea", "+15550000400");
    const conversations::Participant stranger = test::participantRecord("", "+15550000500");
    for (const auto &p : {me, carol, bea, stranger})
        *team.add_participants() = p;
    launchWith(team);

    QCoro::Task<void> selecting = app().model()->selectConversation(QStringLiteral("c-team"));
    ASSERT_TRUE(until(
        [&] { return app().model()->selectedConversationIDText() == QStringLiteral("c-team"); }));
    auto from = [&](const char *id, const conversations::Participant &sender, const char *text) {
        conversations::Message m = test::messageRecord("c-team", id, now, text);
        *m.mutable_senderparticipant() = sender;
        m.set_participantid(sender.id().participantid());
        return m;
    };
    app().model()->messageList()->replaceAll(
        {from("m1", carol, "From Carol"), from("m2", bea, "From Bea"),
         from("m3", stranger, "From a stranger"), from("m4", me, "From me")});

    // Carol's number is in the address book, Bea named herself, the stranger is only a number;
    // the user's own bubble has no sender line.
    const QMap<QString, QString> expected{
        {QStringLiteral("From Carol"), QStringLiteral("Carol Jones")},
        {QStringLiteral("From Bea"), QStringLiteral("Bea")},
        {QStringLiteral("From a stranger"), QStringLiteral("+15550000500")},
        {QStringLiteral("From me"), QString()}};
    ASSERT_TRUE(until([&] { return senderLines() == expected; }))
        << QStringList(senderLines().values()).join(u'|').toStdString();
    saveScreenshot(QStringLiteral("window-group-senders"));

    // A name edited in the address book reaches the bubble already on screen.
    book->setContacts({Contact{
        QStringLiteral("Carol"), QStringLiteral("Smith"), {QStringLiteral("+15550000300")}}});
    ASSERT_TRUE(until([&] {
        return senderLines().value(QStringLiteral("From Carol")) == QStringLiteral("Carol Smith");
    })) << QStringList(senderLines().values()).join(u'|').toStdString();
}

} // namespace
} // namespace palomet
