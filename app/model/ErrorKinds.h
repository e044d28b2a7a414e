#pragma once

#include <QNetworkReply>
#include <QString>

#include <exception>
#include <optional>

namespace palomet {

// The error's description for the user (its what(), read as UTF-8); a failure that is no
// std::exception reads as "Unknown error".
QString describeError(std::exception_ptr error);

// What a failed network request means to the model.
enum class NetworkErrorKind {
    // No usable path to the service: no network, no route, the host unknown or unreachable, the
    // connection lost, timed out or refused, the secure channel not set up.
    offline,
    // The service wants the user to sign in again.
    authenticationRequired,
    // Anything else: the request reached the service and failed there, was cancelled, or failed
    // in a way that waiting for the network would not mend.
    other,
};

// The one table from Qt's network errors to the kinds above.
NetworkErrorKind networkErrorKind(QNetworkReply::NetworkError code);

// The kind of a transport failure (a request that got no HTTP answer); nullopt for every other
// error.
std::optional<NetworkErrorKind> transportErrorKind(std::exception_ptr error);

// The one test that a failure means the paired session has expired: the client's not-logged-in
// error, an HTTP status of 401 or 403, or the network's "authentication required". Decided by
// the error's kind, never by its text.
bool isSessionExpiredError(std::exception_ptr error);

// The one test that a failure means the network is missing, so that a text is kept for a later
// retry instead of being reported: a request that got no answer, of the offline kind of
// networkErrorKind(). Every other failure (an HTTP status, a refusal by the phone, a
// cancellation, a decoding error) is not offline. Decided by the error's kind, never by its text.
bool isOfflineError(std::exception_ptr error);

// Whether an offline failure of a request may have come after the service took it: the
// connection was lost or timed out once it stood (or the socket failed in a way Qt gives no
// code). A failure to find, reach or secure the service means that nothing was sent.
bool mayHaveReachedTheService(std::exception_ptr error);

} // namespace palomet
