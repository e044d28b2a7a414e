// A test program for the listing checks (check-listing-without-set-up): its one test passes
// wherever it runs, so a failure is its wrapper's.
#include <gtest/gtest.h>

TEST(ListingProbe, PassesWhereverItRuns)
{
    SUCCEED();
}
