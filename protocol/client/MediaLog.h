#pragma once

#include <QLoggingCategory>

namespace palomet {

// Log category of the media transfers. Lines name media identifiers by their first six
// characters only and never show keys or content.
Q_DECLARE_LOGGING_CATEGORY(lcMedia)

} // namespace palomet
