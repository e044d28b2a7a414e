#include "PlatformTestSupport.h"

#include "Preferences.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace palomet {
namespace {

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
