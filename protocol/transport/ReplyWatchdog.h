#pragma once

#include <QMetaObject>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

namespace palomet::detail {

// Aborts a reply that waits longer than `idle` for data, or (when given) whose whole exchange
// takes longer than `total`, and remembers that the abort was a time-out. Owned by the reply.
class ReplyWatchdog : public QObject
{
public:
    ReplyWatchdog(QNetworkReply *reply, std::chrono::milliseconds idle,
                  std::optional<std::chrono::milliseconds> total);

    bool timedOut() const { return m_timedOut; }

private:
    void expire();

    QNetworkReply *m_reply;
    QTimer m_idle;
    QTimer m_total;
    bool m_timedOut = false;
};

// Awaitable that resumes once the reply has news: its head, more bytes, its end, or its
// destruction. Ready at once when bytes are waiting or the reply is finished.
class ReplyActivity
{
public:
    explicit ReplyActivity(QNetworkReply *reply) : m_reply(reply) {}

    bool await_ready() const noexcept
    {
        return !m_reply || m_reply->isFinished() || m_reply->bytesAvailable() > 0;
    }
    void await_suspend(std::coroutine_handle<> awaiting);
    void await_resume() const noexcept {}

private:
    QPointer<QNetworkReply> m_reply;
};

// True when a finished reply failed without a usable HTTP answer (as opposed to the error
// codes Qt derives from an HTTP error status).
bool isTransportFailure(const QNetworkReply &reply);

} // namespace palomet::detail
