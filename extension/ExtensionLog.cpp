/*
 * Defines the extension's log category, which drops debug messages by default.
 */
#include "ExtensionLog.h"

namespace palomet::extension {

Q_LOGGING_CATEGORY(lcExtension, "palomet.extension", QtInfoMsg)

} // namespace palomet::extension
