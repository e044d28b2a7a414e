#include "PlatformTestSupport.h"

#include "Preferences.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace palomet {
namespace {

// Another process's write as QSettings makes it (a new file put in place of the old one), of the
// same size and within the same clock tick of the file system: the file's size and time are
// those of the one it replaces.
void replaceKeepingSizeAndTime(const QString &path, const QByteArray &from, const QByteArray &to)
{
    ASSERT_EQ(from.size(), to.size());
    struct stat old = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &old), 0);
    QByteArray bytes = test::contentsOf(path);
    ASSERT_TRUE(bytes.contains(from));
    bytes.replace(from, to);
    const QString next = path + QStringLiteral(".next");
    QFile file(next);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(next).constData(), times, 0), 0);
    ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()),
              0);
}

class PreferencesTest : public ::testing::Test
{
protected:
    QString file() const { return dir.filePath(QStringLiteral("config/Palomet/Palomet.ini")); }
    QTemporaryDir dir;
};

TEST_F(PreferencesTest, RegisteredValuesAreReadButNeverWritten)
{
    {
        Preferences prefs(file());
        prefs.registerDefaults({{QStringLiteral("on"), true}, {QStringLiteral("text"), "{}"}});
        EXPECT_TRUE(prefs.boolValue(QStringLiteral("on")));
        EXPECT_EQ(prefs.stringValue(QStringLiteral("text")), QStringLiteral("{}"));
        EXPECT_FALSE(prefs.contains(QStringLiteral("on")));
        EXPECT_FALSE(prefs.value(QStringLiteral("unknown")).isValid());
        EXPECT_FALSE(prefs.boolValue(QStringLiteral("unknown")));
    }
    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("config"))));

    // A later process that registers nothing sees nothing.
    Preferences later(file());
    EXPECT_FALSE(later.value(QStringLiteral("on")).isValid());
}

TEST_F(PreferencesTest, AStoredValueShadowsTheRegistrationAtEveryLaterStart)
{
    const QVariantMap defaults{{QStringLiteral("on"), true}};
    {
        Preferences prefs(file());
        prefs.registerDefaults(defaults);
        prefs.setValue(QStringLiteral("on"), false);
        EXPECT_FALSE(prefs.boolValue(QStringLiteral("on")));
    }
    Preferences later(file());
    later.registerDefaults(defaults);
    EXPECT_FALSE(later.boolValue(QStringLiteral("on")));
    later.registerDefaults(defaults); // repeated registration is harmless
    EXPECT_FALSE(later.boolValue(QStringLiteral("on")));

    later.remove(QStringLiteral("on"));
    EXPECT_TRUE(later.boolValue(QStringLiteral("on")));
    EXPECT_FALSE(Preferences(file()).contains(QStringLiteral("on")));
}

TEST_F(PreferencesTest, TheFileIsPrivateFromTheFirstWriteOn)
{
    test::ScopedUmask permissive(0);
    Preferences prefs(file());
    prefs.setValue(QStringLiteral("token"), QStringLiteral("abc"));
    EXPECT_EQ(test::modeOf(file()), 0600);
    EXPECT_EQ(test::modeOf(QFileInfo(file()).absolutePath()), 0700);
    prefs.setValue(QStringLiteral("token"), QStringLiteral("def"));
    EXPECT_EQ(test::modeOf(file()), 0600);
}

TEST_F(PreferencesTest, DatesAreReadOnlyWhenStoredAsDates)
{
    Preferences prefs(file());
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1760000000, Qt::UTC);
    prefs.setValue(QStringLiteral("date"), when);
    prefs.setValue(QStringLiteral("text"), when.toString(Qt::ISODate));

    Preferences later(file());
    ASSERT_TRUE(later.dateValue(QStringLiteral("date")).has_value());
    EXPECT_EQ(later.dateValue(QStringLiteral("date"))->toSecsSinceEpoch(), 1760000000);
    EXPECT_FALSE(later.dateValue(QStringLiteral("text")).has_value());
    EXPECT_FALSE(later.dateValue(QStringLiteral("absent")).has_value());
}

TEST_F(PreferencesTest, TwoWritersOfOneFileKeepEachOthersValues)
{
    Preferences app(file());
    Preferences extension(file());
    app.setValue(QStringLiteral("contactNameCache"), QVariantMap{{"+15550001", "Ada"}});
    extension.setValue(QStringLiteral("lastTickleNotificationID"), QStringLiteral("n-1"));

    app.reload();
    EXPECT_EQ(app.stringValue(QStringLiteral("lastTickleNotificationID")), QStringLiteral("n-1"));
    EXPECT_EQ(Preferences(file())
                  .value(QStringLiteral("contactNameCache"))
                  .toMap()
                  .value(QStringLiteral("+15550001")),
              QStringLiteral("Ada"));
}

// A file that another process replaced looks unchanged to QSettings when its size and its time
// to the millisecond are those of the version it read; file times move in clock ticks, so two
// writes of one length in quick succession (an endpoint, then the next) are such a pair.
TEST_F(PreferencesTest, AnotherProcessesVersionOfTheSameSizeAndTimeIsReadAndKept)
{
    Preferences app(file());
    app.setValue(QStringLiteral("endpoint"), QStringLiteral("https://push.example/1"));
    app.reload();

    replaceKeepingSizeAndTime(file(), "push.example/1", "push.example/2");
    app.reload();
    EXPECT_EQ(app.stringValue(QStringLiteral("endpoint")).toStdString(), "https://push.example/2");

    // A value written afterwards joins that version: the other process's value stays.
    replaceKeepingSizeAndTime(file(), "push.example/2", "push.example/3");
    app.setValue(QStringLiteral("distributor"), QStringLiteral("beta"));
    const QByteArray onDisk = test::contentsOf(file());
    EXPECT_TRUE(onDisk.contains("push.example/3")) << onDisk.toStdString();
    EXPECT_TRUE(onDisk.contains("distributor=beta")) << onDisk.toStdString();

    // And a removal too.
    replaceKeepingSizeAndTime(file(), "push.example/3", "push.example/4");
    app.remove(QStringLiteral("distributor"));
    EXPECT_TRUE(test::contentsOf(file()).contains("push.example/4"));
    EXPECT_EQ(app.stringValue(QStringLiteral("endpoint")).toStdString(), "https://push.example/4");
}

TEST_F(PreferencesTest, ChangesAreSignalledByKey)
{
    Preferences prefs(file());
    QSignalSpy spy(&prefs, &Preferences::valueChanged);
    prefs.setValue(QStringLiteral("a"), 1);
    prefs.remove(QStringLiteral("a"));
    prefs.remove(QStringLiteral("a")); // nothing stored: no change
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("a"));
}

} // namespace
} // namespace palomet
