// Entry of UI tests: GoogleTest inside a QGuiApplication configured as the program configures
// its own (style, names, icons), so that windows render as users see them.
#include "PalometApp.h"

#include "common/SymbolIcons.h"

#include "../../support/TestListing.h"

#include <QGuiApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char **argv)
{
    if (palomet::test::onlyListsTests(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    QtWebEngineQuick::initialize();
    QGuiApplication application(argc, argv);
    palomet::PalometApp::configure(application);
    palomet::ui::installIconFallbacks();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef PALOMET_SKIP_EXIT_HANDLERS
    // The sound server's client library sometimes aborts in its own teardown at exit (an
    // assertion in its main loop's cleanup) after every test has passed: check for leaks now and
    // leave without running the libraries' exit handlers.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::fflush(nullptr);
    std::_Exit(result);
#endif
    return result;
}
