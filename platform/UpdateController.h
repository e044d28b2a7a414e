#pragma once

#include <QString>

namespace palomet {

// What a check for updates found, for the user.
struct UpdateCheckResult
{
    QString title;
    QString text;
};

// The application's self-update: started once with the application, asked by the "Check for
// Updates..." menu item.
class UpdateController
{
public:
    virtual ~UpdateController() = default;

    // Starts whatever schedule of its own the updater keeps.
    virtual void start() = 0;
    virtual UpdateCheckResult checkForUpdates() = 0;
};

// On Linux updates come from the system's package manager; there is nothing to download here.
class PackageManagerUpdateController final : public UpdateController
{
public:
    void start() override {}
    UpdateCheckResult checkForUpdates() override;
};

} // namespace palomet
