#include "AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "WaitLimits.h"

#include <gtest/gtest.h>

namespace palomet {
namespace {

class AutostartEntryTest : public ::testing::Test
{
protected:
    AutostartEntryTest()
        : entry(dir.filePath(QStringLiteral("config/autostart")),
                QStringLiteral("com.corvane.Palomet.desktop"),
                QStringLiteral("palomet --background"))
    {}

    void place(const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(entry.filePath()).path());
        QFile file(entry.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray onDisk() const
    {
        QFile file(entry.filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    AutostartEntry entry;
};

TEST_F(AutostartEntryTest, OnWritesAnEntryThatStartsInTheBackgroundAndOffRemovesIt)
{
    EXPECT_FALSE(entry.isEnabled());
    entry.setEnabled(true);
    EXPECT_TRUE(entry.isEnabled());
    const QByteArray written = onDisk();
    EXPECT_TRUE(written.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(written.contains("\nType=Application\n"));
    EXPECT_TRUE(written.contains("\nExec=palomet --background\n"));
    EXPECT_EQ(entry.filePath(),
              dir.filePath(QStringLiteral("config/autostart/com.corvane.Palomet.desktop")));

    entry.setEnabled(false);
    EXPECT_FALSE(QFileInfo::exists(entry.filePath()));
    EXPECT_FALSE(entry.isEnabled());
    // Off with nothing there is no error.
    entry.setEnabled(false);
}

// The file is read as the desktop reads it; whatever it holds stays until the user switches.
TEST_F(AutostartEntryTest, ReadsEntriesOfOtherToolsAndLeavesDamagedOnesAlone)
{
    const struct
    {
        const char *what;
        QByteArray bytes;
        bool enabled;
    } cases[] = {
        {"copied from the menu entry by a tweak tool",
         "[Desktop Entry]\nType=Application\nName=Palomet\nExec=palomet\n", true},
        {"switched off by GNOME",
         "[Desktop Entry]\nExec=palomet\nX-GNOME-Autostart-enabled=false\n", false},
        {"hidden", "[Desktop Entry]\nExec=palomet --background\nHidden=true\n", false},
        {"comments and other groups around it",
         "# mine\n[Desktop Action x]\nHidden=true\n\n[Desktop Entry]\n  Exec = palomet  \n", true},
        {"no Exec", "[Desktop Entry]\nType=Application\n", false},
        {"not a desktop entry", "Exec=palomet\n", false},
        {"binary garbage", QByteArray("\x00\xff[Desktop", 9), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        place(c.bytes);
        EXPECT_EQ(entry.isEnabled(), c.enabled);
        // Reading changes nothing.
        EXPECT_EQ(onDisk(), c.bytes);
    }

    // Switching on replaces a damaged file with a working entry.
    place("garbage");
    entry.setEnabled(true);
    EXPECT_TRUE(entry.isEnabled());
    EXPECT_EQ(onDisk(), entry.contents());
}

// The entry names the program by its full path, quoted and escaped as the Desktop Entry
// specification says (a quoted backslash or dollar sign is escaped twice: once for the quotes,
// once as a string value), so that the session starts it from any folder, whatever the PATH.
TEST_F(AutostartEntryTest, TheProgramIsNamedByItsFullPathQuotedAsDesktopEntriesWant)
{
    const struct
    {
        QString program;
        QString exec;
    } cases[] = {
        {QStringLiteral("/usr/bin/palomet"), QStringLiteral(R"("/usr/bin/palomet" --background)")},
        {QStringLiteral("/opt/My Apps/bin/palomet"),
         QStringLiteral(R"("/opt/My Apps/bin/palomet" --background)")},
        {QStringLiteral("/opt/a$b/palomet"),
         QStringLiteral(R"("/opt/a\\$b/palomet" --background)")},
        {QStringLiteral("/opt/a\\b/palomet"),
         QStringLiteral(R"("/opt/a\\\\b/palomet" --background)")},
        {QStringLiteral("/opt/\"q\" `x`/palomet"),
         QStringLiteral(R"("/opt/\\"q\\" \\`x\\`/palomet" --background)")},
        {QStringLiteral("/opt/100%/palomet"),
         QStringLiteral(R"("/opt/100%%/palomet" --background)")},
        {QStringLiteral("/opt/it's (new)/palomet"),
         QStringLiteral(R"("/opt/it's (new)/palomet" --background)")},
    };
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate (scripts/setup installs it)";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        const QString exec =
            AutostartEntry::commandFor(c.program, {QStringLiteral("--background")});
        EXPECT_EQ(exec, c.exec);
        // The desktop's own checker reads it as a valid entry.
        AutostartEntry quoted(dir.filePath(QStringLiteral("config/autostart")),
                              QStringLiteral("com.corvane.Palomet.desktop"), exec);
        quoted.setEnabled(true);
        QProcess validate;
        validate.start(validator, {quoted.filePath()});
        ASSERT_TRUE(validate.waitForFinished(test::eventWaitLimitMs));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
        EXPECT_TRUE(quoted.isEnabled());
    }
    // An argument with a reserved character of its own is quoted too.
    EXPECT_EQ(AutostartEntry::commandFor(QStringLiteral("/usr/bin/palomet"),
                                         {QStringLiteral("--name=a b")}),
              QStringLiteral(R"("/usr/bin/palomet" "--name=a b")"));
}

TEST_F(AutostartEntryTest, AFailedWriteSaysWhereAndLeavesTheFileAsItWas)
{
    // A file where the folder should be.
    QDir().mkpath(dir.filePath(QStringLiteral("config")));
    QFile blocker(dir.filePath(QStringLiteral("config/autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        entry.setEnabled(true);
        FAIL() << "no error";
    } catch (const AutostartError &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("config/autostart")));
    }
    EXPECT_FALSE(entry.isEnabled());
}

} // namespace
} // namespace palomet
