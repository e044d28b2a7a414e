// A click on a desktop notification, on a real (private) session bus: the main window comes
// forward, with the notification server's activation token, and the conversation opens.
#include "WindowTestSupport.h"

#include "FakeNotificationServer.h"
#include "FreedesktopNotificationCenter.h"
#include "services/PMNotificationDelegate.h"
#include "services/RegisteredPreferences.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using test::FakeNotificationServer;

class NotificationClickTest : public test::WindowTest
{
protected:
    NotificationClickTest()
    {
        adjustEnvironment = [this](PMAppEnvironment &env) {
            env.notificationCenter = std::make_shared<FreedesktopNotificationCenter>(
                QDBusConnection::sessionBus(), groupDirectory());
        };
    }

    FakeNotificationServer server;
};

TEST_F(NotificationClickTest, AClickBringsTheMainWindowForwardAndOpensTheConversation)
{
    ASSERT_TRUE(server.isRunning());
    conversations::Conversation chat;
    chat.set_conversationid("c1");
    chat.set_name("Alice");
    chat.set_defaultoutgoingid("me");
    chat.add_participants()->set_isme(true);
    chat.add_participants()->set_fullname("Alice");
    writeCredentials();
    seedCache({chat});
    auto client = factory->willMake();
    // Notified while a Palomet window is in front too, so that the test needs no other program.
    defaults->setValue(QLatin1String(PreferenceKeys::notificationsWhenActive), true);
    PalometApp &palomet = launch();
    waitForStartup();
    PMAppModel &m = *palomet.model();

    conversations::Message message;
    message.set_messageid("m1");
    message.set_conversationid("c1");
    message.add_messageinfo()->mutable_messagecontent()->set_content("Are you there?");
    drive(m.notifyIncomingMessage(message));
    ASSERT_EQ(server.notifyCalls().size(), 1);
    const uint id = server.notifyCalls().first().id;

    // The main window is minimised and the settings window has the focus.
    window()->showMinimized();
    QMetaObject::invokeMethod(window(), "openSettings");
    auto *settings = window()->findChild<QQuickWindow *>(QStringLiteral("settingsWindow"));
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return QGuiApplication::focusWindow() == settings; }));
    ASSERT_TRUE(window()->windowStates() & Qt::WindowMinimized);

    QSignalSpy activations(m.notificationDelegate(), &PMNotificationDelegate::activationRequested);
    server.clickWithActivationToken(id, QStringLiteral("token-of-the-click"));
    ASSERT_TRUE(test::runUntil([&] { return m.selectedConversationID() == QStringLiteral("c1"); }));
    ASSERT_TRUE(test::runUntil([&] { return QGuiApplication::focusWindow() == window(); }));
    EXPECT_FALSE(window()->windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(window()->isActive());
    ASSERT_EQ(activations.size(), 1);
    EXPECT_EQ(activations.first().first().toString(), QStringLiteral("token-of-the-click"));
}

} // namespace
} // namespace palomet
