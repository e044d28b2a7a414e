#pragma once

#include "NSEAuthData.h"

#include <QByteArray>
#include <QString>

namespace palomet::extension {

// The two request bodies of one wake-up fetch and the identifier that the phone's answer will
// carry.
struct FetchRequests
{
    QString requestID; // of the list request: the answer's session identifier
    QByteArray sendBody;
    QByteArray receiveBody;
};

// Seals a list request for five inbox conversations with the session's cipher and wraps it in
// the request envelope; builds the long poll's receive request. Identifiers are fresh lower-case
// UUIDs. Throws the cipher's CryptoError, or NSEError 3/4 for credentials without token or phone
// device record.
FetchRequests buildFetchRequests(const NSEAuthData &auth);

// The same with the three identifiers given (tests).
FetchRequests buildFetchRequests(const NSEAuthData &auth, const QString &requestID,
                                 const QString &rpcSessionID, const QString &listenRequestID);

// A fresh random UUID as lower-case text.
QString newLowerUuid();

} // namespace palomet::extension
