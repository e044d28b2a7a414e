#include "WindowFit.h"

#include <QString>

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

// The settings window (680 x 760, at least 620 x 560) and the main window on the screens where
// they ran off the bottom: a 980 x 640 screen, 1280 x 800 under a 30 px panel, and Wayland at
// 1280 x 800, whose free area is the whole screen though a top bar and Qt's own title bar take
// 65 px of it (Weston).
TEST(WindowFit, UnderWaylandAPanelIsKeptClearToo)
{
    const QSize settings(680, 760);
    const QSize settingsMinimum(620, 560);
    const struct
    {
        const char *name;
        QSize wanted;
        QSize minimum;
        QSize available;
        const char *platform;
        QSize size;
    } cases[] = {
        {"settings on a small screen", settings, settingsMinimum, {980, 640}, "xcb", {680, 592}},
        {"settings under a 30 px panel", settings, settingsMinimum, {1280, 770}, "xcb", {680, 722}},
        {"settings under Wayland", settings, settingsMinimum, {1280, 800}, "wayland", {680, 704}},
        {"settings on a large Wayland screen",
         settings,
         settingsMinimum,
         {1920, 1080},
         "wayland-egl",
         settings},
        {"the main window under Wayland",
         {1120, 740},
         {980, 640},
         {1280, 800},
         "wayland",
         {1120, 704}},
        {"the main window on X at 1280 x 800",
         {1120, 740},
         {980, 640},
         {1280, 800},
         "xcb",
         {1120, 740}},
    };
    for (const auto &c : cases) {
        const QSize room = roomOnPlatform(QString::fromLatin1(c.platform));
        const WindowFit fit = fitWindow(c.wanted, c.minimum, c.available, room);
        EXPECT_EQ(fit.size, c.size) << c.name;
        EXPECT_EQ(fit.minimum, c.minimum.boundedTo(c.size)) << c.name;
        EXPECT_LE(fit.size.height() + room.height(), c.available.height()) << c.name;
    }
    EXPECT_EQ(roomOnPlatform(QStringLiteral("xcb")), frameRoom);
    EXPECT_EQ(roomOnPlatform(QStringLiteral("wayland")), frameRoom + panelRoom);
    // Weston's 32 px panel and the 33 px of Qt's own decoration fit in what is kept.
    EXPECT_GE(panelRoom.height() + frameRoom.height(), 32 + 33);
}

} // namespace
} // namespace palomet
