/*
 * Defines the logging category that the platform code's warnings are written to.
 */
#include "PlatformLog.h"

namespace palomet {

Q_LOGGING_CATEGORY(lcPlatform, "palomet.platform")

} // namespace palomet
