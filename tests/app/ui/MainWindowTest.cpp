#include "WindowTestSupport.h"

#include "services/PMCacheStore.h"
#include "transport/AuthDataFileError.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QTimer>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using Screen = PMAppModel::Screen;

conversations::Conversation conversation(const char *id, const char *name, const char *preview,
                                         std::int64_t timestamp)
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(name);
    c.mutable_latestmessage()->set_displaycontent(preview);
    c.set_lastmessagetimestamp(timestamp);
    return c;
}

using MainWindowTest = test::WindowTest;

// A dialog's content sits across the middle of the window, at a width of its own: a dialog that
// lost its window draws a zero-wide card off centre. (Waits out the opening transition.)
void expectCentredInWindow(QQuickItem *content, qreal minimumWidth)
{
    ASSERT_NE(content, nullptr);
    const auto centreX = [content] {
        return content->mapToScene(QPointF(content->width() / 2, 0)).x();
    };
    const qreal middle = content->window()->width() / 2.0;
    test::runUntil([&] { return std::abs(centreX() - middle) < 4; }, 1000);
    EXPECT_NEAR(centreX(), middle, 4) << qPrintable(content->objectName());
    EXPECT_GE(content->width(), minimumWidth) << qPrintable(content->objectName());
}

TEST_F(MainWindowTest, AFirstLaunchShowsWelcome)
{
    PalometApp &palomet = launch();
    waitForStartup();
    EXPECT_EQ(palomet.model()->screen(), Screen::Welcome);
    EXPECT_EQ(currentViewName(), QStringLiteral("welcomeView"));
    EXPECT_GE(window()->minimumWidth(), 980);
    EXPECT_GE(window()->minimumHeight(), 640);
}

TEST_F(MainWindowTest, WhileTheModelStartsTheLoadingViewShowsItsStatus)
{
    writeCredentials();
    factory->willMake(nullptr, 2s);
    PalometApp &palomet = launch();
    ASSERT_TRUE(test::runUntil([&] { return factory->makeClientCalls() == 1; }));
    EXPECT_EQ(palomet.model()->screen(), Screen::Loading);
    EXPECT_EQ(currentViewName(), QStringLiteral("loadingView"));
    QQuickItem *status = item(QStringLiteral("loadingStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("Starting..."));
    saveScreenshot(QStringLiteral("loading"));

    // Before any status, the view reads "Loading...".
    QQmlComponent component(palomet.engine());
    component.setData("import Palomet.Shell\nLoadingView { status: \"\" }", QUrl());
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    QQuickItem *bare =
        test::findItem(qobject_cast<QQuickItem *>(view.get()), QStringLiteral("loadingStatus"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->property("text").toString(), QStringLiteral("Loading..."));

    waitForStartup();
    EXPECT_EQ(currentViewName(), QStringLiteral("messagesRootView"));
}

TEST_F(MainWindowTest, AStoredSessionOpensOnTheConversationList)
{
    writeCredentials();
    seedCache({conversation("1", "Alice", "Hi, are we still on for lunch?", 300),
               conversation("2", "Bob", "Call me when you can", 200),
               conversation("3", "Climbing group", "I'll bring the rope", 100)});
    auto client = factory->willMake();
    client->delay(test::ClientOp::connect, 1s);

    PalometApp &palomet = launch();
    waitForStartup();
    EXPECT_EQ(currentViewName(), QStringLiteral("messagesRootView"));
    QQuickItem *list = item(QStringLiteral("conversationList"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("count").toInt(), 3);
    EXPECT_EQ(palomet.model()->connectionStatusText(), QStringLiteral("Connected"));
    saveScreenshot(QStringLiteral("conversation-list-cached"));
}

TEST_F(MainWindowTest, TheErrorAlertShowsTheModelsErrorAndOkClearsIt)
{
    writeCredentials();
    factory->willFail(AuthDataFileError::notJSON());
    PalometApp &palomet = launch();
    waitForStartup();
    ASSERT_TRUE(palomet.model()->hasErrorMessage());
    QQuickItem *ok = item(QStringLiteral("errorOkButton"));
    ASSERT_NE(ok, nullptr) << "the alert is open";
    QQuickItem *text = item(QStringLiteral("errorMessage"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(),
              QStringLiteral("Failed to load auth: The data couldn't be read because it isn't "
                             "valid JSON."));
    expectCentredInWindow(text, 300);
    saveScreenshot(QStringLiteral("error-alert"));

    click(ok);
    ASSERT_TRUE(test::runUntil([&] { return !palomet.model()->hasErrorMessage(); }));
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *button = item(QStringLiteral("errorOkButton"));
        return !button || !button->isVisible();
    }));
    EXPECT_EQ(currentViewName(), QStringLiteral("pairingRootView"));
}

TEST_F(MainWindowTest, FileQuitEndsTheApplication)
{
    launch();
    waitForStartup();
    QObject *quit = window()->findChild<QObject *>(QStringLiteral("quitAction"));
    ASSERT_NE(quit, nullptr);
    QTimer::singleShot(0, quit, [quit] { QMetaObject::invokeMethod(quit, "trigger"); });
    // Only stops a test whose Quit does nothing.
    QTimer failure;
    failure.setSingleShot(true);
    QObject::connect(&failure, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    failure.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(MainWindowTest, TheMenusOfferAboutAndTheLinuxUpdateText)
{
    PalometApp &palomet = launch();
    waitForStartup();
    EXPECT_EQ(palomet.version(), QStringLiteral(PALOMET_PROJECT_VERSION));
    const QVariantMap update = palomet.checkForUpdates();
    EXPECT_TRUE(update.value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("package manager")));
    EXPECT_FALSE(update.value(QStringLiteral("text")).toString().contains(QStringLiteral("Mac")));

    EXPECT_EQ(item(QStringLiteral("aboutVersion")), nullptr) << "made on first use";
    QMetaObject::invokeMethod(window(), "openAbout");
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("aboutVersion")) != nullptr; }));
    EXPECT_EQ(item(QStringLiteral("aboutVersion"))->property("text").toString(),
              QStringLiteral("Version ") + QStringLiteral(PALOMET_PROJECT_VERSION));
    // A card of its own width in the middle of the window, whatever made it.
    auto *about = window()->findChild<QObject *>(QStringLiteral("aboutDialog"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->property("width").toDouble(), 400);
    EXPECT_NEAR(about->property("x").toDouble() + 200, window()->width() / 2.0, 1);
    saveScreenshot(QStringLiteral("about"));
}

} // namespace
} // namespace palomet
