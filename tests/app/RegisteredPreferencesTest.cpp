/*
 * Checks that registered defaults answer reads without being stored, and that a value set
 * explicitly wins over them. Each test builds Preferences over an ini file in its own temporary
 * directory and calls registerDefaults before reading.
 */
#include "services/RegisteredPreferences.h"

#include "Preferences.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace palomet {
namespace {

TEST(RegisteredPreferencesTest, AFreshInstallationReadsTheRegisteredValuesAndWritesNothing)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Palomet.ini"));
    Preferences prefs(file);
    registerDefaults(prefs);
    // Registering a second time must change nothing and still create no file.
    registerDefaults(prefs);

    using namespace PreferenceKeys;
    for (const char *key : {notificationsEnabled, notificationsPreview, notificationsSound,
                            showTypingIndicators, sendTypingIndicators, sendReadReceipts,
                            autoLoadImagePreviews, linkPreviewsEnabled, autoLoadLinkPreviews}) {
        EXPECT_TRUE(prefs.boolValue(QLatin1String(key))) << key;
    }
    EXPECT_FALSE(prefs.boolValue(QLatin1String(notificationsWhenActive)));
    EXPECT_EQ(prefs.stringValue(QLatin1String(pushConfigurationJSON)), QStringLiteral("{}"));
    for (const char *key :
         {pushRegistrationStatus, backgroundSyncStatus, pushServerUserID, apnsDeviceToken}) {
        // An empty text and an unregistered key both read as an empty string; only isValid tells
        // them apart.
        const QVariant value = prefs.value(QLatin1String(key));
        EXPECT_TRUE(value.isValid()) << key << " is registered";
        EXPECT_EQ(value.toString(), QString()) << key;
    }
    // Nine switches on, one off, the JSON text and four empty texts make 15.
    EXPECT_EQ(registeredDefaults().size(), 15);
    EXPECT_FALSE(prefs.dateValue(QLatin1String(backgroundSyncLastRunAt)).has_value());
    EXPECT_FALSE(prefs.value(QLatin1String(lastSelectedConversationID)).isValid());
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(RegisteredPreferencesTest, ASwitchTurnedOffStaysOffAtTheNextLaunch)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Palomet.ini"));
    const QString key = QLatin1String(PreferenceKeys::sendReadReceipts);
    {
        Preferences prefs(file);
        registerDefaults(prefs);
        prefs.setValue(key, false);
    }
    // Opens the same file after the first object is gone. The registered value is true, so false
    // can only come from the file.
    Preferences next(file);
    registerDefaults(next);
    EXPECT_FALSE(next.boolValue(key));
}

} // namespace
} // namespace palomet
