// The Google sign-in sheet in the real window against fake account pages over loopback TLS:
// the cookies it reports and when, the pages it refuses, Cancel, and a fresh browser profile for
// every presentation.
#include "SignInTestSupport.h"

#include "WindowTestSupport.h"
#include "common/ColorContrast.h"

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QQmlApplicationEngine>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using fakes::FakeAccountPages;
using test::ClientOp;

// The fake account pages outlive each test, so SetUp() puts their switches back and notes how many
// requests they have already recorded; requests() then hides those of earlier tests. A test picks
// its flow, calls launchOnPairing() and then openSheet(), and after that waits on requests, on
// reports or on the item named signInWebView, whose presence stands for an open sheet.
class SignInSheetTest : public test::WindowTest
{
protected:
    void SetUp() override
    {
        // Both switches belong to the shared pages and keep what the previous test set, for
        // example Stalled, which would leave the next test waiting for a page that never loads.
        pages().setFlow(FakeAccountPages::Flow::Normal);
        pages().setAutoAdvance(true);
        m_requestsBefore = int(pages().requests().size());
    }

    FakeAccountPages &pages() { return test::accountPages(); }

    // The window on the pairing screen, its sign-in pointed at the fake pages.
    PalometApp &launchOnPairing()
    {
        // The pairing screen has to be up before anything else, as the sign-in button that
        // openSheet() presses is on it.
        PalometApp &palomet = launch();
        waitForStartup();
        drive(palomet.model()->start(true));
        // The hosts object is a QML singleton owned by the engine, so it is found through its
        // registered type and exists separately for each launched app.
        const int hostsType = qmlTypeId("Palomet.Onboarding", 1, 0, "GoogleSignInHosts");
        QObject *hosts = palomet.engine()->singletonInstance<QObject *>(hostsType);
        // ASSERT_NE cannot stand here: it returns without a value, and this function has to return
        // a reference.
        EXPECT_NE(hosts, nullptr);
        // Both hosts are set before the sheet opens, because the sheet's very first request
        // already goes to the accounts host.
        hosts->setProperty("accountsHost", pages().accountsHost());
        hosts->setProperty("messagesWebHost", pages().messagesWebHost());
        return palomet;
    }

    // Presses "Sign in with Google" and listens to the sheet it opens.
    void openSheet()
    {
        click(item(QStringLiteral("signInWithGoogleButton")));
        // A loader creates the sheet after the click, so its item is read only once the web view
        // can be found.
        ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("signInWebView")); }));
        QObject *sheet = item(QStringLiteral("signInLoader"))->property("item").value<QObject *>();
        ASSERT_NE(sheet, nullptr);
        // The sheet is known here only as a QObject, so the connection is made by signature; the
        // signal's QVariant argument has to match that of the slot.
        QObject::connect(sheet, SIGNAL(cookiesExtracted(QVariant)), &reports,
                         SLOT(report(QVariant)));
    }
    bool sheetIsOpen() { return item(QStringLiteral("signInWebView")) != nullptr; }
    QString webViewURL()
    {
        // Yields an empty string once the sheet has closed, so a failure message can ask for the
        // address at any time.
        QQuickItem *view = item(QStringLiteral("signInWebView"));
        return view ? view->property("url").toUrl().toString() : QString();
    }

    // The requests of this test, as "<host><path>".
    QList<test::RecordedRequest> requests() { return pages().requests().mid(m_requestsBefore); }
    bool requested(const QString &host, const char *path)
    {
        // Host and path must match exactly. The query is a separate field of the request, so
        // "/web/config" is found whatever parameters came with it.
        for (const auto &r : requests()) {
            if (FakeAccountPages::hostOf(r) == host && r.path == path)
                return true;
        }
        return false;
    }
    bool waitForRequest(const QString &host, const char *path)
    {
        return test::runUntil([&] { return requested(host, path); });
    }

    // openSheet() connects each new sheet to this one recorder, so the list keeps growing if a
    // test opens the sheet more than once.
    test::SignInReports reports;

private:
    // Index of this test's first request in the shared record: with 12 requests before the test,
    // requests() starts at the thirteenth.
    int m_requestsBefore = 0;
};

TEST_F(SignInSheetTest, TheSignInReportsItsCookiesOnceAndStartsTheAccountPairing)
{
    PalometApp &palomet = launchOnPairing();
    // Prepared before the sheet opens, so that the client made for the account pairing is this one
    // and its calls can be counted.
    auto fresh = factory->willMakeFresh();
    // Holds the pairing at its configuration fetch, so that the "connecting" card stays up long
    // enough to be checked below.
    fresh->delay(ClientOp::fetchConfig, 60s);
    openSheet();
    test::settleEvents(200);
    saveScreenshot(QStringLiteral("sign-in-sheet"));

    // The cookies reaching the client is the last link of the chain from page to sheet to model,
    // so the checks after it can look back at the earlier steps.
    ASSERT_TRUE(test::runUntil([&] { return fresh->count(ClientOp::setCookies) == 1; }))
        << webViewURL().toStdString();
    // The sheet closed before the model's pairing began.
    EXPECT_FALSE(item(QStringLiteral("pairingRootView"))->property("showGoogleSignIn").toBool());
    // The property is already false at this point, while the web view's item may need some more
    // turns of the event loop to go away.
    EXPECT_TRUE(test::runUntil([&] { return !sheetIsOpen(); }));
    ASSERT_EQ(reports.reports.size(), 1);
    const QVariantMap cookies = reports.reports[0];
    // QVariantMap sorts its keys, and capitals come before the underscore, which puts the
    // "__Secure-" names last. Comparing the whole list also shows that no further cookie is
    // reported.
    EXPECT_EQ(cookies.keys(),
              (QStringList{"APISID", "HSID", "OSID", "SAPISID", "SID", "SSID", "__Secure-1PAPISID",
                           "__Secure-1PSID", "__Secure-1PSIDTS"}));
    for (auto it = cookies.cbegin(); it != cookies.cend(); ++it)
        EXPECT_EQ(it.value().toString().toUtf8(), pages().cookieValue(it.key().toUtf8()))
            << it.key().toStdString();
    // The recorded call lists the cookie names in the same sorted order, so it shows that the
    // model passed the report on whole.
    EXPECT_EQ(fresh->calls(ClientOp::setCookies)[0].args, QStringList(cookies.keys()));
    EXPECT_TRUE(palomet.model()->isGaiaPairing());
    ASSERT_TRUE(test::runUntil([&] {
        return item(QStringLiteral("pairingCard"))->property("card").toString() ==
               QStringLiteral("connecting");
    }));

    // The sheet opened the account chooser that continues to the Messages configuration page.
    const test::RecordedRequest first = requests().value(0);
    EXPECT_EQ(FakeAccountPages::hostOf(first), pages().accountsHost());
    EXPECT_EQ(first.path, QByteArray("/AccountChooser"));
    // The query is compared as it was sent, so the address to continue to has to appear in it
    // without percent-encoding.
    EXPECT_EQ(first.query,
              "continue=https://" + pages().messagesWebHost().toUtf8() + "/web/config");
    EXPECT_TRUE(requested(pages().messagesWebHost(), "/web/config"));
}

TEST_F(SignInSheetTest, CookiesOfAForeignDomainAreNotReported)
{
    // This flow leads over a third host that sets a "SID" of its own in the same browser profile,
    // so a filter by cookie name alone would pick up the wrong value.
    pages().setFlow(FakeAccountPages::Flow::DetourThroughForeignHost);
    launchOnPairing();
    auto fresh = factory->willMakeFresh();
    fresh->delay(ClientOp::fetchConfig, 60s);
    openSheet();
    ASSERT_TRUE(test::runUntil([&] { return !reports.reports.isEmpty(); }))
        << webViewURL().toStdString();
    // Without this check the test would also pass if the sign-in never went near the foreign host.
    EXPECT_TRUE(requested(pages().foreignHost(), "/hop")) << "the sign-in passed the foreign host";
    // The foreign host's "SID" came last, but is not the service's.
    EXPECT_EQ(reports.reports[0].value(QStringLiteral("SID")).toString().toUtf8(),
              pages().cookieValue("SID"));
}

TEST_F(SignInSheetTest, WithoutOSIDNothingIsReportedAndCancelStartsNothing)
{
    pages().setFlow(FakeAccountPages::Flow::WithoutOSID);
    PalometApp &palomet = launchOnPairing();
    openSheet();
    // Reaching the Messages page shows that the sign-in ran to its end, so a missing report is due
    // to the missing cookie and not to an unfinished flow.
    ASSERT_TRUE(waitForRequest(pages().messagesWebHost(), "/web/config"));
    // The absence of a report cannot be waited for, so the events run for a second in which a
    // wrong report would show up.
    test::settleEvents(1000);
    EXPECT_TRUE(reports.reports.isEmpty());
    EXPECT_TRUE(sheetIsOpen());
    saveScreenshot(QStringLiteral("sign-in-sheet-messages-page"));

    click(item(QStringLiteral("signInCancelButton")));
    ASSERT_TRUE(test::runUntil([&] { return !sheetIsOpen(); }));
    // The factory was never asked for a client, so Cancel did not begin a pairing that was then
    // dropped.
    EXPECT_EQ(factory->makeFreshClientCalls(), 0);
    EXPECT_FALSE(palomet.model()->isGaiaPairing());
    EXPECT_EQ(item(QStringLiteral("pairingCard"))->property("card").toString(),
              QStringLiteral("steps"));
}

TEST_F(SignInSheetTest, PlainHttpPagesNeverLoad)
{
    pages().setFlow(FakeAccountPages::Flow::InsecureContinue);
    launchOnPairing();
    openSheet();
    // The flow has to get as far as this page first; only then does a missing "/web/config"
    // request say something about the plain HTTP step that follows.
    ASSERT_TRUE(waitForRequest(pages().accountsHost(), "/CheckCookie"));
    test::settleEvents(1500);
    EXPECT_TRUE(reports.reports.isEmpty());
    // Checked from both ends: the server saw no request for the page, and the view does not stand
    // on an insecure address.
    EXPECT_FALSE(requested(pages().messagesWebHost(), "/web/config"));
    EXPECT_FALSE(webViewURL().startsWith(QStringLiteral("http:"))) << webViewURL().toStdString();
}

TEST_F(SignInSheetTest, EveryPresentationStartsSignedOut)
{
    // With no OSID nothing is reported and the sheet stays open until Cancel, so the first
    // presentation goes through the whole sign-in before it is closed.
    pages().setFlow(FakeAccountPages::Flow::WithoutOSID);
    launchOnPairing();
    openSheet();
    ASSERT_TRUE(waitForRequest(pages().messagesWebHost(), "/web/config"));
    click(item(QStringLiteral("signInCancelButton")));
    ASSERT_TRUE(test::runUntil([&] { return !sheetIsOpen(); }));

    // Marks where the second presentation begins: with 5 requests so far, the one at index 5 is
    // the first of the new sheet.
    const int before = int(requests().size());
    openSheet();
    ASSERT_TRUE(test::runUntil([&] { return requests().size() > before; }));
    const test::RecordedRequest again = requests()[before];
    EXPECT_EQ(again.path, QByteArray("/AccountChooser"));
    // A profile kept from the first sheet would send that sheet's cookies with this request.
    EXPECT_TRUE(again.header("Cookie").isEmpty()) << again.header("Cookie").size();
}

TEST_F(SignInSheetTest, ALoadingPageShowsASpinnerAndOneThatNeverLoadsIsGivenUp)
{
    pages().setFlow(FakeAccountPages::Flow::Stalled);
    PalometApp &palomet = launchOnPairing();
    openSheet();
    // The request has arrived but gets no finished page, so from here on the sheet is in its
    // loading state for as long as the test needs.
    ASSERT_TRUE(waitForRequest(pages().accountsHost(), "/AccountChooser"));
    QQuickItem *view = item(QStringLiteral("signInWebView"));
    QQuickItem *spinner = item(QStringLiteral("signInBusyIndicator"));
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isVisible()) << "a blank page with nothing moving";
    // Item coordinates are relative to the parent, so the spinner's rectangle is mapped into the
    // view before the two are compared. In a view 400 wide its centre has to lie between 198 and
    // 202.
    const QRectF spun = spinner->mapRectToItem(view, spinner->boundingRect());
    EXPECT_TRUE(QRectF(0, 0, view->width(), view->height()).contains(spun));
    EXPECT_NEAR(spun.center().x(), view->width() / 2, 2);
    saveScreenshot(QStringLiteral("sign-in-loading"));

    // The time-out (shortened now, which restarts the running wait) gives the page up, with a
    // way to try again.
    const int hostsType = qmlTypeId("Palomet.Onboarding", 1, 0, "GoogleSignInHosts");
    palomet.engine()->singletonInstance<QObject *>(hostsType)->setProperty("loadTimeoutMs", 300);
    // The time-out message exists from the start and only its visibility changes, so it can be
    // looked up before the wait.
    QQuickItem *timedOut = item(QStringLiteral("signInTimedOut"));
    ASSERT_TRUE(timedOut);
    // The limit is far above the 300 ms time-out, which leaves room for a slow machine without
    // slowing a normal run.
    ASSERT_TRUE(test::runUntil([&] { return timedOut->isVisible(); }, 30000));
    EXPECT_FALSE(spinner->isVisible());
    // The load itself has been stopped, not merely covered by the message.
    EXPECT_FALSE(view->property("loading").toBool());
    EXPECT_TRUE(item(QStringLiteral("signInTryAgainButton"))->isVisible());
    EXPECT_TRUE(sheetIsOpen());
    saveScreenshot(QStringLiteral("sign-in-timed-out"));
}

// Escape closes the sheet, reporting nothing, also once its page has the focus and keeps Escape
// for itself.
TEST_F(SignInSheetTest, EscapeClosesTheSheetAfterThePageTookTheFocus)
{
    // Keeps the browser on the chooser. Otherwise the pages would move on by themselves, and the
    // sheet could report and close before Escape is pressed.
    pages().setAutoAdvance(false);
    launchOnPairing();
    openSheet();
    QQuickItem *view = item(QStringLiteral("signInWebView"));
    // The path is checked as well, since a view that has not begun its load is not loading either.
    ASSERT_TRUE(test::runUntil(
        [&] {
            return !view->property("loading").toBool() &&
                   view->property("url").toUrl().path() == QStringLiteral("/AccountChooser");
        },
        30000));
    click(view);
    test::settleEvents(300);
    // The browser can give the focus to an inner item of the web view, so a descendant counts as
    // well as the view itself.
    QQuickItem *focused = window()->activeFocusItem();
    ASSERT_NE(focused, nullptr);
    ASSERT_TRUE(focused == view || view->isAncestorOf(focused))
        << focused->metaObject()->className();
    // The key goes to the window and takes the usual way to the focused item, so the page gets its
    // chance to keep it.
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_TRUE(test::runUntil([&] { return !sheetIsOpen(); }));
    EXPECT_TRUE(reports.reports.isEmpty());
    EXPECT_FALSE(item(QStringLiteral("pairingRootView"))->property("showGoogleSignIn").toBool());
    // The keys are back on the button that opened the sheet.
    EXPECT_TRUE(test::runUntil(
        [&] { return item(QStringLiteral("signInWithGoogleButton"))->hasActiveFocus(); }));
}

// On a dark desktop the spinner of a page still loading shows, light on the sheet's own colour.
TEST_F(SignInSheetTest, TheLoadingSpinnerShowsOnADarkDesktop)
{
    const QPalette light = QGuiApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    // Set before the app is launched, so that the window is built with the dark colours from the
    // start.
    QGuiApplication::setPalette(dark);
    // Puts the palette back when the test ends, also when a failed ASSERT returns early. The
    // palette belongs to the whole application, so later tests would otherwise run dark.
    struct Restore
    {
        QPalette palette;
        ~Restore() { QGuiApplication::setPalette(palette); }
    } restore{light};

    pages().setFlow(FakeAccountPages::Flow::Stalled);
    launchOnPairing();
    openSheet();
    ASSERT_TRUE(waitForRequest(pages().accountsHost(), "/AccountChooser"));
    QQuickItem *spinner = item(QStringLiteral("signInBusyIndicator"));
    ASSERT_TRUE(spinner && spinner->isVisible());
    test::settleEvents(400); // the spinner fades in
    // The dots against what is around them: the brightest pixel of the spinner's square against
    // the colour at its corner.
    const QImage image = window()->grabWindow();
    // The grabbed image is in device pixels and the items are in logical ones: at a ratio of 2,
    // the logical point (100, 50) is read at (200, 100).
    const qreal ratio = image.devicePixelRatio();
    const QRect square = spinner->mapRectToScene(spinner->boundingRect()).toRect();
    // The corner of the square lies outside the ring of dots, so it gives the background colour.
    const QColor around = image.pixelColor(square.topLeft() * ratio);
    // 1 is the contrast of a colour with itself and the lowest there is, so a spinner that cannot
    // be seen leaves it unchanged.
    double strongest = 1;
    // QRect's bottom() and right() are the last pixels inside, hence the inclusive loops: a top of
    // 10 and a height of 32 give rows 10 to 41.
    for (int y = square.top(); y <= square.bottom(); ++y) {
        for (int x = square.left(); x <= square.right(); ++x)
            strongest = std::max(strongest,
                                 ui::contrastRatio(image.pixelColor(QPoint(x, y) * ratio), around));
    }
    EXPECT_GE(strongest, ui::minimumEdgeContrast) << "around " << around.name().toStdString();
    // Rules out a dark spinner on a light sheet, which would meet the contrast limit too.
    EXPECT_LT(ui::relativeLuminance(around), 0.1) << "the sheet is dark around its spinner";
    saveScreenshot(QStringLiteral("sign-in-loading-dark"));
}

} // namespace
} // namespace palomet
