/*
 * Each factory fixes the kind and the text through the private constructor, then sets the one code
 * that kind carries; the other code keeps its default, NoError or 0. A caller therefore reads
 * kind() first to know which code has meaning.
 */
#include "FetchNetworkError.h"

namespace palomet::extension {

FetchNetworkError::FetchNetworkError(Kind kind, const QString &description)
    : std::runtime_error(description.toStdString()), m_kind(kind)
{}

FetchNetworkError FetchNetworkError::transport(QNetworkReply::NetworkError code,
                                               const QString &text)
{
    FetchNetworkError e(Kind::transport, text);
    e.m_networkError = code;
    return e;
}

FetchNetworkError FetchNetworkError::timedOut(const char *which)
{
    // The argument becomes part of the sentence: "send" gives "The send request timed out."
    FetchNetworkError e(Kind::timedOut,
                        QStringLiteral("The %1 request timed out.").arg(QLatin1String(which)));
    e.m_networkError = QNetworkReply::TimeoutError;
    return e;
}

FetchNetworkError FetchNetworkError::httpStatus(int status)
{
    FetchNetworkError e(
        Kind::httpStatus,
        QStringLiteral("The list request was answered with HTTP status %1.").arg(status));
    e.m_status = status;
    return e;
}

} // namespace palomet::extension
