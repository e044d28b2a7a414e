// The desktop's word that the application is in front again reaches the model: a session whose
// connection dropped while the window was away resumes, a connected one is left alone, and the
// launch itself (the new window's first activation during the start-up connect) resumes
// nothing.
#include "WindowTestSupport.h"

#include "services/GuiActiveStateProvider.h"

#include <QGuiApplication>
#include <QSignalSpy>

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

// The window takes the focus, and the user may leave and come back, while the start-up connect
// is still under way: that connect is the launch's only one.
TEST_F(ResumeOnActivationTest, ActivationsDuringTheStartupConnectStartNoSecondConnect)
{
    writeCredentials();
    auto client = factory->willMake();
    client->delay(test::ClientOp::connect, 3s);
    PalometApp &palomet = launch();
    PMAppModel &m = *palomet.model();
    ASSERT_TRUE(test::runUntil([&] { return client->count(test::ClientOp::connect) == 1; }));
    ASSERT_EQ(m.screen(), Screen::Ready);
    ASSERT_EQ(m.connectionStatusText(), QStringLiteral("Connecting..."));

    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    test::settleEvents(20);
    leaveAndReturn();
    waitForStartup();
    advance(5s);
    EXPECT_EQ(client->count(test::ClientOp::connect), 1);
    EXPECT_EQ(client->count(test::ClientOp::reconnect), 0);
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Reconnect scheduled")), 0);
}

// A window that started without the focus: the launch connects while the user is elsewhere,
// the session drops meanwhile, and the user's first click into the window resumes it.
TEST_F(ResumeOnActivationTest, AWindowThatStartedWithoutFocusResumesOnItsFirstActivation)
{
    auto provider = std::make_shared<GuiActiveStateProvider>(Qt::ApplicationInactive);
    adjustEnvironment = [provider](PMAppEnvironment &env) { env.activeState = provider; };
    writeCredentials();
    auto client = factory->willMake();
    PalometApp &palomet = launch();
    waitForStartup();
    PMAppModel &m = *palomet.model();
    ASSERT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
    // Whatever the window system said while the window came up, the user is elsewhere now.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    test::settleEvents(20);
    ASSERT_FALSE(m.tasks().reconnect.isRunning());

    client->connected = false;
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    test::settleEvents(20);
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Resuming connection..."));
    advance(1s);
    ASSERT_TRUE(test::runUntil([&] { return client->count(test::ClientOp::reconnect) == 1; }));
}

// The first activation during the start-up connect is the launch's initial value; once that
// connect is over, every change is reported, a first activation included.
TEST(GuiActiveStateProviderTest, OnlyTheFirstActivationDuringTheStartupConnectIsNoChange)
{
    GuiActiveStateProvider provider(Qt::ApplicationInactive);
    QSignalSpy changes(&provider, &ActiveStateProvider::phaseChanged);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(provider.phase(), ScenePhase::active);
    EXPECT_EQ(changes.count(), 0);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(0).at(0).value<ScenePhase>(), ScenePhase::inactive);
    EXPECT_EQ(changes.at(1).at(0).value<ScenePhase>(), ScenePhase::active);

    GuiActiveStateProvider late(Qt::ApplicationInactive);
    QSignalSpy lateChanges(&late, &ActiveStateProvider::phaseChanged);
    late.startupConnectEnded();
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_EQ(lateChanges.count(), 1);
    EXPECT_EQ(lateChanges.at(0).at(0).value<ScenePhase>(), ScenePhase::active);
}

// With no window shown the application is in the background, whatever Qt says of the focus; a
// window shown again is a return to the application, also after a start without any window.
TEST(GuiActiveStateProviderTest, HiddenWindowsAreTheBackground)
{
    for (const Qt::ApplicationState initial : {Qt::ApplicationActive, Qt::ApplicationInactive}) {
        GuiActiveStateProvider provider(initial);
        QSignalSpy changes(&provider, &ActiveStateProvider::phaseChanged);
        provider.setWindowsHidden(true);
        EXPECT_EQ(provider.phase(), ScenePhase::background);
        // Qt keeps reporting the focus it last saw, or one it sees meanwhile.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_EQ(provider.phase(), ScenePhase::background);
        provider.setWindowsHidden(false);
        EXPECT_EQ(provider.phase(), ScenePhase::active);
        ASSERT_EQ(changes.count(), 2);
        EXPECT_EQ(changes.at(0).at(0).value<ScenePhase>(), ScenePhase::background);
        EXPECT_EQ(changes.at(1).at(0).value<ScenePhase>(), ScenePhase::active);
    }
}

} // namespace
} // namespace palomet
