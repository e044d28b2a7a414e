#pragma once

#include <QNetworkReply>
#include <QString>

#include <stdexcept>

namespace palomet::extension {

// A wake-up fetch request that failed on the way: in transport (no connection, reset, its idle
// time limit), or with an HTTP error status on the list request.
class FetchNetworkError : public std::runtime_error
{
public:
    enum class Kind { transport, timedOut, httpStatus };

    static FetchNetworkError transport(QNetworkReply::NetworkError code, const QString &text);
    // `which`: "send" or "receive".
    static FetchNetworkError timedOut(const char *which);
    static FetchNetworkError httpStatus(int status);

    Kind kind() const noexcept { return m_kind; }
    QNetworkReply::NetworkError networkError() const noexcept { return m_networkError; }
    int httpStatusCode() const noexcept { return m_status; }

private:
    FetchNetworkError(Kind kind, const QString &description);

    Kind m_kind;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
    int m_status = 0;
};

} // namespace palomet::extension
