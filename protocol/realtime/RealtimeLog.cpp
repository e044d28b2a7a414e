/*
 * Defines the realtime log category, with debug output off by default.
 */
#include "RealtimeLog.h"

namespace palomet {

Q_LOGGING_CATEGORY(lcRealtime, "palomet.realtime", QtInfoMsg)

} // namespace palomet
