// The welcome screen in the real window: its four pages, the page dots and the hand-over to the
// model's start.
#include "WindowTestSupport.h"

#include <QColor>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using Screen = PMAppModel::Screen;

class WelcomeScreenTest : public test::WindowTest
{
protected:
    // Looks only beneath the current page, so a label of the same name on another page cannot
    // answer for it. A missing page or label gives a marker text instead of a null dereference,
    // and the comparison then fails showing that marker.
    QString currentPageText(const char *label)
    {
        QQuickItem *page = item(QStringLiteral("currentWelcomePage"));
        if (!page)
            return QStringLiteral("<no current page>");
        QQuickItem *text = test::findItem(page, QString::fromLatin1(label));
        return text ? text->property("text").toString() : QStringLiteral("<none>");
    }
    // A missing dot gives an invalid colour, whose rgb() is plain black, so it fails the accent
    // check on its own page.
    QColor dotColor(int index)
    {
        QQuickItem *dot = item(QStringLiteral("pageDot%1").arg(index));
        return dot ? dot->property("color").value<QColor>() : QColor();
    }
};

TEST_F(WelcomeScreenTest, NextThreeTimesThenGetStartedReachesPairing)
{
    PalometApp &palomet = launch();
    waitForStartup();
    ASSERT_EQ(currentViewName(), QStringLiteral("welcomeView"));

    const struct
    {
        const char *title;
        const char *subtitle;
    } pages[] = {
        {"Welcome to Palomet", "Google Messages on your computer \u2014 natively."},
        {"Pair Your Phone", "One QR code scan connects everything."},
        {"Full-Featured Messaging", "Everything you'd expect \u2014 and more."},
        {"Private Push Notifications", "Your messages, your keys."},
    };
    // Both sides are compared through rgb(), which keeps eight bits a channel (0.26 becomes 66 of
    // 255), so finer float differences do not count.
    const QColor accent = QColor::fromRgbF(0.26f, 0.70f, 0.28f);
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(currentPageText("pageTitle"), QString::fromUtf8(pages[page].title));
        EXPECT_EQ(currentPageText("pageSubtitle"), QString::fromUtf8(pages[page].subtitle));
        for (int dot = 0; dot < 4; ++dot) {
            if (dot == page)
                EXPECT_EQ(dotColor(dot).rgb(), accent.rgb());
            else
                EXPECT_NE(dotColor(dot).rgb(), accent.rgb());
        }
        // Dots are numbered from 0, so this name would be a fifth one.
        EXPECT_EQ(item(QStringLiteral("pageDot4")), nullptr) << "four dots";
        const bool last = page == 3;
        EXPECT_EQ(item(QStringLiteral("nextButton"))->isVisible(), !last);
        EXPECT_EQ(item(QStringLiteral("getStartedButton"))->isVisible(), last);
        if (page == 0)
            saveScreenshot(QStringLiteral("welcome"));
        // The last page has no step onward: Next is hidden there, and click() asserts that its
        // target is visible.
        if (!last)
            click(item(QStringLiteral("nextButton")));
    }
    saveScreenshot(QStringLiteral("welcome-last-page"));

    // The loading view shows first, before the model's start moves on to pairing.
    QList<Screen> screens;
    // Connected before the click, as the change to Loading could otherwise pass unrecorded.
    QObject::connect(palomet.model(), &PMAppModel::screenChanged,
                     [&] { screens.append(palomet.model()->screen()); });
    click(item(QStringLiteral("getStartedButton")));
    ASSERT_TRUE(test::runUntil([&] { return palomet.model()->screen() == Screen::NeedsPairing; }));
    // The whole list is compared, so an extra, repeated or swapped screen change fails too.
    EXPECT_EQ(screens, (QList<Screen>{Screen::Loading, Screen::NeedsPairing}));
    EXPECT_EQ(currentViewName(), QStringLiteral("pairingRootView"));
}

TEST_F(WelcomeScreenTest, PageCountDecidesTheDotsAndTheButton)
{
    PalometApp &palomet = launch();
    waitForStartup();
    // The edge cases: with no pages there are no dots, yet the first page and Get Started show;
    // page 6 of 4 is treated as the last page.
    const struct
    {
        int pageCount;
        int currentPage;
        int dots;
        bool getStarted;
        const char *title;
    } cases[] = {
        {4, 2, 4, false, "Full-Featured Messaging"},
        {1, 0, 1, true, "Welcome to Palomet"},
        {0, 0, 0, true, "Welcome to Palomet"},
        {4, 6, 4, true, "Private Push Notifications"},
    };
    for (const auto &c : cases) {
        // Page count and page as two digits: 4 and 2 trace as 42.
        SCOPED_TRACE(c.pageCount * 10 + c.currentPage);
        test::ViewHost host(
            palomet.engine(), QStringLiteral("Palomet.Onboarding"), QStringLiteral("WelcomeView"),
            palomet.model(),
            QStringLiteral("pageCount: %1; currentPage: %2").arg(c.pageCount).arg(c.currentPage));
        // Counts up to the first missing name, so it relies on dots numbered from 0 without gaps.
        int dots = 0;
        while (host.item(QStringLiteral("pageDot%1").arg(dots)))
            ++dots;
        EXPECT_EQ(dots, c.dots);
        EXPECT_EQ(host.item(QStringLiteral("getStartedButton"))->isVisible(), c.getStarted);
        EXPECT_EQ(host.item(QStringLiteral("nextButton"))->isVisible(), !c.getStarted);
        QQuickItem *page = host.item(QStringLiteral("currentWelcomePage"));
        // Fatal, because the title lookup below needs a page to search in.
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(test::findItem(page, QStringLiteral("pageTitle"))->property("text").toString(),
                  QString::fromUtf8(c.title));
    }
}

} // namespace
} // namespace palomet
