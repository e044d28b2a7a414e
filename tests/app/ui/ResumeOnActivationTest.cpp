// The desktop's word that the application is in front again reaches the model: a session whose
// connection dropped while the window was away resumes, a connected one is left alone.
#include "WindowTestSupport.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using Screen = PMAppModel::Screen;

class ResumeOnActivationTest : public test::WindowTest
{
protected:
    // What the desktop reports when the user leaves the window and comes back to it.
    static void leaveAndReturn()
    {
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        test::settleEvents(20);
    }
};

TEST_F(ResumeOnActivationTest, ComingBackToTheWindowResumesADroppedSessionOnly)
{
    writeCredentials();
    auto client = factory->willMake();
    PalometApp &palomet = launch();
    waitForStartup();
    PMAppModel &m = *palomet.model();
    ASSERT_EQ(m.screen(), Screen::Ready);
    ASSERT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));

    ASSERT_TRUE(client->isConnected());
    leaveAndReturn();
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
    EXPECT_FALSE(m.tasks().reconnect.isRunning());

    // The long poll ended while the window was in the background (a suspended laptop).
    client->connected = false;
    leaveAndReturn();
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Resuming connection..."));
    EXPECT_EQ(m.reconnectAttempts(), 1);
    // The first attempt waits 0.7 s plus at most a quarter of it.
    advance(650ms);
    EXPECT_EQ(client->count(test::ClientOp::reconnect), 0);
    advance(250ms);
    ASSERT_TRUE(test::runUntil([&] { return client->count(test::ClientOp::reconnect) == 1; }));
    ASSERT_TRUE(
        test::runUntil([&] { return m.connectionStatusText() == QStringLiteral("Connected"); }));
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(m.reconnectAttempts(), 0);
}

} // namespace
} // namespace palomet
