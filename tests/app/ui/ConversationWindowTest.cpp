// The conversation view in the real window over the real model: a conversation chosen in the
// list opens in the detail column with its messages as bubbles, and "New Message" puts the
// new-conversation composer in its place.
#include "WindowTestSupport.h"

#include "ConversationFixtures.h"
#include "MessageListModel.h"

#include <gtest/gtest.h>

namespace palomet {
namespace {

using test::ClientOp;

// Real time: the window's QML loads and lays out on a loaded machine too.
bool until(const std::function<bool()> &condition)
{
    return test::runUntil(condition, 10000);
}

class ConversationWindowTest : public test::WindowTest
{
protected:
    void launchWithAlice()
    {
        writeCredentials();
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
        conversations::Conversation alice = test::conversationRecord("c-alice", now, "Alice");
        alice.set_status(conversations::ACTIVE);
        seedCache({alice});
        auto client = factory->willMake();
        client::ListConversationsResponse listed;
        *listed.add_conversations() = alice;
        client->setDefault(ClientOp::listConversations, test::FakeClient::reply(listed));
        launch();
        waitForStartup();
        ASSERT_EQ(currentViewName(), QStringLiteral("messagesRootView"));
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
            if (row->isVisible() && row->property("primaryText").isValid())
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

    // "New Message" shows the composer in the same column.
    click(item(QStringLiteral("newMessageButton")));
    ASSERT_TRUE(until([&] {
        QQuickItem *composer = item(QStringLiteral("newConversationView"));
        return composer && composer->isVisible();
    }));
    EXPECT_EQ(item(QStringLiteral("conversationDetailView")), nullptr);
}

} // namespace
} // namespace palomet
