#pragma once

#include <QLoggingCategory>

namespace palomet {

// Log category of the realtime channel. Lines carry kinds, counts and identifiers of requests
// only: never a token, key, payload or message text.
Q_DECLARE_LOGGING_CATEGORY(lcRealtime)

} // namespace palomet
