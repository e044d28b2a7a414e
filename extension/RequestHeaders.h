#pragma once

#include "NSEAuthData.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>

namespace palomet::extension {

struct ExtensionEndpoints;

using HeaderFields = QList<QPair<QByteArray, QByteArray>>;

// The SHA-1 digest of the text's UTF-8 bytes as 40 lower-case hex digits.
QByteArray sha1Hex(const QByteArray &text);

// The header set of both fetch requests: the fourteen fixed fields, then "cookie" when the
// credentials hold cookies, then the SAPISIDHASH "authorization" (from "SAPISID", else
// "__Secure-1PAPISID") stamped with `now` in whole seconds.
HeaderFields makeRequestHeaders(const NSEAuthData &auth, const ExtensionEndpoints &endpoints,
                                const QDateTime &now);

} // namespace palomet::extension
