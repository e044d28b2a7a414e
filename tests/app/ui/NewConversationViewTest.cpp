#include "ConversationScreenSupport.h"
#include "WindowTestSupport.h"

namespace palomet {
namespace {

using namespace test;

class NewConversationViewTest : public ConversationScreenTest
{
protected:
    void SetUp() override
    {
        ConversationScreenTest::SetUp();
        show(QStringLiteral("NewConversationView { appModel: fakeModel }"));
    }
    QQuickItem *sendButton() { return item("newConversationSend"); }
    void fill(const char *field, const QString &text)
    {
        item(QString::fromLatin1(field))->setProperty("text", text);
        settle();
    }
};

TEST_F(NewConversationViewTest, TheHintAndTheSendButtonFollowTheFields)
{
    EXPECT_TRUE(item("numberHint")->isVisible());
    EXPECT_FALSE(sendButton()->isVisible());
    // A single space hides the hint; the button needs both fields to hold more than spaces.
    fill("toField", QStringLiteral(" "));
    EXPECT_FALSE(item("numberHint")->isVisible());
    fill("firstMessageField", QStringLiteral("Hello"));
    EXPECT_FALSE(sendButton()->isVisible());
    fill("toField", QStringLiteral("+14155551234"));
    EXPECT_TRUE(sendButton()->isVisible());
    saveScreenshot(QStringLiteral("new-conversation"));
}

TEST_F(NewConversationViewTest, AFailedCreateKeepsTheComposerAndItsTextsAndASuccessClosesIt)
{
    fill("toField", QStringLiteral("+14155551234"));
    fill("firstMessageField", QStringLiteral("Hi, it's me"));
    click(sendButton());
    click(sendButton()); // a second press while creating does nothing
    EXPECT_EQ(model->callsOf(QStringLiteral("startConversation")),
              (QList<QStringList>{{QStringLiteral("+14155551234"), QStringLiteral("Hi, it's me")}}));
    EXPECT_TRUE(item("creatingIndicator")->isVisible());
    EXPECT_FALSE(sendButton()->isEnabled());
    saveScreenshot(QStringLiteral("new-conversation-creating"));

    Q_EMIT model->startConversationFinished(false);
    settle();
    EXPECT_TRUE(root->property("isComposing").toBool());
    EXPECT_EQ(root->property("phoneNumber").toString(), QStringLiteral("+14155551234"));
    EXPECT_EQ(root->property("messageText").toString(), QStringLiteral("Hi, it's me"));
    EXPECT_FALSE(item("creatingIndicator")->isVisible());
    EXPECT_TRUE(sendButton()->isEnabled());

    click(sendButton());
    Q_EMIT model->startConversationFinished(true);
    settle();
    EXPECT_FALSE(root->property("isComposing").toBool());
}

} // namespace
} // namespace palomet
