/*
 * Turns Qt's network error codes into a smaller set of kinds and judges from them whether a
 * request may have reached its peer. fromReply() picks the kind, and the constructor derives the
 * text from that kind alone. The Qt code is kept beside it because several codes share one kind,
 * and mayHaveArrived() needs the code to tell them apart.
 */
#include "GMTransportError.h"

namespace palomet {

namespace {

const char *describe(GMTransportError::Kind kind)
{
    using Kind = GMTransportError::Kind;
    switch (kind) {
    case Kind::timedOut:
        return "The request timed out.";
    case Kind::cancelled:
        return "cancelled";
    case Kind::cannotFindHost:
        return "A server with that host name could not be found.";
    case Kind::cannotConnectToHost:
        return "Could not connect to the server.";
    case Kind::networkConnectionLost:
        return "The network connection was lost.";
    case Kind::notConnectedToInternet:
        return "The Internet connection appears to be offline.";
    case Kind::secureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case Kind::proxyFailed:
        return "The proxy server could not be reached.";
    case Kind::badServerResponse:
        return "The server returned a response that cannot be parsed.";
    // Leaves the switch for the final return, which also answers a value outside the enumeration,
    // so the constructor never gets a null text.
    case Kind::unknown:
        break;
    }
    return "An unknown network error occurred.";
}

} // namespace

GMTransportError::GMTransportError(Kind kind, QNetworkReply::NetworkError code)
    : std::runtime_error(describe(kind)), m_kind(kind), m_code(code)
{}

GMTransportError GMTransportError::fromReply(QNetworkReply::NetworkError code)
{
    using E = QNetworkReply;
    switch (code) {
    case E::TimeoutError:
        return GMTransportError(Kind::timedOut, code);
    case E::OperationCanceledError:
        return GMTransportError(Kind::cancelled, code);
    case E::HostNotFoundError:
        return GMTransportError(Kind::cannotFindHost, code);
    case E::ConnectionRefusedError:
        return GMTransportError(Kind::cannotConnectToHost, code);
    case E::RemoteHostClosedError:
        return GMTransportError(Kind::networkConnectionLost, code);
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
        return GMTransportError(Kind::notConnectedToInternet, code);
    // UnknownNetworkError ends with the same kind as the default branch; what sets it apart later
    // is the stored code, which mayHaveArrived() tests.
    case E::SslHandshakeFailedError:
    case E::UnknownNetworkError:
        return GMTransportError(code == E::SslHandshakeFailedError ? Kind::secureConnectionFailed
                                                                   : Kind::unknown,
                                code);
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError:
        return GMTransportError(Kind::proxyFailed, code);
    case E::ProtocolFailure:
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return GMTransportError(Kind::badServerResponse, code);
    default:
        return GMTransportError(Kind::unknown, code);
    }
}

bool GMTransportError::mayHaveArrived() const noexcept
{
    switch (m_kind) {
    case Kind::networkConnectionLost:
    case Kind::timedOut:
        return true;
    // The kind alone does not decide here: fromReply() also files unlisted codes under unknown,
    // and those answer false. An error built from Kind::unknown without a code takes the
    // constructor's default, UnknownNetworkError, and so answers true.
    case Kind::unknown:
        return m_code == QNetworkReply::UnknownNetworkError;
    case Kind::proxyFailed:
        // The proxy took the request and then closed or stalled: it may have passed it on.
        return m_code == QNetworkReply::ProxyConnectionClosedError ||
               m_code == QNetworkReply::ProxyTimeoutError;
    default:
        return false;
    }
}

bool GMTransportError::mayHaveArrived(std::exception_ptr failure)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so this test must come first.
    if (!failure)
        return false;
    // An exception_ptr does not expose its type, so the failure is rethrown here and caught at
    // once; nothing escapes to the caller. Classes derived from GMTransportError match the first
    // handler too.
    try {
        std::rethrow_exception(failure);
    } catch (const GMTransportError &error) {
        return error.mayHaveArrived();
    } catch (...) {
        return false;
    }
}

} // namespace palomet
