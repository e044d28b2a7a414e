/*
 * Runs the application's real window through the WindowTest fixture and checks what the user would
 * see: the first screen, the loading view, the cached conversation list, the error alert, Quit and
 * the About dialog. Tests that need a stored session or scripted failures write credentials, seed
 * the cache and tell the client factory what to answer before launch(), since startup reads them.
 * After that waitForStartup() carries the event loop to the first settled screen, and items are
 * looked up by object name. Text is counted across the window and its popups, which shows both a
 * missing message and one shown twice.
 */
#include "WindowTestSupport.h"

#include "services/PMCacheStore.h"
#include "transport/AuthDataFileError.h"
#include "transport/GMHTTPError.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QTimer>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using Screen = PMAppModel::Screen;

// Builds a cache entry with just the fields these tests use. The id is also what
// selectConversation() takes, so ids within one seeded list must differ.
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

// How many shown items of the window (popups too) have this text.
int shownItemsWithText(QQuickItem *root, const QString &text)
{
    // Stops at a hidden or transparent item and skips its whole subtree. The cut has to be made
    // here, because opacity() gives an item's own value: a label inside a popup faded to 0 still
    // reports 1 for itself. A null root counts as 0.
    if (!root || !root->isVisible() || root->opacity() == 0)
        return 0;
    // An item without a "text" property gives an empty string here, so the text looked for must
    // not be empty, or plain rectangles and layouts would count too.
    int count = root->property("text").toString() == text ? 1 : 0;
    for (QQuickItem *child : root->childItems())
        count += shownItemsWithText(child, text);
    return count;
}

class MainWindowTest : public test::WindowTest
{
protected:
    int visibleItemsShowing(const QString &text)
    {
        // The overlay that holds the popups is a sibling of the content item.
        QQuickItem *content = window()->contentItem();
        return shownItemsWithText(content->parentItem() ? content->parentItem() : content, text);
    }
};

// A dialog's content sits across the middle of the window, at a width of its own: a dialog that
// lost its window draws a zero-wide card off centre. (Waits out the opening transition.)
void expectCentredInWindow(QQuickItem *content, qreal minimumWidth)
{
    // ASSERT_NE leaves only this helper, not the test that called it; the test goes on with the
    // failure recorded.
    ASSERT_NE(content, nullptr);
    // Maps through the item's parents into window coordinates and is worked out anew on each call,
    // because the card moves while its transition runs.
    const auto centreX = [content] {
        return content->mapToScene(QPointF(content->width() / 2, 0)).x();
    };
    const qreal middle = content->window()->width() / 2.0;
    // The result of the wait is dropped on purpose: if the card never arrives, the checks below
    // fail with the real position. In a window 980 wide the middle is 490, so the wait ends once
    // the centre lies between 486 and 494.
    test::runUntil([&] { return std::abs(centreX() - middle) < 4; }, 1000);
    EXPECT_NEAR(centreX(), middle, 4) << qPrintable(content->objectName());
    EXPECT_GE(content->width(), minimumWidth) << qPrintable(content->objectName());
}

// No credentials are written here, and that is what makes startup end on Welcome instead of the
// list or the pairing screen.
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
    // The 2s holds the client back, so that startup stays on the loading screen while the test
    // looks at it.
    factory->willMake(nullptr, 2s);
    PalometApp &palomet = launch();
    // Waits for the factory to be asked, not for waitForStartup(), which would run on past the
    // loading view.
    ASSERT_TRUE(test::runUntil([&] { return factory->makeClientCalls() == 1; }));
    EXPECT_EQ(palomet.model()->screen(), Screen::Loading);
    EXPECT_EQ(currentViewName(), QStringLiteral("loadingView"));
    QQuickItem *status = item(QStringLiteral("loadingStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("Starting..."));
    saveScreenshot(QStringLiteral("loading"));

    // Before any status, the view reads "Loading...".
    QQmlComponent component(palomet.engine());
    // Compiles a second LoadingView from inline QML with the application's engine, so that the
    // import resolves as in the real window. The view belongs to the unique_ptr and has no window,
    // so its text is read but no visibility is checked.
    component.setData("import Palomet.Shell\nLoadingView { status: \"\" }", QUrl());
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    QQuickItem *bare =
        test::findItem(qobject_cast<QQuickItem *>(view.get()), QStringLiteral("loadingStatus"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->property("text").toString(), QStringLiteral("Loading..."));

    // Lets the held-back client arrive, which shows that the loading view gives way to the list.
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
    // Connecting takes a second here, and the status below must still read "Connected" when
    // waitForStartup() returns, so that wait has to cover the connection as well as the first
    // screen.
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

// The window's alert, over a screen that does not show the model's error itself: the error's text
// across the middle; OK clears the error and the alert with it.
TEST_F(MainWindowTest, TheErrorAlertShowsTheModelsErrorAndOkClearsIt)
{
    writeCredentials();
    seedCache({conversation("1", "Alice", "Hi, are we still on for lunch?", 300),
               conversation("2", "Bob", "Call me when you can", 200)});
    auto client = factory->willMake();
    PalometApp &palomet = launch();
    waitForStartup();
    ASSERT_EQ(currentViewName(), QStringLiteral("messagesRootView"));
    // An error left over from startup would open the alert by itself, and the checks below would
    // then pass or fail on the wrong message.
    ASSERT_FALSE(palomet.model()->hasErrorMessage())
        << qPrintable(palomet.model()->errorMessageText());
    EXPECT_EQ(item(QStringLiteral("errorOkButton")), nullptr) << "no alert without an error";

    // The phone stops answering: the other conversation cannot be loaded.
    client->fail(test::ClientOp::listMessagesPage, GMHTTPError::httpError(500, std::nullopt));

    // A QCoro task starts running at the call, so the failure has to be scripted before it. The
    // task is held and not awaited: the alert opens while runUntil() turns the event loop.
    QCoro::Task<void> selecting = palomet.model()->selectConversation(QStringLiteral("2"));
    QQuickItem *ok = nullptr;
    // The button does not exist until the alert is made, so it is looked up on each turn, and the
    // pointer kept is the one found visible.
    ASSERT_TRUE(test::runUntil([&] {
        ok = item(QStringLiteral("errorOkButton"));
        return ok && ok->isVisible();
    })) << "the alert is open";
    const QString error = palomet.model()->errorMessageText();
    EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to load messages: "))) << qPrintable(error);
    QQuickItem *text = item(QStringLiteral("errorMessage"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), error);
    EXPECT_EQ(visibleItemsShowing(error), 1);
    expectCentredInWindow(text, 300);
    saveScreenshot(QStringLiteral("error-alert"));

    click(ok);
    ASSERT_TRUE(test::runUntil([&] { return !palomet.model()->hasErrorMessage(); }));
    // Looks the button up again instead of using ok, since closing may either hide the alert or
    // destroy it, and ok would then point to a deleted item.
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *button = item(QStringLiteral("errorOkButton"));
        return !button || !button->isVisible();
    }));
    EXPECT_EQ(currentViewName(), QStringLiteral("messagesRootView"));
    EXPECT_EQ(visibleItemsShowing(error), 0);
}

// The pairing screen says what went wrong on its own red line, so the window adds no alert: a
// stored session that cannot be read shows its error there, once.
TEST_F(MainWindowTest, AnErrorOnThePairingScreenShowsOnceOnItsLine)
{
    writeCredentials();
    // The factory reports the unreadable session, so the credentials written above only have to
    // exist for startup to try them.
    factory->willFail(AuthDataFileError::notJSON());
    PalometApp &palomet = launch();
    waitForStartup();
    ASSERT_TRUE(palomet.model()->hasErrorMessage());
    ASSERT_EQ(currentViewName(), QStringLiteral("pairingRootView"));
    // Gives an alert the time to open; without this the check that there is none could pass too
    // early.
    test::settleEvents(30);
    const QString error = QStringLiteral(
        "Failed to load auth: The data couldn't be read because it isn't valid JSON.");
    EXPECT_EQ(palomet.model()->errorMessageText(), error);
    QQuickItem *line = item(QStringLiteral("pairingErrorText"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->property("text").toString(), error);
    EXPECT_EQ(item(QStringLiteral("errorOkButton")), nullptr);
    EXPECT_EQ(visibleItemsShowing(error), 1);
}

TEST_F(MainWindowTest, FileQuitEndsTheApplication)
{
    launch();
    waitForStartup();
    // Found as a plain QObject because an action is not a visual item.
    QObject *quit = window()->findChild<QObject *>(QStringLiteral("quitAction"));
    ASSERT_NE(quit, nullptr);
    // Quitting has no effect before the event loop runs, so the trigger is queued and fires once
    // exec() has started.
    QTimer::singleShot(0, quit, [quit] { QMetaObject::invokeMethod(quit, "trigger"); });
    // Only stops a test whose Quit does nothing.
    QTimer failure;
    failure.setSingleShot(true);
    QObject::connect(&failure, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    failure.start(5000);
    // Quit ends the loop with 0 and the timer ends it with 1, so the exit code tells which of them
    // came first.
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
    // openAbout is a function of the QML window, called by name. The dialog is made by this first
    // call, hence the wait for its label.
    QMetaObject::invokeMethod(window(), "openAbout");
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("aboutVersion")) != nullptr; }));
    EXPECT_EQ(item(QStringLiteral("aboutVersion"))->property("text").toString(),
              QStringLiteral("Version ") + QStringLiteral(PALOMET_PROJECT_VERSION));
    // A card of its own width in the middle of the window, whatever made it.
    auto *about = window()->findChild<QObject *>(QStringLiteral("aboutDialog"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->property("width").toDouble(), 400);
    // Half of the 400 wide card is 200, so x + 200 is its centre: in a window 980 wide x should be
    // 290, give or take 1.
    EXPECT_NEAR(about->property("x").toDouble() + 200, window()->width() / 2.0, 1);
    saveScreenshot(QStringLiteral("about"));
}

} // namespace
} // namespace palomet
