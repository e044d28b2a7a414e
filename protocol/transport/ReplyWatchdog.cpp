#include "ReplyWatchdog.h"

#include "async/EventLoop.h"

#include <array>

namespace palomet::detail {

ReplyWatchdog::ReplyWatchdog(QNetworkReply *reply, std::chrono::milliseconds idle,
                             std::optional<std::chrono::milliseconds> total,
                             std::optional<qint64> maxBodyBytes)
    : QObject(reply), m_reply(reply), m_maxBodyBytes(maxBodyBytes)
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

    if (m_maxBodyBytes) {
        // The declared length ends an oversized answer before its body is read at all.
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            bool ok = false;
            const qint64 declared =
                m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
            if (ok)
                checkSize(0, declared);
        });
        // Qt spaces out its progress signals: the bytes waiting to be read, on every arrival,
        // are what the whole-body exchanges (which read nothing before the end) have received.
        connect(reply, &QNetworkReply::readyRead, this,
                [this] { checkSize(m_reply->bytesAvailable(), -1); });
        connect(reply, &QNetworkReply::downloadProgress, this, &ReplyWatchdog::checkSize);
    }
}

void ReplyWatchdog::checkSize(qint64 received, qint64 total)
{
    if (m_tooLarge || m_reply->isFinished())
        return;
    if (received > *m_maxBodyBytes || total > *m_maxBodyBytes) {
        m_tooLarge = true;
        m_idle.stop();
        m_total.stop();
        m_reply->abort();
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
    // Whichever comes first wakes the coroutine, once; the others are cut at once. The wake-up
    // goes through the event loop: the coroutine never runs inside the reply's own signals, so
    // whatever it then drops (the reply, its manager) is not deleted under Qt's feet.
    struct Wait
    {
        std::array<QMetaObject::Connection, 5> connections;
        CancellationRegistration cancellation;
        std::coroutine_handle<> awaiting;
        bool woken = false;
    };
    auto wait = std::make_shared<Wait>();
    wait->awaiting = awaiting;
    auto wake = [wait] {
        if (wait->woken) {
            return;
        }
        wait->woken = true;
        for (auto &connection : wait->connections) {
            QObject::disconnect(connection);
        }
        wait->cancellation.reset();
        postToEventLoop([wait] { wait->awaiting.resume(); });
    };
    QNetworkReply *reply = m_reply;
    auto &connections = wait->connections;
    connections[0] = QObject::connect(reply, &QNetworkReply::finished, reply, wake);
    connections[1] = QObject::connect(reply, &QObject::destroyed, wake);
    if (!m_finishedOnly) {
        connections[2] = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, wake);
        connections[3] = QObject::connect(reply, &QNetworkReply::readyRead, reply, wake);
        connections[4] = QObject::connect(reply, &QNetworkReply::errorOccurred, reply, wake);
    }
    wait->cancellation = m_token.onCancel(wake);
}

bool mayAbort(const QNetworkReply &reply)
{
    if (reply.isFinished() || reply.error() != QNetworkReply::NoError) {
        return false;
    }
    // Qt reports an error status as an error of the reply once the exchange ends, also after
    // an abort, which has recorded one already.
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return !status.isValid() || status.toInt() < 400;
}

void discardReply(QNetworkReply *reply)
{
    if (!reply) {
        return;
    }
    if (mayAbort(*reply)) {
        reply->abort();
    }
    reply->deleteLater();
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

CancellationRegistration abortOnCancel(QNetworkReply *reply, const CancellationToken &token)
{
    return token.onCancel([target = QPointer<QNetworkReply>(reply)] {
        if (target && mayAbort(*target)) {
            target->abort();
        }
    });
}

} // namespace palomet::detail
