#include "ReplyWatchdog.h"

#include <array>

namespace palomet::detail {

ReplyWatchdog::ReplyWatchdog(QNetworkReply *reply, std::chrono::milliseconds idle,
                             std::optional<std::chrono::milliseconds> total)
    : QObject(reply), m_reply(reply)
{
    m_idle.setSingleShot(true);
    m_idle.setTimerType(Qt::PreciseTimer);
    m_idle.setInterval(idle);
    connect(&m_idle, &QTimer::timeout, this, &ReplyWatchdog::expire);
    const auto activity = [this] {
        if (!m_reply->isFinished()) {
            m_idle.start();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, activity);
    connect(reply, &QNetworkReply::readyRead, this, activity);
    connect(reply, &QNetworkReply::uploadProgress, this, activity);
    connect(reply, &QNetworkReply::finished, this, [this] {
        m_idle.stop();
        m_total.stop();
    });
    m_idle.start();

    if (total) {
        m_total.setSingleShot(true);
        m_total.setTimerType(Qt::PreciseTimer);
        m_total.setInterval(*total);
        connect(&m_total, &QTimer::timeout, this, &ReplyWatchdog::expire);
        m_total.start();
    }
}

void ReplyWatchdog::expire()
{
    if (m_reply->isFinished()) {
        return;
    }
    m_timedOut = true;
    m_idle.stop();
    m_total.stop();
    m_reply->abort();
}

void ReplyActivity::await_suspend(std::coroutine_handle<> awaiting)
{
    // Whichever signal comes first resumes the coroutine, once; the others are cut first.
    auto connections = std::make_shared<std::array<QMetaObject::Connection, 5>>();
    auto resume = [connections, awaiting] {
        for (auto &connection : *connections) {
            QObject::disconnect(connection);
        }
        awaiting.resume();
    };
    QNetworkReply *reply = m_reply;
    (*connections)[0] = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, resume);
    (*connections)[1] = QObject::connect(reply, &QNetworkReply::readyRead, reply, resume);
    (*connections)[2] = QObject::connect(reply, &QNetworkReply::finished, reply, resume);
    (*connections)[3] = QObject::connect(reply, &QObject::destroyed, resume);
    (*connections)[4] = QObject::connect(reply, &QNetworkReply::errorOccurred, reply, resume);
}

bool isTransportFailure(const QNetworkReply &reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    switch (error) {
    case QNetworkReply::NoError:
        return false;
    // Qt's names for HTTP error statuses: the reply itself is a usable HTTP answer.
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return false;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        // A 407 from the server itself is an HTTP answer; one from a proxy never reached it.
        return !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ||
               reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 407;
    default:
        return true;
    }
}

} // namespace palomet::detail
