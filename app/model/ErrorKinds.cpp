#include "ErrorKinds.h"

#include "client/GMClientError.h"
#include "transport/GMHTTPError.h"
#include "transport/GMTransportError.h"

#include <stdexcept>

namespace palomet {

QString describeError(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

NetworkErrorKind networkErrorKind(QNetworkReply::NetworkError code)
{
    using E = QNetworkReply;
    switch (code) {
    // No connection to the service could be made or kept.
    case E::ConnectionRefusedError:           // cannot connect to host
    case E::RemoteHostClosedError:            // network connection lost
    case E::HostNotFoundError:                // cannot find host, DNS lookup failed
    case E::TimeoutError:                     // timed out
    case E::SslHandshakeFailedError:          // secure connection failed
    case E::TemporaryNetworkFailureError:     // not connected to the internet
    case E::NetworkSessionFailedError:        // not connected to the internet
    case E::BackgroundRequestNotAllowedError: // data not allowed
    // Qt reports the socket failures it has no code for as this one; "network unreachable"
    // (no route at all) is among them.
    case E::UnknownNetworkError:
    // A configured proxy that cannot be reached cuts the application off the network just the
    // same; it comes back when the proxy does.
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
        return NetworkErrorKind::offline;

    case E::AuthenticationRequiredError:
        return NetworkErrorKind::authenticationRequired;

    // The request ended on purpose (an abort, a cancelled wait).
    case E::OperationCanceledError:
    // The proxy answered and refuses us: waiting does not help.
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError:
    // The service answered; HTTP statuses are judged by their code elsewhere.
    case E::ContentAccessDenied:
    case E::ContentOperationNotPermittedError:
    case E::ContentNotFoundError:
    case E::ContentReSendError:
    case E::ContentConflictError:
    case E::ContentGoneError:
    case E::UnknownContentError:
    case E::InternalServerError:
    case E::OperationNotImplementedError:
    case E::ServiceUnavailableError:
    case E::UnknownServerError:
    // The answer or the exchange itself was wrong.
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure:
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
    case E::NoError:
        return NetworkErrorKind::other;
    }
    return NetworkErrorKind::other;
}

std::optional<NetworkErrorKind> transportErrorKind(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const GMTransportError &e) {
        return networkErrorKind(e.networkError());
    } catch (...) {
        return std::nullopt;
    }
}

bool isSessionExpiredError(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const GMClientError &e) {
        return e.kind() == GMClientError::Kind::notLoggedIn;
    } catch (const GMHTTPError &e) {
        return e.kind() == GMHTTPError::Kind::httpError &&
               (e.statusCode() == 401 || e.statusCode() == 403);
    } catch (const GMTransportError &e) {
        return networkErrorKind(e.networkError()) == NetworkErrorKind::authenticationRequired;
    } catch (...) {
        return false;
    }
}

bool isOfflineError(std::exception_ptr error)
{
    return transportErrorKind(error) == NetworkErrorKind::offline;
}

bool mayHaveReachedTheService(std::exception_ptr error)
{
    // (The protocol's own rule, so that a request it keeps waiting for is judged alike here.)
    return isOfflineError(error) && GMTransportError::mayHaveArrived(error);
}

} // namespace palomet
