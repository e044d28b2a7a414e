/*
 * Defines the media log category; debug messages are off by default.
 */
#include "MediaLog.h"

namespace palomet {

Q_LOGGING_CATEGORY(lcMedia, "palomet.media", QtInfoMsg)

} // namespace palomet
