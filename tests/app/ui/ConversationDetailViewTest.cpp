#include "ConversationScreenSupport.h"

#include <QQmlProperty>

namespace palomet {
namespace {

using namespace test;

class ConversationDetailViewTest : public ConversationScreenTest
{
protected:
    // Alice (one-to-one) open with a short exchange.
    QQuickItem *showConversation(MessageList messages = {})
    {
        model->conversations->replaceAll(
            {conversationEntry("c1", "Alice"), conversationEntry("c2", "Bob")});
        if (messages.empty()) {
            messages = {textMessage("m1", "Hi! Are we still on for lunch?", false),
                        textMessage("m2", "Yes, 12:30 at the usual place", true),
                        textMessage("m3", "Great, see you there", false)};
        }
        model->messages->replaceAll(std::move(messages));
        model->select(QStringLiteral("c1"));
        return show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"));
    }
    QString composerText() { return item("composerField")->property("text").toString(); }
    QString actionSymbol() { return item("composerActionButton")->property("symbol").toString(); }
};

TEST_F(ConversationDetailViewTest, WithoutASelectionOnlyTheEmptyStateShows)
{
    show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"));
    EXPECT_TRUE(item("emptyState")->isVisible());
    EXPECT_FALSE(item("messageList")->isVisible());
    EXPECT_FALSE(item("composerBar")->isVisible());
    saveScreenshot(QStringLiteral("conversation-empty"));
}

TEST_F(ConversationDetailViewTest, ShowsTheConversation)
{
    showConversation();
    EXPECT_FALSE(item("emptyState")->isVisible());
    EXPECT_EQ(item("headerTitle")->property("text").toString(), QStringLiteral("Alice"));
    EXPECT_NE(item("messageRow:m1"), nullptr);
    EXPECT_NE(item("messageRow:m3"), nullptr);
    saveScreenshot(QStringLiteral("conversation-basic"));
}

} // namespace
} // namespace palomet
