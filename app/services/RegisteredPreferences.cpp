/*
 * Supplies the fallback values of the application's preferences as one map and hands that map to a
 * Preferences object. Building it apart from registering it lets the values be read without a
 * Preferences instance.
 */
#include "RegisteredPreferences.h"

#include "Preferences.h"

namespace palomet {

QVariantMap registeredDefaults()
{
    using namespace PreferenceKeys;
    // The map holds one value per key, so a key listed twice would keep the later one. "{}" is a
    // valid, empty JSON object.
    return {
        {QLatin1String(notificationsEnabled), true},
        {QLatin1String(notificationsPreview), true},
        {QLatin1String(notificationsWhenActive), false},
        {QLatin1String(notificationsSound), true},
        {QLatin1String(showTypingIndicators), true},
        {QLatin1String(sendTypingIndicators), true},
        {QLatin1String(sendReadReceipts), true},
        {QLatin1String(autoLoadImagePreviews), true},
        {QLatin1String(linkPreviewsEnabled), true},
        {QLatin1String(autoLoadLinkPreviews), true},
        {QLatin1String(pushConfigurationJSON), QStringLiteral("{}")},
        {QLatin1String(pushRegistrationStatus), QString()},
        {QLatin1String(backgroundSyncStatus), QString()},
        {QLatin1String(pushServerUserID), QString()},
        {QLatin1String(apnsDeviceToken), QString()},
    };
}

void registerDefaults(Preferences &defaults)
{
    defaults.registerDefaults(registeredDefaults());
}

} // namespace palomet
