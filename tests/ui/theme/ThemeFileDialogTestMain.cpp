// Test entry for the platform theme's file dialog: the stand-in theme is the desktop's, loaded by
// Qt as a desktop's theme is, and no session bus (so no portal) answers.
#include "../../support/TestListing.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (palomet::test::onlyListsTests(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QPA_PLATFORMTHEME", "palomet-fake-theme");
    qputenv("QT_PLUGIN_PATH", PALOMET_FAKE_THEME_PLUGINS);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
