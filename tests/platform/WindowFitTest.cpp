#include "WindowFit.h"

#include <gtest/gtest.h>

namespace palomet {
namespace {

TEST(WindowFit, AWindowOpensWhollyOnItsScreenFrameIncluded)
{
    const QSize wanted(1120, 740);
    const QSize minimum(980, 640);
    const struct
    {
        const char *name;
        QSize available;
        QSize size;
        QSize minimum;
    } cases[] = {
        {"a large screen", {1920, 1080}, wanted, minimum},
        {"just room for the frame", {1136, 788}, wanted, minimum},
        {"a pixel short each way", {1135, 787}, {1119, 739}, minimum},
        {"a laptop under a panel", {1366, 700}, {1120, 652}, minimum},
        {"smaller than the minimum", {980, 640}, {964, 592}, {964, 592}},
        {"no screen size known", {}, wanted, minimum},
    };
    for (const auto &c : cases) {
        const WindowFit fit = fitWindow(wanted, minimum, c.available);
        EXPECT_EQ(fit.size, c.size) << c.name;
        EXPECT_EQ(fit.minimum, c.minimum) << c.name;
        if (!c.available.isEmpty()) {
            EXPECT_LE(fit.size.width() + 16, c.available.width()) << c.name;
            EXPECT_LE(fit.size.height() + 48, c.available.height()) << c.name;
        }
    }
}

} // namespace
} // namespace palomet
