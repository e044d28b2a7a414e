/*
 * Answers a check for updates with a fixed text that names the installed version and points to the
 * package manager; no newer version is looked up.
 */
#include "UpdateController.h"

#include <QCoreApplication>

namespace palomet {

UpdateCheckResult PackageManagerUpdateController::checkForUpdates()
{
    const QString version = QCoreApplication::applicationVersion();
    UpdateCheckResult result;
    result.title = QStringLiteral("Check for Updates");
    // An application version that was never set shows as "?".
    result.text = QStringLiteral("Palomet %1 is installed. Updates come from your system's "
                                 "package manager: use your software centre, or \"sudo apt "
                                 "upgrade\", to install new versions.")
                      .arg(version.isEmpty() ? QStringLiteral("?") : version);
    return result;
}

} // namespace palomet
