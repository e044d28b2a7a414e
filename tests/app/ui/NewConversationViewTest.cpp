/*
 * Shows the new-conversation view alone over a fake model and checks when it lets the user send,
 * what it asks of the model and how it takes the answer. Texts go in through fill(), a click on
 * the send button becomes a recorded startConversation call, and the test itself plays the model's
 * reply by emitting startConversationFinished. Until that signal comes the view stays in its
 * creating state, so a test that sends must emit it before it can send again.
 */
#include "ConversationScreenSupport.h"
#include "WindowTestSupport.h"

namespace palomet {
namespace {

using namespace test;

class NewConversationViewTest : public ConversationScreenTest
{
protected:
    // The base fixture has to be set up before show() can load the view. Each test gets a newly
    // loaded view with nothing typed in it.
    void SetUp() override
    {
        ConversationScreenTest::SetUp();
        show(QStringLiteral("NewConversationView { appModel: fakeModel }"));
    }
    QQuickItem *sendButton() { return item("newConversationSend"); }
    // Replaces the field's whole text instead of typing into it, then settles so that the bindings
    // on it are up to date: a " " followed by a number leaves just the number. The named field
    // must exist in the view.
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
    // One entry per call, each with its arguments in order, so a second press that got through
    // would make this list two long.
    EXPECT_EQ(
        model->callsOf(QStringLiteral("startConversation")),
        (QList<QStringList>{{QStringLiteral("+14155551234"), QStringLiteral("Hi, it's me")}}));
    EXPECT_TRUE(item("creatingIndicator")->isVisible());
    EXPECT_FALSE(sendButton()->isEnabled());
    saveScreenshot(QStringLiteral("new-conversation-creating"));

    // The fake model does not answer by itself; this is the reply that the view has been waiting
    // for.
    Q_EMIT model->startConversationFinished(false);
    settle();
    EXPECT_TRUE(root->property("isComposing").toBool());
    EXPECT_EQ(root->property("phoneNumber").toString(), QStringLiteral("+14155551234"));
    EXPECT_EQ(root->property("messageText").toString(), QStringLiteral("Hi, it's me"));
    EXPECT_FALSE(item("creatingIndicator")->isVisible());
    EXPECT_TRUE(sendButton()->isEnabled());

    // The same texts are sent again without refilling, which only works because the failure kept
    // them and enabled the button.
    click(sendButton());
    Q_EMIT model->startConversationFinished(true);
    settle();
    EXPECT_FALSE(root->property("isComposing").toBool());
}

TEST_F(NewConversationViewTest, ARecipientWithoutDigitsSaysWhySendDidNothing)
{
    fill("toField", QStringLiteral("Bob"));
    fill("firstMessageField", QStringLiteral("Hello"));
    EXPECT_FALSE(item("recipientProblem")->isVisible());
    click(sendButton());
    // Nothing is asked of the model; the line under the field says why.
    EXPECT_TRUE(model->callsOf(QStringLiteral("startConversation")).isEmpty());
    QQuickItem *line = item("recipientProblem");
    ASSERT_TRUE(line->isVisible());
    EXPECT_EQ(line->property("text").toString(),
              QStringLiteral("\u201CBob\u201D is not a phone number. Type the number."));
    EXPECT_FALSE(item("creatingIndicator")->isVisible());
    EXPECT_TRUE(root->property("isComposing").toBool());
    // It sits under the "To:" field, inside the view and above the composer.
    QQuickItem *field = item("toField");
    // The three items may have different parents, so their boxes are compared in scene
    // coordinates.
    const QRectF lineBox = line->mapRectToScene(QRectF(0, 0, line->width(), line->height()));
    const QRectF fieldBox = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
    const QRectF sendBox =
        sendButton()->mapRectToScene(QRectF(0, 0, sendButton()->width(), sendButton()->height()));
    EXPECT_GT(lineBox.top(), fieldBox.bottom());
    EXPECT_LT(lineBox.bottom(), sendBox.top());
    EXPECT_LE(lineBox.right(), root->width());
    saveScreenshot(QStringLiteral("new-conversation-no-number"));

    // Editing the field takes the line away; a number then goes to the model.
    fill("toField", QStringLiteral("Bob 415 555 0100"));
    EXPECT_FALSE(item("recipientProblem")->isVisible());
    click(sendButton());
    // The letters in front do not matter once the text holds digits. Only the number of calls is
    // checked, not the form in which the recipient is passed.
    EXPECT_EQ(model->callsOf(QStringLiteral("startConversation")).size(), 1);
}

} // namespace
} // namespace palomet
