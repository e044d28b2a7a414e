// Entry of the feedback webhook tests: GoogleTest inside a QCoreApplication, and one check made
// as the application object goes. Qt's network thread tidies up after each exchange through its
// own event queue, and drops that work (leaking what it held) once the application object no
// longer delivers events; so every network thread the tests started must have ended during the
// application's clean-up routines, before that point.
#include "NetworkThreads.h"

#include "../../support/TestListing.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

int g_threadsLeft = 0;

// Added before anything else adds one: Qt runs the routines last-added first, so this one runs
// after all others (those that free the network sessions among them).
void countNetworkThreadsLeft()
{
    g_threadsLeft =
        int(palomet::test::networkThreadsLeftOf(palomet::test::networkThreadIds()).size());
}

} // namespace

int main(int argc, char **argv)
{
    if (palomet::test::onlyListsTests(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        qAddPostRoutine(countNetworkThreadsLeft);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (g_threadsLeft > 0) {
        std::fprintf(stderr,
                     "%d network thread(s) still ran when the application object stopped "
                     "delivering events\n",
                     g_threadsLeft);
        return 1;
    }
    return result;
}
