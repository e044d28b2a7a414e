/*
 * Defines the transport layer's log category, with debug lines off by default.
 */
#include "TransportLog.h"

namespace palomet {

Q_LOGGING_CATEGORY(lcTransport, "palomet.transport", QtInfoMsg)

} // namespace palomet
