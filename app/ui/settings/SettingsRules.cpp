/*
 * Turns version strings, push configuration and the phone's settings into text or a status value
 * for display. Nothing is kept between calls: each result depends on the arguments, or on the
 * build constants for the app's own version. Missing input has a defined result rather than an
 * error.
 */
#include "SettingsRules.h"

#include <palomet/Version.h>

namespace palomet::ui {

namespace {

QString partOrUnknown(std::string_view part)
{
    // The size is passed along because a string_view need not end in a null character.
    return part.empty() ? QStringLiteral("?")
                        : QString::fromUtf8(part.data(), qsizetype(part.size()));
}

} // namespace

QString versionText(std::string_view shortVersion, std::string_view buildNumber)
{
    return partOrUnknown(shortVersion) + QStringLiteral(" (") + partOrUnknown(buildNumber) +
           QLatin1Char(')');
}

QString appVersionText()
{
    return versionText(buildinfo::shortVersion, buildinfo::buildNumber);
}

PushStatus pushStatus(const PMPushConfiguration &configuration, const QString &registrationStatus)
{
    if (configuration.lastRegisteredAt)
        return PushStatus::Registered;
    // Tested before the failure text, so with push off a status containing "failed" still gives
    // Disabled.
    if (!configuration.enabled)
        return PushStatus::Disabled;
    // Matches anywhere in the text and in either case; an empty text falls through to Registering.
    if (registrationStatus.contains(QLatin1String("failed"), Qt::CaseInsensitive))
        return PushStatus::Failed;
    return PushStatus::Registering;
}

QString phoneSettingsFooter(const std::optional<settings::Settings> &phoneSettings)
{
    if (!phoneSettings)
        return {};
    // An unset block reads as its defaults: all off.
    const settings::RCSSettings &rcs = phoneSettings->rcssettings();
    auto onOff = [](bool value) { return value ? QStringLiteral("on") : QStringLiteral("off"); };
    return QStringLiteral("Phone: RCS ") +
           (rcs.isenabled() ? QStringLiteral("enabled") : QStringLiteral("disabled")) +
           QStringLiteral(" · Read receipts ") + onOff(rcs.sendreadreceipts()) +
           QStringLiteral(" · Typing indicators ") + onOff(rcs.showtypingindicators());
}

} // namespace palomet::ui
