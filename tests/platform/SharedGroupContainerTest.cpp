/*
 * Checks where the program keeps its shared settings and data, and that asking for a place leaves
 * the disk untouched. Each test works in a temporary folder: one passes it to the container
 * directly, the other reaches it through the XDG variables.
 */
#include "PlatformTestSupport.h"

#include "SharedGroupContainer.h"
#include "StorageLocations.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace palomet {
namespace {

TEST(SharedGroupContainerTest, LivesUnderTheDataDirectoryAndIsMadeOnlyByAWrite)
{
    QTemporaryDir home;
    XdgSharedGroupContainer container(home.path());
    const QString expected = home.filePath(QStringLiteral("group.com.Corvane.PalometMessages"));
    ASSERT_EQ(container.directory(), expected);

    Preferences *suite = container.suite();
    ASSERT_NE(suite, nullptr);
    EXPECT_FALSE(suite->value(QStringLiteral("contactNameCache")).isValid());
    EXPECT_FALSE(QFileInfo::exists(expected)) << "reading the suite creates nothing";

    // With a umask of 0 nothing is masked off, so the 0700 and 0600 below must come from the
    // container's own care and not from a strict umask around the test.
    test::ScopedUmask permissive(0);
    suite->setValue(QStringLiteral("lastTickleNotificationID"), QStringLiteral("n-7"));
    EXPECT_EQ(test::modeOf(expected), 0700);
    EXPECT_EQ(test::modeOf(expected + QStringLiteral("/settings.ini")), 0600);
    // A second container on the same folder sees the value while the first still lives, so a write
    // does not wait for its container to go.
    EXPECT_EQ(XdgSharedGroupContainer(home.path())
                  .suite()
                  ->stringValue(QStringLiteral("lastTickleNotificationID")),
              QStringLiteral("n-7"));
}

TEST(StorageLocationsTest, FollowTheXdgDirectories)
{
    QTemporaryDir base;
    test::ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(base.filePath(QStringLiteral("d"))));
    test::ScopedEnv config("XDG_CONFIG_HOME",
                           QFile::encodeName(base.filePath(QStringLiteral("c"))));

    EXPECT_EQ(StorageLocations::storageDirectory(), base.filePath(QStringLiteral("d/Quorlin")));
    EXPECT_EQ(StorageLocations::preferencesFile(),
              base.filePath(QStringLiteral("c/Palomet/Palomet.ini")));
    // Made without an argument, the container has to find its directory through XDG_DATA_HOME.
    EXPECT_EQ(XdgSharedGroupContainer().directory(),
              base.filePath(QStringLiteral("d/group.com.Corvane.PalometMessages")));
    EXPECT_TRUE(QDir(base.path()).isEmpty()) << "naming a place creates nothing";
}

} // namespace
} // namespace palomet
