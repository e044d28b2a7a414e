#pragma once

#include <QNetworkReply>

#include <exception>
#include <stdexcept>

namespace palomet {

// A request that got no HTTP answer: the network, the peer or a time limit ended it first.
// No cookie is stored and nothing of the request appears in the description.
class GMTransportError : public std::runtime_error
{
public:
    enum class Kind {
        timedOut,
        cancelled,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        notConnectedToInternet,
        secureConnectionFailed,
        proxyFailed,
        badServerResponse,
        unknown,
    };

    explicit GMTransportError(
        Kind kind, QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError);

    // The kind a finished reply's error stands for.
    static GMTransportError fromReply(QNetworkReply::NetworkError code);

    Kind kind() const noexcept { return m_kind; }
    // Whether the request may have reached the peer before the exchange failed: the connection
    // (or a proxy's) was lost or timed out once it stood, or the socket failed without saying
    // how. A peer that could not be found, reached or secured, and a cancelled request, got
    // nothing.
    bool mayHaveArrived() const noexcept;
    // The same for any failure: false for everything but a transport error that may have
    // arrived.
    static bool mayHaveArrived(std::exception_ptr failure);
    QNetworkReply::NetworkError networkError() const noexcept { return m_code; }

private:
    Kind m_kind;
    QNetworkReply::NetworkError m_code;
};

} // namespace palomet
