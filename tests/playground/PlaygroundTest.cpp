#include "Playground.h"

#include "AppTestSupport.h"
#include "FakeService.h"

#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace palomet {
namespace {

// The playground comes up as a first launch of the real application, talking to the loopback
// fake service, with its files in a directory of its own.
TEST(PlaygroundTest, StartsTheApplicationAgainstTheFakeService)
{
    bool startedUp = false;
    QString dataDirectory;
    {
        Playground playground;
        ASSERT_TRUE(playground.service().isListening());
        EXPECT_TRUE(playground.endpoints().instantMessagingBaseURL.startsWith(
            QStringLiteral("http://127.0.0.1:")));
        EXPECT_EQ(playground.endpoints().instantMessagingBaseURL,
                  playground.service().serviceBaseUrl().toString());
        dataDirectory = playground.dataDirectory();

        ASSERT_TRUE(playground.load());
        QObject::connect(&playground.app(), &PalometApp::startupFinished,
                         [&]() { startedUp = true; });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(playground.app().window()));
        ASSERT_TRUE(test::runUntil([&] { return startedUp; }, 10000));
        EXPECT_EQ(playground.app().model()->screen(), PMAppModel::Screen::Welcome);
        EXPECT_TRUE(
            playground.app().model()->environment().storageDirectory.startsWith(dataDirectory));

        playground.app().model()->setScreen(PMAppModel::Screen::Loading);
        playground.app().model()->requestStart(true);
        ASSERT_TRUE(test::runUntil([&] {
            return playground.app().model()->screen() == PMAppModel::Screen::NeedsPairing;
        }));
        EXPECT_TRUE(playground.service().log().rejected().isEmpty());
    }
    // The event loop sees its stream end and finishes.
    test::settleEvents();
    EXPECT_FALSE(QDir(dataDirectory).exists()) << "the playground leaves nothing behind";
}

} // namespace
} // namespace palomet
