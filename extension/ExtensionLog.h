#pragma once

#include <QLoggingCategory>

namespace palomet::extension {

// The extension's one log category. Every line begins "[NSE] "; none carries message text, a
// name looked up for a number, a key or a token.
Q_DECLARE_LOGGING_CATEGORY(lcExtension)

} // namespace palomet::extension
