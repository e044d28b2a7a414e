// The whole road on a real session bus: a message that reaches the model raises a freedesktop
// notification, and the inline reply typed into it goes out through the model's client.
#include "FakeNotificationServer.h"
#include "FreedesktopNotificationCenter.h"
#include "ModelTestSupport.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using test::FakeNotificationServer;

// The posting side is a real FreedesktopNotificationCenter on the session bus, while the client is
// still the one handed out by the test factory. A test can therefore watch both ends of the road:
// `server` for what the desktop was asked to show, and the client for what the model sent out.
class ModelNotificationsOverDBus : public test::ModelTest
{
protected:
    ModelNotificationsOverDBus()
    {
        // Set in the constructor because the environment has to be adjusted before a test calls
        // makeModel().
        adjustEnvironment = [this](PMAppEnvironment &env) {
            env.notificationCenter = std::make_shared<FreedesktopNotificationCenter>(
                QDBusConnection::sessionBus(), groupDirectory());
            // The phase is fixed at background, so the outcome does not depend on the window state
            // of the test process.
            env.activeState = std::make_shared<FixedActiveStateProvider>(ScenePhase::background);
        };
    }

    // Lets the bus and the model work until `condition` holds, moving virtual time as needed.
    bool until(const std::function<bool()> &condition)
    {
        // Bus traffic needs real event processing and the model's timers need virtual time, so
        // each round serves both. The limit of 200 rounds at 50 ms allows 10 s of virtual time.
        // The condition is tested before the clock moves, so one that already holds costs no
        // virtual time.
        for (int step = 0; step < 200; ++step) {
            test::settleEvents(5);
            if (condition())
                return true;
            advance(50ms);
        }
        return false;
    }

    FakeNotificationServer server;
};

TEST_F(ModelNotificationsOverDBus, AMessageIsNotifiedAndItsInlineReplyIsSent)
{
    ASSERT_TRUE(server.isRunning());
    conversations::Conversation chat;
    chat.set_conversationid("c1");
    chat.set_defaultoutgoingid("me");
    chat.add_participants()->set_isme(true);
    chat.add_participants()->set_fullname("Alice");
    writeCredentials();
    // The incoming message below names no sender and this conversation has no name of its own, so
    // the expected title "Alice" has to come from the cached participant who is not marked as me.
    seedCache({chat});
    // Asked for before makeModel(), so the test holds the client that the model will receive.
    auto client = factory->willMake();
    PMAppModel &m = makeModel();
    drive(m.start(false));
    m.notificationDelegate()->setAppModel(&m, &m);

    conversations::Message message;
    message.set_messageid("m1");
    message.set_conversationid("c1");
    message.add_messageinfo()->mutable_messagecontent()->set_content("Are you coming?");
    drive(m.notifyIncomingMessage(message));
    // An assertion and not an expectation, because first() must not be called on an empty list.
    ASSERT_EQ(server.notifyCalls().size(), 1);
    const auto call = server.notifyCalls().first();
    EXPECT_EQ(call.summary, QStringLiteral("Alice"));
    EXPECT_EQ(call.body, QStringLiteral("Are you coming?"));
    EXPECT_TRUE(call.actions.contains(QStringLiteral("inline-reply")));

    server.reply(call.id, QStringLiteral("Yes, 5 minutes"));
    ASSERT_TRUE(until([&] { return client->count(ClientOp::sendMessage) == 1; }));
    const client::SendMessageRequest &sent = client->sentRequests.front();
    EXPECT_EQ(sent.conversationid(), "c1");
    EXPECT_EQ(sent.messagepayload().messageinfo(0).messagecontent().content(), "Yes, 5 minutes");

    // The click uses the same id as the reply, so a notification must still lead to its
    // conversation after it has been answered.
    server.invokeAction(call.id, QStringLiteral("default"));
    ASSERT_TRUE(until([&] { return m.selectedConversationID() == QStringLiteral("c1"); }));
}

} // namespace
} // namespace palomet
