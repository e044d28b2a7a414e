#pragma once

#include <QVariantMap>

namespace palomet {

class Preferences;

// The keys of the application's standard preferences. The first fifteen have registered
// defaults; the last two are used without a registration, so their readers treat absence.
namespace PreferenceKeys {
inline constexpr const char *notificationsEnabled = "gm_pref_notifications_enabled";
inline constexpr const char *notificationsPreview = "gm_pref_notifications_preview";
inline constexpr const char *notificationsWhenActive = "gm_pref_notifications_when_active";
inline constexpr const char *notificationsSound = "gm_pref_notifications_sound";
inline constexpr const char *showTypingIndicators = "gm_pref_show_typing_indicators";
inline constexpr const char *sendTypingIndicators = "gm_pref_send_typing_indicators";
inline constexpr const char *sendReadReceipts = "gm_pref_send_read_receipts";
inline constexpr const char *autoLoadImagePreviews = "gm_pref_auto_load_image_previews";
inline constexpr const char *linkPreviewsEnabled = "gm_pref_link_previews_enabled";
inline constexpr const char *autoLoadLinkPreviews = "gm_pref_auto_load_link_previews";
inline constexpr const char *pushConfigurationJSON = "gm_pref_push_configuration_json";
inline constexpr const char *pushRegistrationStatus = "gm_pref_push_registration_status";
inline constexpr const char *backgroundSyncStatus = "gm_pref_background_sync_status";
inline constexpr const char *pushServerUserID = "gm_pref_push_server_user_id";
inline constexpr const char *apnsDeviceToken = "gm_pref_apns_device_token";

inline constexpr const char *backgroundSyncLastRunAt = "gm_pref_background_sync_last_run_at";
inline constexpr const char *lastSelectedConversationID = "gm_last_selected_conversation_id";
} // namespace PreferenceKeys

// Keys of the settings suite shared with the notification extension.
namespace SharedSuiteKeys {
inline constexpr const char *contactNameCache = "contactNameCache";
inline constexpr const char *lastTickleNotificationID = "lastTickleNotificationID";
} // namespace SharedSuiteKeys

// The fifteen registered defaults, key to value.
QVariantMap registeredDefaults();

// Registers them in the in-memory layer of `defaults` (nothing is written to disk). Harmless to
// repeat.
void registerDefaults(Preferences &defaults);

} // namespace palomet
