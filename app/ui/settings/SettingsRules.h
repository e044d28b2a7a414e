#pragma once

#include "services/PMPushConfiguration.h"

#include "settings.pb.h"

#include <QString>

#include <optional>
#include <string_view>

// The settings window's texts and decisions with cases: the version line, the push status row
// and the phone's RCS footer. Pure functions of what the model publishes.
namespace palomet::ui {

// "<version> (<build>)", each part "?" when it is empty: "2.1 (57)", "? (?)".
QString versionText(std::string_view shortVersion, std::string_view buildNumber);
// The version line of this build.
QString appVersionText();

// Which case the push status row shows, the first that applies: a registered subscription
// (also while push is off), a failure reported by the registration, a registration under way,
// push off.
enum class PushStatus { Registered, Failed, Registering, Disabled };
PushStatus pushStatus(const PMPushConfiguration &configuration, const QString &registrationStatus);

// "Phone: RCS enabled · Read receipts on · Typing indicators off" from the phone's settings (a
// missing RCS block reads as all off); empty while the phone has sent no settings.
QString phoneSettingsFooter(const std::optional<settings::Settings> &phoneSettings);

} // namespace palomet::ui
