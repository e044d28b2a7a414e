#pragma once

#include <QLoggingCategory>

namespace palomet {

// Log category of the transport layer. Lines name methods, paths and statuses only: never a
// token, cookie, key, body or URL query.
Q_DECLARE_LOGGING_CATEGORY(lcTransport)

} // namespace palomet
