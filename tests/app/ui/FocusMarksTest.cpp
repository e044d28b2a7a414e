// Where the keyboard stands, in the light and the dark palette: every control that Tab reaches
// carries a mark that stands out from how the control looks without the focus, on the pairing
// screen, in the conversation window and in the settings.
#include "WindowTestSupport.h"

#include "ConversationFixtures.h"
#include "MessageListModel.h"
#include "common/ColorContrast.h"

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using test::ClientOp;

// The colours of a dark desktop.

// How a focused control's look differs from its look without the focus: the pixels in and
// around it (8 px out) that changed by at least 3:1, against the length of its outline.
struct FocusMark
{
    QString name;
    int markedPixels = 0;
    int outline = 0;
    bool clear() const { return outline > 0 && markedPixels * 2 >= outline; }
};

class FocusMarksTest : public test::LightAndDarkWindowTest
{
protected:
    void key(QWindow *to, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(to, k, modifiers);
        test::settleEvents(30);
    }

    // The focused control of the window as it looks with and without the focus: the focus is
    // taken away for a moment and given back as Tab gives it.
    FocusMark measure(QQuickWindow *in)
    {
        QQuickItem *focused = in->activeFocusItem();
        FocusMark mark;
        if (!focused)
            return mark;
        mark.name = focused->objectName().isEmpty()
                        ? QString::fromLatin1(focused->metaObject()->className())
                        : focused->objectName();
        // A field's caret blinks: it is no mark of its own here.
        if (focused->property("cursorVisible").isValid())
            focused->setProperty("cursorVisible", false);
        test::settleEvents(20);
        QImage without;
        const QImage with = in->grabWindow();
        {
            // Somewhere else for the focus to be: an item of no size, nowhere to be seen.
            QQuickItem elsewhere(in->contentItem());
            elsewhere.forceActiveFocus();
            test::settleEvents(20);
            EXPECT_FALSE(focused->hasActiveFocus()) << mark.name.toStdString();
            without = in->grabWindow();
        }
        focused->forceActiveFocus(Qt::TabFocusReason);
        test::settleEvents(20);

        const qreal ratio = with.devicePixelRatio();
        // The item's own rectangle (a field's bounding rectangle is its text's).
        const QRectF bounds =
            focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        const QRect area = bounds.adjusted(-8, -8, 8, 8)
                               .toAlignedRect()
                               .intersected(QRect(QPoint(), with.size() / ratio));
        mark.outline = int(2 * (bounds.width() + bounds.height()));
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor a = with.pixelColor(int(x * ratio), int(y * ratio));
                const QColor b = without.pixelColor(int(x * ratio), int(y * ratio));
                if (ui::contrastRatio(a, b) >= ui::minimumEdgeContrast)
                    ++mark.markedPixels;
            }
        }
        return mark;
    }

    // Tab from the focused control on, until the focus comes round again: every stop's mark.
    QList<FocusMark> walk(QQuickWindow *in, int maxStops = 40)
    {
        QList<FocusMark> marks;
        QList<QQuickItem *> seen;
        for (int stop = 0; stop < maxStops; ++stop) {
            key(in, Qt::Key_Tab);
            QQuickItem *now = in->activeFocusItem();
            if (!now || seen.contains(now))
                break;
            seen << now;
            marks << measure(in);
        }
        return marks;
    }

    void expectAllClear(const QList<FocusMark> &marks, const QStringList &mustReach)
    {
        QStringList reached;
        for (const FocusMark &mark : marks) {
            reached << mark.name;
            EXPECT_TRUE(mark.clear()) << mark.name.toStdString() << " (" << shade().toStdString()
                                      << "): " << mark.markedPixels << " pixels stand out, "
                                      << mark.outline << " px of outline";
        }
        for (const QString &name : mustReach)
            EXPECT_TRUE(reached.contains(name)) << name.toStdString() << " not reached by Tab in "
                                                << reached.join(u' ').toStdString();
    }

    void typeText(const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(window(), *c);
        test::settleEvents(30);
    }
    // The window on a stored session, Ada's conversation open: a long text and a file.
    void launchWithAConversation();
};

TEST_P(FocusMarksTest, EveryTabStopOfThePairingScreenIsMarked)
{
    launch();
    waitForStartup();
    drive(app().model()->start(true));
    ASSERT_TRUE(test::runUntil([&] { return currentViewName() == "pairingRootView"; }));
    test::settleEvents(50);
    expectAllClear(walk(window()),
                   {"pairWithQRCodeButton", "signInWithGoogleButton", "tryDemoButton"});
    saveScreenshot(QStringLiteral("focus-pairing-") + shade());
}

TEST_P(FocusMarksTest, EveryTabStopOfTheConversationWindowIsMarked)
{
    launchWithAConversation();
    item(QStringLiteral("conversationSearchField"))->forceActiveFocus(Qt::TabFocusReason);
    QList<FocusMark> marks{measure(window())};
    marks << walk(window());
    expectAllClear(marks, {"conversationSearchField", "conversationRow:c1", "newMessageButton",
                           "chatActionsButton", "messageList", "showMoreButton", "attachmentCard",
                           "mediaPickerButton", "composerField", "composerActionButton"});
    saveScreenshot(QStringLiteral("focus-conversation-") + shade());

    // The + panel, the whole text of a message, "About Palomet" and a new message. The panel
    // lists a photos folder of the test's own, with one photo in it: the runner's home may have
    // no Pictures folder at all.
    QTemporaryDir pictures;
    {
        QImage photo(QSize(120, 90), QImage::Format_RGB32);
        photo.fill(QColor(0x3a, 0x7b, 0xbf));
        ASSERT_TRUE(photo.save(pictures.filePath(QStringLiteral("lake.png"))));
    }
    click(item(QStringLiteral("mediaPickerButton")));
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("recentPhotosGrid")); }));
    auto *photos = item(QStringLiteral("recentPhotosGrid"))->property("photos").value<QObject *>();
    ASSERT_NE(photos, nullptr);
    photos->setProperty("folder", pictures.path());
    QMetaObject::invokeMethod(photos, "refresh");
    // The panel's cells are there once the folder is listed (in the background).
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *grid = item(QStringLiteral("recentPhotosGrid"));
        QQuickItem *cells = item(QStringLiteral("photoGrid"));
        return grid && grid->isVisible() && grid->height() > 200 && cells && cells->isVisible() &&
               item(QStringLiteral("photoCell:0"));
    }));
    item(QStringLiteral("composerField"))->forceActiveFocus(Qt::TabFocusReason);
    marks = walk(window(), 6);
    QStringList inPanel;
    QStringList walked;
    for (const FocusMark &mark : marks) {
        walked << mark.name;
        if (mark.name == QStringLiteral("filesTile") ||
            mark.name == QStringLiteral("chooseFileInstead") ||
            mark.name.startsWith(QStringLiteral("photoCell:")))
            inPanel << mark.name;
    }
    EXPECT_FALSE(inPanel.isEmpty())
        << "the panel's controls are reached by Tab, not only " << walked.join(u' ').toStdString();
    expectAllClear(marks, {});
    click(item(QStringLiteral("mediaPickerButton")));

    QMetaObject::invokeMethod(item(QStringLiteral("conversationDetailView")), "openWholeText",
                              Q_ARG(QVariant, QStringLiteral("A long story. ").repeated(400)));
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *done = item(QStringLiteral("wholeTextDoneButton"));
        return done && done->isVisible();
    }));
    item(QStringLiteral("wholeTextCopyButton"))->forceActiveFocus(Qt::TabFocusReason);
    marks = {measure(window())};
    marks << walk(window(), 4);
    expectAllClear(marks, {"wholeTextCopyButton", "wholeTextDoneButton"});
    click(item(QStringLiteral("wholeTextDoneButton")));

    QMetaObject::invokeMethod(window(), "openAbout");
    auto *about = window()->findChild<QObject *>(QStringLiteral("aboutDialog"));
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return about->property("opened").toBool(); }));
    marks = walk(window(), 3);
    ASSERT_FALSE(marks.isEmpty());
    expectAllClear(marks, {});
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return !about->property("visible").toBool(); }));

    QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *to = item(QStringLiteral("toField"));
        return to && to->hasActiveFocus();
    }));
    typeText("+15550100");
    item(QStringLiteral("firstMessageField"))->forceActiveFocus(Qt::TabFocusReason);
    typeText("Hi");
    item(QStringLiteral("toField"))->forceActiveFocus(Qt::TabFocusReason);
    marks = {measure(window())};
    marks << walk(window());
    expectAllClear(marks, {"toField", "firstMessageField", "newConversationSend"});
    saveScreenshot(QStringLiteral("focus-new-conversation-") + shade());
}

TEST_P(FocusMarksTest, EveryTabStopOfTheSettingsIsMarked)
{
    launchWithAConversation();
    QMetaObject::invokeMethod(window(), "openSettings");
    QQuickWindow *settings = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        settings = window()->findChild<QQuickWindow *>(QStringLiteral("settingsWindow"));
        return settings && settings->isVisible();
    }));
    settings->resize(680, 1080);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    settings->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    test::settleEvents(100);
    const QList<FocusMark> marks = walk(settings);
    EXPECT_GE(marks.size(), 5);
    expectAllClear(marks, {});
    settings->grabWindow().save(QStringLiteral(PALOMET_SCREENSHOT_DIR "/focus-settings-") +
                                shade() + QStringLiteral(".png"));
}

TEST_P(FocusMarksTest, EveryTabStopOfTheDemoIsMarked)
{
    launch();
    waitForStartup();
    drive(app().model()->start(true));
    ASSERT_TRUE(test::runUntil([&] { return currentViewName() == "pairingRootView"; }));
    click(item(QStringLiteral("tryDemoButton")));
    QQuickItem *field = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        field = item(QStringLiteral("demoMessageField"));
        return field && field->isVisible();
    }));
    test::settleEvents(300);
    field->forceActiveFocus(Qt::TabFocusReason);
    QList<FocusMark> marks{measure(window())};
    marks << walk(window(), 10);
    expectAllClear(marks, {"demoMessageField", "exitDemoButton"});
    saveScreenshot(QStringLiteral("focus-demo-") + shade());
}

// The one button of a welcome page has the keys (Return presses it) and shows it from the start,
// after a click on it and after Tab; so does "Pair with QR Code" as the pairing screen opens.
TEST_P(FocusMarksTest, TheButtonThatHasTheKeysShowsItFromTheStart)
{
    launch();
    waitForStartup();
    ASSERT_EQ(currentViewName(), QStringLiteral("welcomeView"));
    QQuickItem *next = item(QStringLiteral("nextButton"));
    const auto page = [&] { return item(QStringLiteral("welcomeView"))->property("currentPage"); };
    ASSERT_EQ(window()->activeFocusItem(), next);
    FocusMark mark = measure(window());
    EXPECT_TRUE(mark.clear()) << "page 1: " << mark.markedPixels << " of " << mark.outline;
    saveScreenshot(QStringLiteral("focus-welcome-") + shade());
    // Another window takes the keys and gives them back: the mark comes back with them.
    QMetaObject::invokeMethod(window(), "openSettings");
    QQuickWindow *settings = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        settings = window()->findChild<QQuickWindow *>(QStringLiteral("settingsWindow"));
        return settings && settings->isVisible();
    }));
    settings->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    settings->close();
    window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    test::settleEvents(30);
    ASSERT_EQ(window()->activeFocusItem(), next);
    mark = measure(window());
    EXPECT_TRUE(mark.clear()) << "back from another window: " << mark.markedPixels << " of "
                              << mark.outline;
    // A click leaves the keys, and their mark, on the button.
    click(next);
    ASSERT_EQ(page().toInt(), 1);
    ASSERT_EQ(window()->activeFocusItem(), next);
    mark = measure(window());
    EXPECT_TRUE(mark.clear()) << "page 2, after a click: " << mark.markedPixels << " of "
                              << mark.outline;
    click(next);
    // As the focus comes back with the window (from another one): Tab, though it finds no other
    // stop, marks the button.
    next->forceActiveFocus(Qt::ActiveWindowFocusReason);
    key(window(), Qt::Key_Tab);
    ASSERT_EQ(page().toInt(), 2);
    ASSERT_EQ(window()->activeFocusItem(), next);
    mark = measure(window());
    EXPECT_TRUE(mark.clear()) << "page 3, after Tab: " << mark.markedPixels << " of "
                              << mark.outline;

    key(window(), Qt::Key_Return);
    ASSERT_EQ(window()->activeFocusItem(), item(QStringLiteral("getStartedButton")));
    key(window(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return currentViewName() == "pairingRootView"; }));
    ASSERT_TRUE(test::runUntil([&] {
        return window()->activeFocusItem() == item(QStringLiteral("pairWithQRCodeButton"));
    }));
    test::settleEvents(50);
    mark = measure(window());
    EXPECT_TRUE(mark.clear()) << "Pair with QR Code: " << mark.markedPixels << " of "
                              << mark.outline;
    saveScreenshot(QStringLiteral("focus-pairing-opened-") + shade());
}

void FocusMarksTest::launchWithAConversation()
{
    writeCredentials();
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    const ConversationList conversations{test::conversationRecord("c1", now - 1000, "Ada"),
                                         test::conversationRecord("c2", now - 2000, "Bob")};
    seedCache(conversations);
    auto client = factory->willMake();
    client::ListConversationsResponse listed;
    for (const auto &c : conversations)
        *listed.add_conversations() = c;
    client->setDefault(ClientOp::listConversations, test::FakeClient::reply(listed));
    launch();
    waitForStartup();
    app().model()->requestSelectConversation(QStringLiteral("c1"));
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("composerField")); }));
    // A text long enough for "Show more", and a file.
    auto file = test::messageFrom("c1", "m2", now - 1000, true, "");
    auto *media = file.add_messageinfo()->mutable_mediacontent();
    media->set_mimetype("application/pdf");
    media->set_mediaid("media-m2");
    media->set_medianame("minutes.pdf");
    media->set_size(48'000);
    app().model()->messageList()->replaceAll(
        {test::messageFrom(
             "c1", "m1", now - 2000, false,
             QString(QStringLiteral("All the news of the week. ")).repeated(300).toStdString()),
         file});
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("showMoreButton")); }));
    test::settleEvents(100);
}

INSTANTIATE_TEST_SUITE_P(Palettes, FocusMarksTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace palomet
