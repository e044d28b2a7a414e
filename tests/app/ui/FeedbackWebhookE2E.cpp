// The feedback form against a loopback webhook: what it posts, and how each answer ends.
#include "settings/FeedbackForm.h"

#include "AppTestSupport.h"
#include "LoopbackHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using test::HttpResponse;
using test::LoopbackHttpServer;
using ui::FeedbackForm;

// The fixture hands this key to the form, and the tests look for the same text in the request
// header and search the raw body for it, so it must not occur in any text the form posts.
const QString kKey = QStringLiteral("k3y-of-tests1");

// GoogleTest builds a new fixture for every test, so each starts with its own server, no queued
// answers and a freshly filled form. A test queues its answers first, submits, lets the event loop
// run until the form rests, then compares the form's state with what the server recorded.
class FeedbackWebhookTest : public ::testing::Test
{
protected:
    FeedbackWebhookTest()
    {
        m_form.setWebhook(m_server.baseUrl().toString() + QStringLiteral("/hooks/catch/123/abc/"),
                          kKey);
        m_form.setName(QStringLiteral("Ada"));
        m_form.setEmail(QStringLiteral("ada@example.org"));
        m_form.setFeedbackType(QStringLiteral("Bug Report"));
        // The blanks around the text are deliberate: the post must carry it trimmed, while the
        // form's own field must keep it exactly as typed.
        m_form.setFeedback(QStringLiteral("\n  The list jumps.\nTwice.  \n"));
    }

    // Submits and waits for the outcome (an unusable address fails before submit() returns).
    void submit()
    {
        m_form.submit();
        // The form and the loopback server both need the event loop, so the wait runs it; if
        // submit() has already failed, the condition holds at once.
        ASSERT_TRUE(test::runUntil([&] { return !m_form.isSubmitting(); }));
    }
    void expectFieldsKept()
    {
        EXPECT_EQ(m_form.name(), QStringLiteral("Ada"));
        EXPECT_EQ(m_form.email(), QStringLiteral("ada@example.org"));
        EXPECT_EQ(m_form.feedbackType(), QStringLiteral("Bug Report"));
        EXPECT_EQ(m_form.feedback(), QStringLiteral("\n  The list jumps.\nTwice.  \n"));
    }

    // Members are destroyed in reverse order, so with the server declared first the form goes
    // while its server still exists.
    LoopbackHttpServer m_server;
    FeedbackForm m_form;
};

TEST_F(FeedbackWebhookTest, AnAnswerOf204IsAThankYouForOneJsonPostWithTheKey)
{
    m_server.enqueue(HttpResponse{204, {}, {}, {}});
    // Called directly rather than through the helper, because the state during the post can only
    // be seen before the event loop runs.
    m_form.submit();
    // The form rests while the post is under way; a second press does nothing.
    EXPECT_TRUE(m_form.isSubmitting());
    EXPECT_FALSE(m_form.canSubmit());
    m_form.submit();
    ASSERT_TRUE(test::runUntil([&] { return !m_form.isSubmitting(); }));
    EXPECT_TRUE(m_form.showSuccess());
    EXPECT_FALSE(m_form.hasErrorMessage());
    EXPECT_EQ(m_form.thankYouText(),
              QStringLiteral("Your feedback has been submitted. We appreciate you helping us "
                             "improve Palomet!"));

    // One request after two calls of submit() shows that the second posted nothing. It is an
    // ASSERT because the checks below read that request.
    ASSERT_EQ(m_server.requestCount(), 1);
    const test::RecordedRequest request = m_server.lastRequest();
    EXPECT_EQ(request.method, QByteArrayLiteral("POST"));
    EXPECT_EQ(request.path, QByteArrayLiteral("/hooks/catch/123/abc/"));
    EXPECT_EQ(request.header("Content-Type"), QByteArrayLiteral("application/json"));
    EXPECT_EQ(request.header("x-api-key"), kKey.toUtf8());
    EXPECT_FALSE(request.hasHeader("Cookie"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The exact count fails when a field is added to or dropped from the post, including those
    // whose values are not compared below.
    EXPECT_EQ(body.size(), 9);
    // Only the ends are trimmed: "\n  The list jumps.\nTwice.  \n" loses its outer blanks and
    // keeps the line break in the middle.
    EXPECT_EQ(body.value("feedback").toString(), QStringLiteral("The list jumps.\nTwice."));
    EXPECT_EQ(body.value("type").toString(), QStringLiteral("Bug Report"));
    EXPECT_EQ(body.value("name").toString(), QStringLiteral("Ada"));
    EXPECT_EQ(body.value("platform").toString(), QStringLiteral("Linux"));
    EXPECT_FALSE(request.body.contains(kKey.toUtf8())) << "the key travels only in its header";
}

TEST_F(FeedbackWebhookTest, ErrorStatusesKeepEveryFieldForAnotherTry)
{
    const struct
    {
        int status;
        const char *message;
    } cases[] = {
        {404, "Failed to submit: The server responded with status 404."},
        {500, "Failed to submit: The server responded with status 500."},
        {302, "Failed to submit: The server responded with status 302."}, // no Location
    };
    // All rounds use the same form without refilling it, so a field lost after the 404 would also
    // show in the rounds for 500 and 302.
    for (const auto &c : cases) {
        m_server.enqueue(HttpResponse{c.status, "nope", {}, {}});
        submit();
        EXPECT_FALSE(m_form.showSuccess()) << c.status;
        EXPECT_EQ(m_form.errorMessage(), QString::fromUtf8(c.message)) << c.status;
        // The webhook's path begins with "/hooks", so this word in the message would give the
        // address away.
        EXPECT_FALSE(m_form.errorMessage().contains(QStringLiteral("hooks"))) << "no address";
        expectFieldsKept();
        m_form.clearErrorMessage();
        EXPECT_FALSE(m_form.hasErrorMessage());
        expectFieldsKept();
    }
    // And the next try can succeed.
    m_server.enqueue(HttpResponse{200, "{}", {}, {}});
    // The fields are still those of the constructor, and a 200 counts as success just as a 204
    // does.
    submit();
    EXPECT_TRUE(m_form.showSuccess());
}

TEST_F(FeedbackWebhookTest, ARedirectIsFollowedWithinTheWebhooksOriginOnly)
{
    // Another origin (another port of this machine): not followed, the key stays here.
    LoopbackHttpServer elsewhere;
    // An answer waits here so that a redirect followed by mistake would complete and be counted.
    elsewhere.enqueue(HttpResponse{204, {}, {}, {}});
    const QByteArray foreign = elsewhere.baseUrl().toString().toUtf8() + "/steal";
    m_server.enqueue(HttpResponse{307, {}, {{"Location", foreign}}, {}});
    submit();
    EXPECT_EQ(elsewhere.requestCount(), 0);
    EXPECT_FALSE(m_form.showSuccess());
    EXPECT_EQ(m_form.errorMessage(),
              QStringLiteral("Failed to submit: The server redirected the request to another "
                             "site."));
    expectFieldsKept();

    // The same origin: followed, and the final answer decides.
    m_form.clearErrorMessage();
    // The redirected post above is already recorded; without this the count below would be 3
    // instead of 2.
    m_server.clearRequests();
    // A 307 keeps the method and body, and this Location has no host, so it resolves against the
    // webhook's own origin. The two answers are used in the order they are queued.
    m_server.enqueue(HttpResponse{307, {}, {{"Location", "/hooks/catch/123/abc/moved/"}}, {}});
    m_server.enqueue(HttpResponse{204, {}, {}, {}});
    submit();
    EXPECT_TRUE(m_form.showSuccess()) << m_form.errorMessage().toStdString();
    ASSERT_EQ(m_server.requestCount(), 2);
    EXPECT_EQ(m_server.lastRequest().path, QByteArrayLiteral("/hooks/catch/123/abc/moved/"));
    EXPECT_EQ(m_server.lastRequest().header("x-api-key"), kKey.toUtf8());
}

TEST_F(FeedbackWebhookTest, NothingIsSentWithoutAWebhookOrWithoutFeedback)
{
    // A blank feedback: the button is off and the action does nothing.
    m_form.setFeedback(QStringLiteral(" \n\t "));
    EXPECT_FALSE(m_form.canSubmit());
    // Blank feedback ends silently, with neither a post nor a message, unlike the missing webhook
    // below, which sets an error.
    m_form.submit();
    EXPECT_FALSE(m_form.isSubmitting());
    EXPECT_FALSE(m_form.hasErrorMessage());

    // A build without a webhook says so.
    m_form.setFeedback(QStringLiteral("Hello"));
    m_form.setWebhook(QString(), QString());
    EXPECT_FALSE(m_form.isConfigured());
    EXPECT_FALSE(m_form.canSubmit());
    submit();
    EXPECT_EQ(m_form.errorMessage(),
              QStringLiteral("Failed to submit: Feedback is not configured in this build."));

    // An address that is no usable URL fails at once.
    for (const char *address : {"not a url", "ftp://127.0.0.1/hook", "/relative/only"}) {
        // Each address expects the same message, so one left from the round before would hide a
        // round that set none.
        m_form.clearErrorMessage();
        m_form.setWebhook(QString::fromUtf8(address), kKey);
        submit();
        EXPECT_EQ(m_form.errorMessage(), QStringLiteral("Failed to submit: unsupported URL"))
            << address;
    }
    // Covers the whole test: the blank feedback, the missing webhook and the three unusable
    // addresses.
    EXPECT_EQ(m_server.requestCount(), 0);
}

TEST_F(FeedbackWebhookTest, ARefusedConnectionIsAnErrorWithTheFieldsKept)
{
    quint16 closedPort = 0;
    {
        LoopbackHttpServer gone;
        // The port number outlives the block but its server does not, which leaves an address
        // where the connection is refused.
        closedPort = gone.port();
    }
    m_form.setWebhook(QStringLiteral("http://127.0.0.1:%1/hooks/").arg(closedPort), kKey);
    submit();
    EXPECT_EQ(m_form.errorMessage(),
              QStringLiteral("Failed to submit: Could not connect to the server."));
    expectFieldsKept();
}

} // namespace
} // namespace palomet
