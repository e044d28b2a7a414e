// The windows on a real display (tests/support/with-private-desktop: an X server of 1280 x 800
// with no panel and no window manager): each opens wholly on the screen, with room for the frame
// a window manager adds.
#include "../ui/WindowTestSupport.h"

#include "WindowFit.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace palomet {
namespace {

class WindowFitDesktopTest : public test::WindowTest
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the offscreen platform's screen is nominal: run under "
                            "tests/support/with-private-desktop";
    }

    // The window, frame included, lies on the screen's free area.
    static void expectOnScreen(QWindow *window)
    {
        SCOPED_TRACE(window->objectName().toStdString());
        const QRect free = window->screen()->availableGeometry();
        EXPECT_LE(window->width() + frameRoom.width(), free.width());
        EXPECT_LE(window->height() + frameRoom.height(), free.height());
        EXPECT_LE(window->minimumHeight(), window->height());
        EXPECT_TRUE(free.contains(window->geometry()))
            << window->geometry().x() << "," << window->geometry().y() << " " << window->width()
            << "x" << window->height();
    }
};

TEST_F(WindowFitDesktopTest, TheMainWindowTheSettingsAndTheFeedbackFormOpenWhollyOnTheScreen)
{
    launch();
    waitForStartup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), test::eventWaitLimitMs));
    expectOnScreen(window());

    QMetaObject::invokeMethod(window(), "openSettings");
    QQuickWindow *settings = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        settings = window()->findChild<QQuickWindow *>(QStringLiteral("settingsWindow"));
        return settings && settings->isExposed();
    }));
    expectOnScreen(settings);
    // Made for 680 x 760: fitted in height only.
    EXPECT_EQ(settings->width(), 680);
    EXPECT_LT(settings->height(), 760);

    settings->property("view").value<QObject *>()->setProperty("showFeedback", true);
    QQuickWindow *feedback = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        feedback = settings->findChild<QQuickWindow *>(QStringLiteral("feedbackWindow"));
        return feedback && feedback->isExposed();
    }));
    expectOnScreen(feedback);
}

} // namespace
} // namespace palomet
