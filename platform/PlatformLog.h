#pragma once

#include <QLoggingCategory>

namespace palomet {

// Log category of the platform layer: file system and desktop-service trouble. Lines name paths
// and statuses, never a value that was stored.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

} // namespace palomet
