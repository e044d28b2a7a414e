// Entry of the sign-in sheet's tests: the window tests' set-up plus the browser. One set of fake
// account pages serves the whole run; the browser sends their host names to them and accepts
// their certificate. As root the browser runs only without its sandbox.
#include "SignInTestSupport.h"

#include "PalometApp.h"
#include "common/SymbolIcons.h"

#include "../../../support/TestListing.h"

#include <QGuiApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <gtest/gtest.h>

namespace palomet::test {

namespace {
fakes::FakeAccountPages *pages = nullptr;
}

fakes::FakeAccountPages &accountPages()
{
    return *pages;
}

void setAccountPages(fakes::FakeAccountPages *accountPages)
{
    pages = accountPages;
}

} // namespace palomet::test

int main(int argc, char **argv)
{
    if (palomet::test::onlyListsTests(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QtWebEngineQuick::initialize();
    QGuiApplication application(argc, argv);
    palomet::PalometApp::configure(application);
    palomet::ui::installIconFallbacks();
    // The browser reads its switches when the first web view is made.
    palomet::fakes::FakeAccountPages accountPages;
    palomet::test::setAccountPages(&accountPages);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", accountPages.chromiumFlags());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
