/*
 * Checks the decisions behind the pairing and welcome screens without creating either: which card
 * a pairing state leads to, whether it can be cancelled, how help links and bold steps are formed,
 * and what each welcome page says. The functions take plain values and return plain values, so
 * each expectation stands by itself.
 */
#include "onboarding/PairingRules.h"
#include "onboarding/OnboardingPages.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace palomet::ui;

TEST(PairingScreen, CardPrecedenceAndCancelButton)
{
    const std::optional<QString> none;
    // The rows fix the order emoji, QR code, connecting, working, steps. Progress is judged
    // separately: an emoji or link that is set, even to an empty string, or the connecting flag
    // counts, while the working flag alone does not. That is why an empty link can show the steps
    // and still offer Cancel.
    const struct
    {
        PairingState state;
        PairingCard card;
        bool inProgress;
    } cases[] = {
        {{none, none, false}, PairingCard::Steps, false},
        {{none, QString("https://qr"), false}, PairingCard::QRCode, true},
        {{none, QString(""), false}, PairingCard::Steps, true}, // empty link: no card, Cancel
        {{none, QString(""), true}, PairingCard::Connecting, true},
        {{none, none, true}, PairingCard::Connecting, true},
        {{QString("X"), QString("https://qr"), true}, PairingCard::Emoji, true}, // emoji wins
        {{QString(""), none, false}, PairingCard::Emoji, true}, // a set emoji counts even empty
        {{none, QString("https://qr"), true}, PairingCard::QRCode, true},
        // Work with nothing to show (a QR code requested, the paired phone being connected):
        // a spinner, never the buttons that would start a pairing again.
        {{none, none, false, true}, PairingCard::Working, false},
        {{none, QString(""), false, true}, PairingCard::Working, true},
        {{none, none, true, true}, PairingCard::Connecting, true},
        {{none, QString("https://qr"), false, true}, PairingCard::QRCode, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(pairingCardFor(cases[i].state), cases[i].card) << i;
        EXPECT_EQ(isPairingInProgress(cases[i].state), cases[i].inProgress) << i;
    }
}

TEST(PairingScreen, HelpAddressAndBoldSteps)
{
    EXPECT_EQ(pairingHelpURL("support.example.com").toString(),
              "https://support.example.com/messages/answer/7611075");
    // A host that is empty or holds a space gives an invalid URL, so callers can test isValid()
    // before opening it.
    EXPECT_FALSE(pairingHelpURL("").isValid());
    EXPECT_FALSE(pairingHelpURL("bad host/with space").isValid());

    EXPECT_EQ(emphasisToStyledText("Open **Google Messages** on your phone"),
              "Open <b>Google Messages</b> on your phone");
    EXPECT_EQ(emphasisToStyledText("Pair using a **QR code** or your **Google Account**"),
              "Pair using a <b>QR code</b> or your <b>Google Account</b>");
    // Markup already in the text is escaped, so the only tags in the result come from paired
    // asterisks. The last "**" has no partner and stays as written.
    EXPECT_EQ(emphasisToStyledText("a <b> & **x** **y"), "a &lt;b&gt; &amp; <b>x</b> **y");
}

TEST(WelcomeScreen, PagesAndTheLastButton)
{
    EXPECT_EQ(onboardingPage(0).title, "Welcome to Palomet");
    EXPECT_EQ(onboardingPage(1).symbol, "qrcode.viewfinder");
    EXPECT_EQ(onboardingPage(2).subtitle,
              QString::fromUtf8("Everything you'd expect \xE2\x80\x94 and more."));
    EXPECT_EQ(onboardingPage(3).title, "Private Push Notifications");
    // An index outside the pages, on either side, falls back to the last page instead of failing.
    // The loop below relies on this when it reaches page 4.
    EXPECT_EQ(onboardingPage(7).title, "Private Push Notifications");
    EXPECT_EQ(onboardingPage(-1).title, "Private Push Notifications");
    for (int page = 0; page < 5; ++page) {
        EXPECT_FALSE(onboardingPage(page).subtitle.contains("Mac")) << page;
    }

    // The push page promises only what this desktop offers.
    const QString withDistributor = onboardingPage(3, true).detail;
    EXPECT_TRUE(withDistributor.contains("UnifiedPush distributor"));
    EXPECT_TRUE(withDistributor.contains("even while Palomet is closed"));
    const QString withoutDistributor = onboardingPage(3, false).detail;
    EXPECT_TRUE(
        withoutDistributor.startsWith("Palomet notifies you of new messages while it runs"));
    EXPECT_TRUE(withoutDistributor.contains("With a UnifiedPush distributor on this desktop"));
    EXPECT_FALSE(withoutDistributor.contains("server"));

    EXPECT_FALSE(showsGetStarted(0, 4));
    EXPECT_FALSE(showsGetStarted(2, 4));
    EXPECT_TRUE(showsGetStarted(3, 4));
    EXPECT_TRUE(showsGetStarted(0, 1));
    // The button belongs to the last page, index 3 of 4. A count of zero also shows it, so the
    // user is not left without a way on.
    EXPECT_TRUE(showsGetStarted(0, 0));
}
