#pragma once

#include <cstring>

namespace palomet::test {

// Whether the test program was started only to list its tests (the test command's discovery).
// A listing then starts nothing of the desktop: a library of it that fails as the program ends
// would fail the listing, and a failed listing stops the whole run, not only this program's
// tests.
inline bool onlyListsTests(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    }
    return false;
}

} // namespace palomet::test
