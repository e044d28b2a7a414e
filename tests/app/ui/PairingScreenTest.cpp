// The pairing screen: its card, Cancel, status and error lines for each pairing state, and the
// QR and Google-account flows through the real window against the scripted client.
#include "WindowTestSupport.h"

#include "client/PairingError.h"
#include "transport/GMHTTPError.h"
#include "transport/GMTransportError.h"

#include <QDesktopServices>

#include <gtest/gtest.h>

#include <optional>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using Screen = PMAppModel::Screen;

// The link that the scripted client hands out for a QR login. It is compared with the decoded
// screenshot and with the model's text, and it also serves as the non-empty link in the table of
// states.
const QString fakeLink = QStringLiteral("https://pairing.fake.invalid/?p=web_computer#?c=FAKE");

// Receives the addresses the screen asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to be a slot, because QDesktopServices calls its handler by name. That is also why the
    // class has Q_OBJECT and why the .moc file is included at the end.
    void open(const QUrl &url) { opened.append(url); }
};

class PairingScreenTest : public test::WindowTest
{
protected:
    // The window on the pairing screen, as after "Get Started" on a first launch.
    PalometApp &launchOnPairing()
    {
        PalometApp &palomet = launch();
        waitForStartup();
        drive(palomet.model()->start(true));
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns a reference.
        EXPECT_EQ(currentViewName(), QStringLiteral("pairingRootView"));
        test::settleEvents(30);
        return palomet;
    }
    // The card's own word for its state: "steps", "qrCode", "connecting", "emoji" or "working".
    // The table test below uses the object names of the cards instead, such as "qrCard". The
    // pairing screen must be showing.
    QString card() { return item(QStringLiteral("pairingCard"))->property("card").toString(); }
    // False both for an item that is hidden and for one that does not exist, so a misspelt name
    // passes an EXPECT_FALSE.
    bool shows(const char *objectName)
    {
        QQuickItem *found = item(QString::fromLatin1(objectName));
        return found && found->isVisible();
    }
    QString text(const char *objectName)
    {
        QQuickItem *found = item(QString::fromLatin1(objectName));
        return found ? found->property("text").toString() : QStringLiteral("<none>");
    }
};

TEST_F(PairingScreenTest, CardCancelStatusAndErrorFollowThePublishedState)
{
    PalometApp &palomet = launch();
    waitForStartup();
    const std::optional<QString> none;
    // One row per published state, with what the screen should make of it. The optionals matter,
    // since unset and empty differ: an empty emoji still selects the emoji card, while an empty
    // link selects no QR card but still brings Cancel. An emoji wins over a link and over account
    // pairing.
    const struct
    {
        const char *name;
        std::optional<QString> emoji;
        std::optional<QString> qr;
        bool gaia;
        QString status;
        std::optional<QString> error;
        const char *card;
        // Expected in the rows where an emoji, a link (even an empty one) or account pairing is
        // set, and in no others. The model's screen alone does not bring it: the "working" rows
        // have none.
        bool cancel;
        // The model's screen is "pairing" (else "needs pairing").
        bool pairing = false;
    } cases[] = {
        {"nothing running", none, none, false, {}, none, "stepsCard", false},
        {"QR requested", none, none, false, "Requesting QR code...", none, "stepsCard", false},
        {"QR shown", none, fakeLink, false, "Waiting for phone to pair...", none, "qrCard", true},
        {"empty QR link", none, QString(), false, {}, none, "stepsCard", true},
        {"empty QR link, account pairing", none, QString(), true, {}, none, "connectingCard", true},
        {"account pairing", none, none, true, "Connecting to your phone...", none, "connectingCard",
         true},
        {"emoji and QR", QStringLiteral("\U0001F98A"), fakeLink, true, {}, none, "emojiCard", true},
        // The card says what to do with the emoji: the status line does not say it again.
        {"emoji", QStringLiteral("\U0001F98A"), none, true, "Tap this emoji on your phone", none,
         "emojiCard", true},
        {"empty emoji", QString(), none, false, {}, none, "emojiCard", true},
        {"failed",
         none,
         none,
         false,
         {},
         QStringLiteral("Pairing failed: offline"),
         "stepsCard",
         false},
        {"empty error", none, none, false, {}, QString(), "stepsCard", false},
        // The model works with nothing to show: a spinner and the status, not the buttons that
        // would start a pairing again.
        {"QR being requested", none, none, false, "Requesting QR code...", none, "workingCard",
         false, true},
        {"paired, saving", none, none, false, "Paired (phone). Saving...", none, "workingCard",
         false, true},
        {"paired, finalizing", none, none, false, "Finalizing pairing...", none, "workingCard",
         false, true},
        {"paired, the save failed", none, none, false, "Paired (phone). Saving...",
         QStringLiteral("Paired, but failed to save auth: disk full"), "stepsCard", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row, so nothing carries over from the row before. It is declared
        // ahead of the host, and so destroyed after it, because the view is bound to it.
        test::ScreenStateModel state(environment());
        state.setGaiaPairingEmoji(c.emoji);
        state.setPairingQRCodeURL(c.qr);
        state.setIsGaiaPairing(c.gaia);
        state.setPairingStatusText(c.status);
        state.setErrorMessage(c.error);
        state.setScreen(c.pairing ? Screen::Pairing : Screen::NeedsPairing);
        test::ViewHost host(palomet.engine(), QStringLiteral("Palomet.Onboarding"),
                            QStringLiteral("PairingRootView"), &state);
        // Goes through the five cards, so a second card showing beside the right one fails as
        // well. A card that was never created counts as not shown.
        for (const char *card :
             {"stepsCard", "qrCard", "connectingCard", "emojiCard", "workingCard"}) {
            QQuickItem *shown = host.item(QString::fromLatin1(card));
            EXPECT_EQ(shown != nullptr && shown->isVisible(), qstrcmp(card, c.card) == 0) << card;
        }
        EXPECT_EQ(host.item(QStringLiteral("cancelPairingButton"))->isVisible(), c.cancel);
        QQuickItem *status = host.item(QStringLiteral("pairingStatusText"));
        // The line is hidden when it is empty or when the emoji card is up, but its text still
        // follows the model. In the "emoji" row the line is invisible and yet holds "Tap this
        // emoji on your phone".
        EXPECT_EQ(status->isVisible(), !c.status.isEmpty() && qstrcmp(c.card, "emojiCard") != 0);
        EXPECT_EQ(status->property("text").toString(), c.status);
        // An error set to an empty text still takes its line.
        QQuickItem *error = host.item(QStringLiteral("pairingErrorText"));
        EXPECT_EQ(error->isVisible(), c.error.has_value());
        EXPECT_EQ(error->property("text").toString(), c.error.value_or(QString()));
        // Only a non-empty emoji has a text to compare; the "empty emoji" row stops at the choice
        // of card.
        if (c.emoji && !c.emoji->isEmpty()) {
            EXPECT_EQ(host.item(QStringLiteral("pairingEmoji"))->property("text").toString(),
                      *c.emoji);
            test::saveWindowScreenshot(host.window(), QStringLiteral("pairing-emoji"));
        }
        EXPECT_TRUE(host.item(QStringLiteral("tryDemoButton"))->isVisible());
    }
}

TEST_F(PairingScreenTest, ShortContentSitsInTheMiddleWithBothWaysToPairAsWide)
{
    launchOnPairing();
    // Begins at the smallest size that the window is sure to allow, where the content has the
    // least room.
    for (const QSize size : {QSize(980, 640), QSize(1280, 800), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        window()->resize(size);
        // A resize may be applied later by the window system, and measuring before that would use
        // the old layout.
        ASSERT_TRUE(test::runUntil([&] { return window()->size() == size; }));
        test::settleEvents(50);
        QQuickItem *column = item(QStringLiteral("pairingColumn"));
        QQuickItem *screen = item(QStringLiteral("pairingRootView"));
        ASSERT_TRUE(column && screen);
        // Puts the column's box into the screen's coordinates. With a screen 640 high and a column
        // 400 high, top is 120 and bottom 520, which leaves 120 below as well; the two gaps may
        // differ by 3.
        const QRectF box = column->mapRectToItem(screen, column->boundingRect());
        EXPECT_GT(box.top(), 0);
        EXPECT_NEAR(box.top(), screen->height() - box.bottom(), 3.0)
            << "above " << box.top() << ", below " << screen->height() - box.bottom();
        // The two labels differ in length, so equal widths show that the buttons do not simply fit
        // their texts.
        EXPECT_EQ(item(QStringLiteral("pairWithQRCodeButton"))->width(),
                  item(QStringLiteral("signInWithGoogleButton"))->width());
    }
    saveScreenshot(QStringLiteral("pairing-centred"));
}

TEST_F(PairingScreenTest, TheQRCodeOnScreenDecodesToThePairingLinkAndCancelEndsIt)
{
    PalometApp &palomet = launchOnPairing();
    // The client for the pairing has to be scripted before the click that makes the model ask for
    // it. The 1s delay keeps the request open long enough to see the working card.
    auto fresh = factory->willMakeFresh();
    fresh->delay(ClientOp::startQRLogin, 1s);
    saveScreenshot(QStringLiteral("pairing"));

    click(item(QStringLiteral("pairWithQRCodeButton")));
    // The model publishes "Requesting QR code..."; until the code comes a spinner shows, not
    // the buttons that would ask again.
    EXPECT_EQ(card(), QStringLiteral("working"));
    EXPECT_FALSE(shows("pairWithQRCodeButton"));
    EXPECT_EQ(text("pairingStatusText"), QStringLiteral("Requesting QR code..."));
    EXPECT_FALSE(shows("cancelPairingButton"));

    // Moves past the delay of startQRLogin, after which the link is published and the card
    // changes.
    advance(1s);
    ASSERT_TRUE(test::runUntil([&] { return card() == QStringLiteral("qrCode"); }));
    EXPECT_EQ(text("pairingStatusText"), QStringLiteral("Waiting for phone to pair..."));
    EXPECT_TRUE(shows("cancelPairingButton"));
    EXPECT_TRUE(item(QStringLiteral("qrCodeImage"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("qrCodeImage"))->width(), 240);
    const QString screenshot = saveScreenshot(QStringLiteral("pairing-qr"));
    // Reads the code back from the picture of the window, not from the model, so a code that is
    // cut off or too poorly drawn to scan fails here.
    EXPECT_EQ(test::decodeQrCode(screenshot), fakeLink);

    // The help page opens in the desktop's browser.
    UrlRecorder browser;
    // Handlers are set for the whole process and this one points to a local object, so it is
    // removed right after the click. The page must therefore be opened during the click itself.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    click(item(QStringLiteral("pairingHelpButton")));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Has to be an ASSERT, because the lines below read the first entry.
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0].path(), QStringLiteral("/messages/answer/7611075"));
    EXPECT_EQ(browser.opened[0].scheme(), QStringLiteral("https"));

    click(item(QStringLiteral("cancelPairingButton")));
    ASSERT_TRUE(test::runUntil([&] { return palomet.model()->screen() == Screen::NeedsPairing; }));
    EXPECT_EQ(card(), QStringLiteral("steps"));
    EXPECT_FALSE(shows("cancelPairingButton"));
    EXPECT_FALSE(shows("pairingStatusText"));
    // Cancel must close the pairing's client, and do so once only.
    EXPECT_EQ(fresh->count(ClientOp::disconnect), 1);
}

TEST_F(PairingScreenTest, ASignInReportStartsTheAccountPairingThroughToTheEmoji)
{
    PalometApp &palomet = launchOnPairing();
    auto fresh = factory->willMakeFresh();
    // The delays split the pairing into steps that the test can stop between: 1s for the
    // configuration, 1s for the emoji, then 60s for the user's tap. That last delay is never
    // waited out, so the emoji stays up until Cancel.
    fresh->delay(ClientOp::fetchConfig, 1s);
    fresh->answer(ClientOp::startGaiaPairing,
                  std::pair<PairingSession, QString>(PairingSession(QStringLiteral("REG"), 3),
                                                     QStringLiteral("\U0001F419")),
                  1s);
    fresh->delay(ClientOp::finishGaiaPairing, 60s);

    // As the sheet reports: the name-to-value map, handed over unchanged.
    QQuickItem *screen = item(QStringLiteral("pairingRootView"));
    // Keeps the sign-in sheet closed; the test delivers the sheet's report by hand.
    screen->setProperty("showGoogleSignIn", false);
    QVariantMap cookies{{QStringLiteral("SID"), QStringLiteral("s")},
                        {QStringLiteral("OSID"), QStringLiteral("o")}};
    // An untyped parameter of a QML function is a QVariant, so the map has to be passed as one for
    // the call to find the function.
    QMetaObject::invokeMethod(screen, "signInReported", Q_ARG(QVariant, cookies));
    ASSERT_TRUE(test::runUntil([&] { return card() == QStringLiteral("connecting"); }));
    EXPECT_TRUE(shows("cancelPairingButton"));
    ASSERT_EQ(fresh->count(ClientOp::setCookies), 1);
    // The arguments are joined into one string and searched for OSID; a search for SID would prove
    // little, as it also matches inside OSID.
    EXPECT_TRUE(
        fresh->calls(ClientOp::setCookies)[0].args.join(' ').contains(QStringLiteral("OSID")));
    saveScreenshot(QStringLiteral("pairing-connecting"));

    // Two steps and not one of 2s, because the second delay starts only when the first call has
    // returned.
    advance(1s);
    advance(1s);
    ASSERT_TRUE(test::runUntil([&] { return card() == QStringLiteral("emoji"); }));
    EXPECT_EQ(text("pairingEmoji"), QStringLiteral("\U0001F419"));
    EXPECT_EQ(text("pairingStatusText"), QStringLiteral("Tap this emoji on your phone"));

    click(item(QStringLiteral("cancelPairingButton")));
    ASSERT_TRUE(test::runUntil([&] { return card() == QStringLiteral("steps"); }));
    EXPECT_FALSE(palomet.model()->isGaiaPairing());
}

// A pairing that fails offline says so once, on the screen, in words the user can act on (the
// window's alert does not repeat it); the next try clears it.
TEST_F(PairingScreenTest, APairingErrorShowsOnceOnTheScreen)
{
    PalometApp &palomet = launchOnPairing();
    auto fresh = factory->willMakeFresh();
    fresh->fail(ClientOp::startQRLogin, GMTransportError(GMTransportError::Kind::cannotFindHost,
                                                         QNetworkReply::HostNotFoundError));
    click(item(QStringLiteral("pairWithQRCodeButton")));
    ASSERT_TRUE(test::runUntil([&] { return palomet.model()->hasErrorMessage(); }));
    // Leaves time for a wrongly opened alert to appear before its absence is checked.
    test::settleEvents(30);
    EXPECT_TRUE(shows("pairingErrorText"));
    EXPECT_EQ(text("pairingErrorText"),
              QStringLiteral("Pairing failed: Google Messages cannot be reached. Check that this "
                             "computer is connected to the internet, then try again."));
    EXPECT_FALSE(shows("errorAlert"));
    EXPECT_FALSE(shows("errorOkButton"));
    EXPECT_EQ(card(), QStringLiteral("steps"));
    EXPECT_TRUE(item(QStringLiteral("pairWithQRCodeButton"))->isEnabled());
    saveScreenshot(QStringLiteral("pairing-error"));

    // Trying again clears it.
    click(item(QStringLiteral("pairWithQRCodeButton")));
    // Only the clearing is waited for. How the second try ends is not part of this test.
    ASSERT_TRUE(test::runUntil([&] { return !shows("pairingErrorText"); }));
    EXPECT_FALSE(palomet.model()->hasErrorMessage());
}

TEST_F(PairingScreenTest, TheDemoOpensOverARunningPairingAndLeavesItAsItWas)
{
    PalometApp &palomet = launchOnPairing();
    // The client is needed for the pairing to start, but its default answers will do, so the
    // returned handle is not kept.
    factory->willMakeFresh();
    click(item(QStringLiteral("pairWithQRCodeButton")));
    ASSERT_TRUE(test::runUntil([&] { return card() == QStringLiteral("qrCode"); }));

    click(item(QStringLiteral("tryDemoButton")));
    ASSERT_TRUE(test::runUntil([&] { return shows("exitDemoButton"); }));
    saveScreenshot(QStringLiteral("pairing-demo"));
    click(item(QStringLiteral("exitDemoButton")));
    // Waits until the button is gone and not merely hidden: leaving the demo has to destroy its
    // view.
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("exitDemoButton")) == nullptr; }));
    EXPECT_FALSE(item(QStringLiteral("pairingRootView"))->property("showDemo").toBool());
    // The same card, link and screen as before the demo show that the pairing underneath was
    // neither cancelled nor begun anew; Cancel would have put the model back on NeedsPairing.
    EXPECT_EQ(card(), QStringLiteral("qrCode"));
    EXPECT_EQ(palomet.model()->pairingQRCodeURLText(), fakeLink);
    EXPECT_EQ(palomet.model()->screen(), Screen::Pairing);
}

} // namespace
} // namespace palomet

#include "PairingScreenTest.moc"
