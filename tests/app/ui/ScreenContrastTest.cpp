// The colours the screens draw, measured as WCAG measures them, in the light and the dark palette:
// every text against what is drawn behind it (4.5:1, 3:1 when large) on each screen; white text on
// the accent's shade (prominent buttons, sent bubbles) and accent text on its background with the
// accent's hue; a menu's edge stands 3:1 apart from the menu and from the window behind it.
#include "ScreenTextContrast.h"
#include "WindowTestSupport.h"

#include "ConversationFixtures.h"
#include "MessageListModel.h"
#include "common/Avatar.h"
#include "common/ColorContrast.h"
#include "demo/DemoSession.h"
#include "services/LinkMetadataFetcher.h"

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QQmlProperty>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace palomet {
namespace {

using test::ClientOp;
using ui::contrastRatio;

// Reads through QQmlProperty because a plain QObject property lookup does not resolve grouped
// names such as "border.color" or "icon.color", which the tests below ask for. A null object
// records a failure and yields an invalid colour, so the calling test goes on and reports its
// other measurements too.
QColor colourOf(QObject *object, const char *property)
{
    EXPECT_NE(object, nullptr) << property;
    return object ? QQmlProperty(object, QLatin1String(property)).read().value<QColor>() : QColor();
}

// The hue on a circle of 360 degrees, for comparing a shade with the accent apart from their
// lightness. Qt gives a grey the hue -1, so it comes out as -360, far outside the tolerance of 2
// degrees around any real hue.
double hueDegrees(const QColor &color)
{
    return color.toHsl().hslHueF() * 360.0;
}

// The colour the window shows at a point of an item.
QColor drawnAt(const QImage &image, QQuickItem *item, QPointF point)
{
    // The scene counts in logical units and the grabbed image in device pixels. At a ratio of 2,
    // the scene point (10, 20) is read from pixel (20, 40); without the factor a scaled display
    // would be sampled in the wrong place.
    const QPointF at = item->mapToScene(point) * image.devicePixelRatio();
    return image.pixelColor(at.toPoint());
}

// Each test runs once per palette, and grabs and screenshots come from the window of that run. The
// helpers return void, so a failed ASSERT in them leaves the helper alone: the calling test
// continues with its next line.
class ScreenContrastTest : public test::LightAndDarkWindowTest
{
protected:
    // A prominent button's label on its fill, as drawn, at rest and under the pointer.
    void expectReadableAccentButton(const char *name)
    {
        // The helper runs for several buttons, so each failure inside it carries the name of the
        // button it was measuring.
        SCOPED_TRACE(name);
        QQuickItem *button = item(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        auto *fill = button->property("background").value<QQuickItem *>();
        QQuickItem *label = nullptr;
        // The label has no name to look up, so it is found by its type among the direct children
        // of the content item. With several texts the last one would be measured; with none the
        // assertion below ends the helper.
        for (QQuickItem *child :
             button->property("contentItem").value<QQuickItem *>()->childItems()) {
            if (child->inherits("QQuickText"))
                label = child;
        }
        ASSERT_NE(label, nullptr);
        const QColor text = colourOf(label, "color");
        const QColor atRest = colourOf(fill, "color");
        EXPECT_GE(contrastRatio(text, atRest), ui::minimumTextContrast)
            << text.name().toStdString() << " on " << atRest.name().toStdString();
        // The fill may be lighter or darker than the tint to reach its contrast with the text, but
        // it has to keep the tint's hue within 2 degrees.
        EXPECT_NEAR(hueDegrees(atRest), hueDegrees(colourOf(button, "tint")), 2.0);
        // The fill as the window draws it, inside the rounded corners.
        const QImage image = window()->grabWindow();
        // A contrast ratio of 1 means equal luminance, so staying below 1.05 says the pixel on
        // screen matches the colour property but for rounding. The sample lies 6 units in from the
        // right edge at half height.
        EXPECT_LT(contrastRatio(
                      drawnAt(image, fill, QPointF(fill->width() - 6, fill->height() / 2)), atRest),
                  1.05);
        // Under the pointer.
        QTest::mouseMove(window(), button->mapToScene(QPointF(8, button->height() / 2)).toPoint());
        // The hover reaches the button through the event loop, so the fill is read after the
        // events have been handled. Read at once, it could still be the colour at rest.
        test::settleEvents(30);
        const QColor hovered = colourOf(fill, "color");
        EXPECT_GE(contrastRatio(text, hovered), ui::minimumTextContrast)
            << text.name().toStdString() << " on " << hovered.name().toStdString();
        // Parks the pointer in the bottom left corner, so that the next button measured, or a
        // screenshot, does not start out hovered.
        QTest::mouseMove(window(), QPoint(2, window()->height() - 2));
        test::settleEvents(30);
    }

    // The window on a stored session with Ada's conversation open: a sent text, an incoming
    // text with a link.
    void launchWithAConversation()
    {
        // Credentials, cache and the fake client are all set up before launch(), which starts the
        // application on them. Messages are put in after the start-up is over and the conversation
        // is open.
        writeCredentials();
        // Timestamps are in microseconds: milliseconds since the epoch times 1000. So now - 1000
        // is one millisecond ago and now - 2000 two, which puts the incoming message before the
        // sent one.
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
        const ConversationList conversations{test::conversationRecord("c1", now - 1000, "Ada")};
        seedCache(conversations);
        auto client = factory->willMake();
        client::ListConversationsResponse listed;
        *listed.add_conversations() = conversations.front();
        // The phone's list holds the same conversation as the cache, so the two agree on what the
        // window should show.
        client->setDefault(ClientOp::listConversations, test::FakeClient::reply(listed));
        launch();
        waitForStartup();
        // With previews off, the link is measured as text inside the bubble. The test of the other
        // screens switches them on again when it wants link cards.
        app().model()->preferences()->setValue(QStringLiteral("gm_pref_link_previews_enabled"),
                                               false);
        app().model()->requestSelectConversation(QStringLiteral("c1"));
        ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("composerField")); }));
        // The messages go straight into the model, without a reply from the fake client. Their
        // rows appear later, as the view creates them, hence the wait for the newer message's row
        // before anything is looked up in it.
        app().model()->messageList()->replaceAll(
            {test::messageFrom("c1", "in", now - 2000, false,
                               "The map is at https://example.org/trail"),
             test::messageFrom("c1", "out", now - 1000, true, "See you at the top")});
        ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("messageRow:out")); }));
        test::settleEvents(100);
    }
};

// Starts without stored credentials, which leads to the welcome pages, and measures a prominent
// button on the first page, on the last page and on the pairing screen.
TEST_P(ScreenContrastTest, WhiteTextReadsOnTheAccentButtonsOfTheWelcomeAndPairingScreens)
{
    launch();
    waitForStartup();
    ASSERT_EQ(currentViewName(), QStringLiteral("welcomeView"));
    expectReadableAccentButton("nextButton");
    // Three clicks lead from the first of four pages to the last, where the button to get started
    // takes the place of the next button.
    for (int page = 0; page < 3; ++page)
        click(item(QStringLiteral("nextButton")));
    expectReadableAccentButton("getStartedButton");
    // The model is driven directly here; the test of every text on these screens takes the same
    // way by clicking the button.
    drive(app().model()->start(true));
    ASSERT_TRUE(test::runUntil([&] { return currentViewName() == "pairingRootView"; }));
    test::settleEvents(50);
    expectReadableAccentButton("pairWithQRCodeButton");
    saveScreenshot(QStringLiteral("contrast-pairing-") + shade());
}

// Measures three things in one conversation: the sent bubble's text on its fill, the link in the
// received bubble, and the send button's icon. The first two must also keep the accent's hue, so a
// readable but differently tinted shade fails.
TEST_P(ScreenContrastTest, SentBubblesAndLinksReadWithTheAccentsHue)
{
    launchWithAConversation();
    QQuickItem *sent = item(QStringLiteral("messageRow:out"));
    QQuickItem *received = item(QStringLiteral("messageRow:in"));
    QQuickItem *sentBubble = test::findItem(sent, QStringLiteral("bubble"));
    const QColor fill = colourOf(sentBubble, "fillColor");
    const QColor text = colourOf(test::findItem(sent, QStringLiteral("messageText")), "color");
    EXPECT_GE(contrastRatio(text, fill), ui::minimumTextContrast)
        << text.name().toStdString() << " on " << fill.name().toStdString();
    EXPECT_NEAR(hueDegrees(fill), hueDegrees(ui::appAccentColor()), 2.0);
    const QImage image = window()->grabWindow();
    // The fill property alone would not show that the bubble is painted with it, so a pixel 6
    // units in from the left edge is compared as well.
    EXPECT_LT(contrastRatio(drawnAt(image, sentBubble, QPointF(6, sentBubble->height() / 2)), fill),
              1.05);

    // The link in the incoming bubble: the accent's shade, in the rich text the bubble draws.
    QQuickItem *receivedBubble = test::findItem(received, QStringLiteral("bubble"));
    const QColor incomingFill = colourOf(receivedBubble, "fillColor");
    // The link has no item of its own whose colour could be read. Its colour stands in the style
    // of the anchor within the text's markup, so it is taken from there.
    const QString html =
        test::findItem(received, QStringLiteral("messageText"))->property("text").toString();
    // Captures the red, green and blue numbers and leaves the alpha aside: "color:
    // rgba(10,90,200,1)" gives 10, 90 and 200. The pattern allows no space after the commas, so
    // markup written in another form fails the match assertion instead of passing unmeasured.
    const QRegularExpression linkColour(
        QStringLiteral("<a [^>]*color:\\s*rgba\\((\\d+),(\\d+),(\\d+),"));
    const QRegularExpressionMatch match = linkColour.match(html);
    ASSERT_TRUE(match.hasMatch()) << html.toStdString();
    const QColor link(match.captured(1).toInt(), match.captured(2).toInt(),
                      match.captured(3).toInt());
    EXPECT_GE(contrastRatio(link, incomingFill), ui::minimumTextContrast)
        << link.name().toStdString() << " on " << incomingFill.name().toStdString();
    EXPECT_NEAR(hueDegrees(link), hueDegrees(ui::appAccentColor()), 2.0);

    // The send button's arrow on its fill.
    QQuickItem *field = item(QStringLiteral("composerField"));
    // One typed letter gives the composer some text, so that its action button is measured in the
    // state for sending.
    click(field);
    QTest::keyClick(window(), Qt::Key_H);
    test::settleEvents(30);
    QQuickItem *send = item(QStringLiteral("composerActionButton"));
    EXPECT_GE(contrastRatio(colourOf(send, "icon.color"),
                            colourOf(send->property("background").value<QObject *>(), "color")),
              ui::minimumTextContrast);
    saveScreenshot(QStringLiteral("contrast-bubbles-") + shade());
}

// Checks the menu's border twice: by its colour properties against the menu's surface and the
// window's colour, then by the pixels really drawn across the edge. The second part catches a
// border that has the right colour but is not painted, or is covered.
TEST_P(ScreenContrastTest, AMenuHasAnEdgeThatStandsOutFromItAndFromTheWindow)
{
    launchWithAConversation();
    click(item(QStringLiteral("chatActionsButton")));
    QQuickItem *edge = nullptr;
    // The background is looked up anew on each round, as it may not exist until the menu opens. A
    // width above 0 means it has been laid out, which the pixel samples below depend on.
    ASSERT_TRUE(test::runUntil([&] {
        edge = item(QStringLiteral("menuBackground"));
        return edge && edge->isVisible() && edge->width() > 0;
    }));
    test::settleEvents(300); // the menu's opening fade
    const QColor surface = colourOf(edge, "color");
    const QColor border = colourOf(edge, "border.color");
    const QColor behind = window()->color();
    EXPECT_GE(contrastRatio(border, surface), ui::minimumEdgeContrast)
        << border.name().toStdString() << " around " << surface.name().toStdString();
    EXPECT_GE(contrastRatio(border, behind), ui::minimumEdgeContrast)
        << border.name().toStdString() << " over " << behind.name().toStdString();
    // Drawn so: across the left edge, a line that stands out from what lies beside the menu.
    const QImage image = window()->grabWindow();
    const QColor outside = drawnAt(image, edge, QPointF(-4, edge->height() / 2));
    // 1 is the lowest ratio two colours can have, so any sample can raise it. Seven columns are
    // tried, from 3 units outside the edge to 3 inside, because scaling can shift a thin line
    // slightly. The reference colour comes from 4 units outside, just beyond that range.
    double strongest = 1;
    for (int x = -3; x <= 3; ++x)
        strongest =
            std::max(strongest,
                     contrastRatio(drawnAt(image, edge, QPointF(x, edge->height() / 2)), outside));
    EXPECT_GE(strongest, ui::minimumEdgeContrast) << "beside " << outside.name().toStdString();
    saveScreenshot(QStringLiteral("contrast-menu-") + shade());
    QTest::keyClick(window(), Qt::Key_Escape);
}

// Every page has a preview titled after it, but for the addresses of "nopreview.test".
class TitledPages final : public LinkMetadataSource
{
public:
    // Answers from fixed text without touching the network, so preview cards look the same on each
    // run. An empty result stands for a page without a preview, which lets a test put both kinds
    // of link in one conversation.
    QCoro::Task<std::optional<LinkMetadata>> fetch(QUrl url, CancellationToken) override
    {
        if (url.host() == QLatin1String("nopreview.test"))
            co_return std::nullopt;
        co_return LinkMetadata{url, url, QStringLiteral("The trail up the north ridge"), {}, {}};
    }
};

// Takes the message by value and returns the altered copy, so it can wrap a message as it is
// built. The attachment is appended as a further part; parts the message already has stay as they
// are.
conversations::Message withAttachment(conversations::Message message, const std::string &mimeType,
                                      const std::string &name, std::int64_t size)
{
    auto *media = message.add_messageinfo()->mutable_mediacontent();
    media->set_mimetype(mimeType);
    media->set_medianame(name);
    media->set_size(size);
    return message;
}

// Walks the welcome pages, pairing and the demo in the order a new user meets them, by clicks
// alone up to the demo. Each step waits for its view, since the measurement covers what is in the
// window at that moment.
TEST_P(ScreenContrastTest, EveryTextOfTheWelcomePairingAndDemoScreensReads)
{
    launch();
    waitForStartup();
    for (int page = 1; page <= 4; ++page) {
        // The page's slide in is over.
        test::settleEvents(500);
        // The count that comes back is held against a minimum here and at the other measurements.
        // Otherwise a screen whose texts were not found, or had not appeared yet, would pass
        // without anything having been compared.
        EXPECT_GT(test::expectTextsRead(window(), QStringLiteral("welcome page %1").arg(page)), 1);
        // The fourth page is measured but not left this way: its button is the one to get started,
        // clicked after the loop.
        if (page < 4)
            click(item(QStringLiteral("nextButton")));
    }
    click(item(QStringLiteral("getStartedButton")));
    ASSERT_TRUE(test::runUntil([&] { return currentViewName() == "pairingRootView"; }));
    test::settleEvents(60);
    EXPECT_GT(test::expectTextsRead(window(), QStringLiteral("pairing")), 3);

    // The demo: its banner, its rows with their initials, a thread with a message of the user's.
    click(item(QStringLiteral("tryDemoButton")));
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("demoView")) != nullptr; }));
    // The message is sent through the demo's session object, not by typing. The composer's text
    // has to be set first, because the send call takes no text of its own.
    auto *demo = item(QStringLiteral("demoView"))->property("session").value<ui::DemoSession *>();
    ASSERT_NE(demo, nullptr);
    demo->setComposerText(QStringLiteral("On my way!"));
    demo->sendDemoMessage();
    test::settleEvents(400);
    // Restricted to the demo view, so texts elsewhere in the window do not count towards the
    // minimum.
    EXPECT_GT(
        test::expectTextsRead(window(), QStringLiteral("demo"), item(QStringLiteral("demoView"))),
        20);
    saveScreenshot(QStringLiteral("contrast-demo-") + shade());
}

// Fills the conversation list and one thread with as many kinds of text as possible: initials on
// avatars, an unread row, link cards, attachments in both directions, a reaction and a send time.
// The thread's menu is measured last, as it covers part of the window.
TEST_P(ScreenContrastTest, EveryTextOfTheConversationScreensReads)
{
    // Must be set before launch(), which builds the application with this environment. The
    // previews then come from the fixed source above.
    adjustEnvironment = [](PMAppEnvironment &env) {
        env.linkMetadataSource = std::make_shared<TitledPages>();
    };
    writeCredentials();
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    // Names whose own colours are among the lightest; one colour of the phone's, as light.
    ConversationList conversations;
    const char *names[] = {"Ada", "Book Club", "Grace Hopper", "Linus", "Mom", "Running Club"};
    for (int i = 0; i < 6; ++i) {
        // The rows lie one minute apart, as 60,000,000 microseconds are a minute: the first is a
        // minute old, the sixth six minutes. The latest message is the user's own in every second
        // row, and just the second row is unread.
        conversations::Conversation c = test::conversationRecord(
            QStringLiteral("c%1").arg(i + 1).toStdString(), now - (i + 1) * 60'000'000, names[i]);
        c.mutable_latestmessage()->set_displaycontent("See you there");
        c.mutable_latestmessage()->set_fromme(i % 2);
        c.set_unread(i == 1);
        if (i == 2)
            c.set_avatarhexcolor("#91D977");
        conversations.push_back(c);
    }
    // The phone lists the same conversations as the cache.
    seedCache(conversations);
    factory->willMake();
    launch();
    waitForStartup();
    app().model()->requestSelectConversation(QStringLiteral("c1"));
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("composerField")); }));

    conversations::Message sentLink = test::messageFrom("c1", "sentLink", now - 9000, true,
                                                        "The map: https://trailmaps.test/north");
    // The host of this address is the one the preview source has nothing for, so this link is
    // measured without a fetched title.
    conversations::Message sentCard = test::messageFrom("c1", "sentCard", now - 8000, true,
                                                        "And without a preview: "
                                                        "https://nopreview.test/a/long/path");
    conversations::Message sentFile =
        withAttachment(test::messageFrom("c1", "sentFile", now - 7000, true), "application/pdf",
                       "Trail guide.pdf", 2'400'000);
    conversations::Message sentPicture = withAttachment(
        test::messageFrom("c1", "sentPicture", now - 6000, true), "image/jpeg", "summit.jpg", 0);
    conversations::Message received = test::messageFrom("c1", "inLink", now - 5000, false,
                                                        "Nice, mine: https://trailmaps.test/south");
    conversations::Message receivedFile = withAttachment(
        test::messageFrom("c1", "inFile", now - 4000, false), "audio/mp4", "Directions.m4a", 48000);
    // The newest message carries a completed status and one reaction shared by two participants,
    // so those small texts are on screen as well.
    conversations::Message last = test::messageFrom("c1", "out", now - 1000, true, "See you");
    last.mutable_messagestatus()->set_status(conversations::OUTGOING_COMPLETE);
    auto *reaction = last.add_reactions();
    reaction->mutable_data()->set_unicode("\xF0\x9F\x91\x8D");
    reaction->add_participantids("a");
    reaction->add_participantids("b");
    app().model()->messageList()->replaceAll(
        {sentLink, sentCard, sentFile, sentPicture, received, receivedFile, last});
    // Waits for the fetched title, not merely for the row: the preview arrives after the row
    // exists. The row itself may still be missing on early rounds, hence the null check.
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *row = item(QStringLiteral("messageRow:sentLink"));
        QQuickItem *title = row ? test::findItem(row, QStringLiteral("linkPreviewTitle")) : nullptr;
        return title && title->isVisible();
    }));
    // The send time under the last bubble.
    click(test::findItem(item(QStringLiteral("messageRow:out")), QStringLiteral("bubble")));
    // Lets the row finish changing after the click, so that the send time is measured in its final
    // colour and place.
    test::settleEvents(400);
    EXPECT_GT(test::expectTextsRead(window(), QStringLiteral("conversation")), 30);
    saveScreenshot(QStringLiteral("contrast-conversation-") + shade());

    click(item(QStringLiteral("chatActionsButton")));
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *menu = item(QStringLiteral("menuBackground"));
        return menu && menu->isVisible();
    }));
    test::settleEvents(300);
    // The background holds no labels itself. Its parent is the popup's item, which contains the
    // menu's entries too, so the search starts there.
    EXPECT_GE(test::expectTextsRead(window(), QStringLiteral("conversation menu"),
                                    item(QStringLiteral("menuBackground"))->parentItem()),
              2);
    QTest::keyClick(window(), Qt::Key_Escape);
}

// The popup of a dialog (its title, text and buttons).
QQuickItem *popupOf(QObject *dialog)
{
    // A dialog is not an item in the scene, so it cannot be searched directly. Its background is
    // one, and the background's parent also holds the title, text and buttons. Gives null for a
    // null dialog or one without a background.
    auto *background = dialog ? dialog->property("background").value<QQuickItem *>() : nullptr;
    return background ? background->parentItem() : nullptr;
}

// Visits the remaining surfaces one after another in a single launch. Each is closed or left
// before the next opens, so a step relies on the one before it having cleaned up.
TEST_P(ScreenContrastTest, EveryTextOfTheOtherScreensReads)
{
    launchWithAConversation();
    // New Message.
    QMetaObject::invokeMethod(item(QStringLiteral("messagesRootView")), "startNewMessage");
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *view = item(QStringLiteral("newConversationView"));
        return view && view->isVisible();
    }));
    test::settleEvents(200);
    EXPECT_GT(test::expectTextsRead(window(), QStringLiteral("new message"),
                                    item(QStringLiteral("newConversationView"))),
              1);
    // Leaves the new message view, then selects the conversation again, because the photo panel
    // and the link cards below need its composer and message list.
    QTest::keyClick(window(), Qt::Key_Escape);
    app().model()->requestSelectConversation(QStringLiteral("c1"));
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("mediaPickerButton")); }));

    // The + panel, on a Pictures folder with nothing in it.
    click(item(QStringLiteral("mediaPickerButton")));
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("recentPhotosGrid")); }));
    test::settleEvents(300);
    EXPECT_GT(test::expectTextsRead(window(), QStringLiteral("photo panel"),
                                    item(QStringLiteral("recentPhotosGrid"))),
              1);
    // The same button closes the panel again, so it does not lie over the message list in the next
    // step.
    click(item(QStringLiteral("mediaPickerButton")));

    // Link cards that wait for "Load Preview", in both directions.
    auto *preferences = app().model()->preferences();
    // Both preferences are set before the messages are replaced, so the new rows are built with
    // previews on but not loaded by themselves. That is the state in which a card offers its
    // button.
    preferences->setValue(QStringLiteral("gm_pref_link_previews_enabled"), true);
    preferences->setValue(QStringLiteral("gm_pref_auto_load_link_previews"), false);
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    app().model()->messageList()->replaceAll(
        {test::messageFrom("c1", "inCard", now - 2000, false, "https://trailmaps.test/in"),
         test::messageFrom("c1", "outCard", now - 1000, true, "https://trailmaps.test/out")});
    // The sent card is the later of the two messages; once its button is visible, the cards are
    // ready to be measured.
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *row = item(QStringLiteral("messageRow:outCard"));
        QQuickItem *load = row ? test::findItem(row, QStringLiteral("loadPreviewButton")) : nullptr;
        return load && load->isVisible();
    }));
    test::settleEvents(200);
    EXPECT_GT(test::expectTextsRead(window(), QStringLiteral("link cards to load"),
                                    item(QStringLiteral("messageList"))),
              5);

    // The error alert and About.
    app().model()->showErrorMessage(QStringLiteral("Failed to send message: Not connected"));
    QObject *alert = nullptr;
    // "opened" turns true once the dialog's entry transition is over. Measuring at mere visibility
    // could catch the texts half faded in.
    ASSERT_TRUE(test::runUntil([&] {
        alert = window()->findChild<QObject *>(QStringLiteral("errorAlert"));
        return alert && alert->property("opened").toBool();
    }));
    EXPECT_GE(test::expectTextsRead(window(), QStringLiteral("error alert"), popupOf(alert)), 2);
    // The error is cleared before About opens, so the two dialogs are not up together.
    app().model()->clearErrorMessage();
    QMetaObject::invokeMethod(window(), "openAbout");
    QObject *about = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        about = window()->findChild<QObject *>(QStringLiteral("aboutDialog"));
        return about && about->property("opened").toBool();
    }));
    EXPECT_GE(test::expectTextsRead(window(), QStringLiteral("about"), popupOf(about)), 3);
    QTest::keyClick(window(), Qt::Key_Escape);

    // Settings, a window of its own.
    QMetaObject::invokeMethod(window(), "openSettings");
    auto *settings = window()->findChild<QQuickWindow *>(QStringLiteral("settingsWindow"));
    ASSERT_NE(settings, nullptr);
    // The settings are a separate window with its own exposure; until it is exposed, its items may
    // not have been laid out or drawn.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, test::eventWaitLimitMs));
    test::settleEvents(200);
    EXPECT_GT(test::expectTextsRead(settings, QStringLiteral("settings")), 10);
    // And its rows further down, scrolled to the end (its last actions, the account).
    QQuickItem *page = nullptr;
    // Walks the whole item tree and keeps the scrollable item with the tallest content, since
    // smaller ones may be nested inside the page. With content heights of 300, 1200 and 500, the
    // one of 1200 is kept; on a tie the first found stays. It is a std::function because the
    // lambda calls itself by name.
    const std::function<void(QQuickItem *)> findPage = [&](QQuickItem *item) {
        if (item->inherits("QQuickFlickable") &&
            (!page || item->property("contentHeight").toDouble() >
                          page->property("contentHeight").toDouble()))
            page = item;
        for (QQuickItem *child : item->childItems())
            findPage(child);
    };
    findPage(settings->contentItem());
    ASSERT_NE(page, nullptr);
    // The furthest scroll position is the content's height less the visible height: 1500 of
    // content in a view of 600 ends at 900. Setting it directly jumps there without an animated
    // flick.
    const double end = page->property("contentHeight").toDouble() - page->height();
    ASSERT_GT(end, 0) << "the settings fit their window: nothing further down to measure";
    page->setProperty("contentY", end);
    test::settleEvents(200);
    EXPECT_GT(test::expectTextsRead(settings, QStringLiteral("settings, at their end")), 5);
    settings->close();
}

// The parameter tells whether the palette is dark, and the name generator turns it into a readable
// suffix, so a failure reads for example
// "Palettes/ScreenContrastTest.EveryTextOfTheOtherScreensReads/Dark".
INSTANTIATE_TEST_SUITE_P(Palettes, ScreenContrastTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace palomet
