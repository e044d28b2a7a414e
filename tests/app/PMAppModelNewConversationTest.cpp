// A new conversation: the number asked for, the list refreshed, the conversation opened and
// remembered, and the first message sent there; what ends the flow early.
#include "ConversationFixtures.h"

#include "services/RegisteredPreferences.h"
#include "transport/GMHTTPError.h"

#include <gtest/gtest.h>

namespace palomet {
namespace {

using test::ClientOp;

// A successful reply that carries nothing but the id, so whatever else the model knows of the
// conversation comes from the refreshed list.
client::GetOrCreateConversationResponse created(const std::string &id)
{
    client::GetOrCreateConversationResponse response;
    response.mutable_conversation()->set_conversationid(id);
    response.set_status(client::GetOrCreateConversationResponse::SUCCESS);
    return response;
}

// Each test begins with "a" open and remembered, so a flow that ends early can be told from one
// that cleared the selection.
class NewConversationTest : public test::ReadyModelTest
{
protected:
    void SetUp() override
    {
        client = startReady({test::conversationRecord("a", 300)},
                            {{QStringLiteral("a"), test::messagePage({})}}, QStringLiteral("a"));
        // The phone's list holds the new conversation once it exists.
        auto fresh = test::conversationRecord("new-1", 400, "Bo");
        fresh.set_defaultoutgoingid("me");
        client::ListConversationsResponse list;
        *list.add_conversations() = fresh;
        *list.add_conversations() = test::conversationRecord("a", 300);
        // A default reply, not a single answer: one test runs the flow three times, and each run
        // may ask for the list again.
        client->setDefault(ClientOp::listConversations, test::FakeClient::reply(list));
        // Drops what start-up logged; the test without a number expects a log with no records at
        // all.
        log.clear();
    }
    // Messages may be asked for through either call, so both are summed and the tests don't depend
    // on which one opening uses.
    int loads() const
    {
        return client->count(ClientOp::listMessages) + client->count(ClientOp::listMessagesPage);
    }
    // Reads the stored preference, not the model, so what is selected and what is remembered are
    // checked apart.
    QString remembered() const
    {
        return defaults->stringValue(QLatin1String(PreferenceKeys::lastSelectedConversationID));
    }
    std::shared_ptr<test::FakeClient> client;
};

TEST_F(NewConversationTest, TheConversationOpensAndTheFirstMessageGoesThere)
{
    client->answer(ClientOp::startConversation, created("new-1"));
    // Start-up with "a" open may have loaded messages already, so only a rise above this count
    // shows that the new conversation was loaded.
    const int loadsBefore = loads();
    // Both arguments are tidied on the way: the ten digits of "(555) 123-4567" go out as
    // "+15551234567", and " hi Bo " is sent as "hi Bo".
    drive(model().startConversation(QStringLiteral("(555) 123-4567"), QStringLiteral(" hi Bo ")));
    EXPECT_EQ(client->calls(ClientOp::startConversation).first().args,
              QStringList{QStringLiteral("+15551234567")});
    EXPECT_EQ(model().selectedConversationID(), QStringLiteral("new-1"));
    EXPECT_EQ(remembered(), QStringLiteral("new-1"));
    EXPECT_GT(loads(), loadsBefore);
    // Stops the test here if nothing was sent, because front() must not be called on an empty
    // container.
    ASSERT_EQ(client->sentRequests.size(), 1u);
    EXPECT_EQ(client->sentRequests.front().conversationid(), "new-1");
    EXPECT_EQ(
        client->sentRequests.front().messagepayload().messageinfo(0).messagecontent().content(),
        "hi Bo");
    EXPECT_FALSE(model().hasErrorMessage());

    // Without a first message, or with a blank one, nothing is sent.
    for (const std::optional<QString> &first :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("   "))}) {
        // Each pass needs its own reply. The phone names the conversation that is already open,
        // which must stay selected, and the count of one is the message sent before the loop.
        client->answer(ClientOp::startConversation, created("new-1"));
        drive(model().startConversation(QStringLiteral("5551234567"), first));
        EXPECT_EQ(client->sentRequests.size(), 1u);
        EXPECT_EQ(model().selectedConversationID(), QStringLiteral("new-1"));
    }
}

TEST_F(NewConversationTest, NoNumberOrNoClientEndsAtOnce)
{
    // Text is present but no digit is, so the flow stops before the client is asked: the selection
    // stays and nothing is logged.
    drive(model().startConversation(QStringLiteral("  no digits "), QStringLiteral("hi")));
    EXPECT_EQ(client->count(ClientOp::startConversation), 0);
    EXPECT_EQ(model().selectedConversationID(), QStringLiteral("a"));
    EXPECT_TRUE(log.records().isEmpty()) << log.dump().toStdString();
}

TEST_F(NewConversationTest, AReplyWithoutAConversationIsAnErrorNotAnEmptySelection)
{
    // An unset conversation reads as one with an empty id in protobuf. Selecting that id would
    // lose "a", so the reply has to be treated as a failure.
    client->answer(ClientOp::startConversation, client::GetOrCreateConversationResponse());
    drive(model().startConversation(QStringLiteral("5551234567"), QStringLiteral("hi")));
    const QString text = QStringLiteral("Failed to create conversation: The phone did not return "
                                        "the new conversation. Try again.");
    EXPECT_EQ(model().errorMessage(), text);
    EXPECT_TRUE(log.contains(LogCategory::network, LogLevel::error, text));
    // The failure leaves both the open conversation and the stored one as they were.
    EXPECT_EQ(model().selectedConversationID(), QStringLiteral("a"));
    EXPECT_EQ(remembered(), QStringLiteral("a"));
    EXPECT_TRUE(client->sentRequests.empty());

    // A server error keeps the session: the error's own text follows the same prefix, and a later
    // attempt still reaches the client.
    client->fail(ClientOp::startConversation, GMHTTPError::httpError(500, std::nullopt));
    drive(model().startConversation(QStringLiteral("5551234567"), std::nullopt));
    EXPECT_EQ(model().errorMessage(),
              QStringLiteral("Failed to create conversation: HTTP error: 500"));

    // Unlike the 500, a 403 ends the session, so the screen changes to pairing and the message
    // says so in place of the HTTP text.
    client->fail(ClientOp::startConversation, GMHTTPError::httpError(403, std::nullopt));
    drive(model().startConversation(QStringLiteral("5551234567"), std::nullopt));
    EXPECT_EQ(model().screen(), PMAppModel::Screen::NeedsPairing);
    EXPECT_EQ(
        model().errorMessage(),
        QStringLiteral("Session expired while creating conversation. Pair your phone again."));
    // Not paired any more: nothing is asked.
    drive(model().startConversation(QStringLiteral("5551234567"), std::nullopt));
    // The three are the empty reply, the 500 and the 403; the fourth attempt adds none.
    EXPECT_EQ(client->count(ClientOp::startConversation), 3);
}

} // namespace
} // namespace palomet
