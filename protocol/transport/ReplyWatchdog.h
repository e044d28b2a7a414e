#pragma once

#include "async/Cancellation.h"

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
// takes longer than `total`, and remembers that the abort was a time-out. With `maxBodyBytes`
// it also aborts a reply whose body (as declared or as received) grows past that size, and
// remembers that instead. Owned by the reply.
class ReplyWatchdog : public QObject
{
public:
    ReplyWatchdog(QNetworkReply *reply, std::chrono::milliseconds idle,
                  std::optional<std::chrono::milliseconds> total,
                  std::optional<qint64> maxBodyBytes = std::nullopt);

    bool timedOut() const { return m_timedOut; }
    bool tooLarge() const { return m_tooLarge; }

private:
    void expire();
    void checkSize(qint64 received, qint64 total);

    QNetworkReply *m_reply;
    QTimer m_idle;
    QTimer m_total;
    std::optional<qint64> m_maxBodyBytes;
    bool m_timedOut = false;
    bool m_tooLarge = false;
};

// Awaitable that resumes once the reply has news: its head, more bytes, its end, or its
// destruction (with `finishedOnly`, only its end or destruction), or once `token` is cancelled.
// Ready at once when that already holds. A cancellation resumes the waiter from the event loop,
// never inside cancel().
class ReplyActivity
{
public:
    explicit ReplyActivity(QNetworkReply *reply, CancellationToken token = {},
                           bool finishedOnly = false)
        : m_reply(reply), m_token(std::move(token)), m_finishedOnly(finishedOnly)
    {}

    bool await_ready() const noexcept
    {
        return !m_reply || m_reply->isFinished() || m_token.isCancelled() ||
               (!m_finishedOnly && m_reply->bytesAvailable() > 0);
    }
    void await_suspend(std::coroutine_handle<> awaiting);
    void await_resume() const noexcept {}

private:
    QPointer<QNetworkReply> m_reply;
    CancellationToken m_token;
    bool m_finishedOnly;
};

// Whether aborting the reply is sound: it runs and Qt has recorded, or will record, no error of
// its own for it. A reply that holds an error, or an HTTP error status (which Qt reports as an
// error when the exchange ends), would then record a second one, which Qt refuses with a
// warning ("this method must only be called once").
bool mayAbort(const QNetworkReply &reply);

// Ends a reply that is no longer wanted: aborts it when that is sound and has it deleted (its
// destruction ends the transfer all the same).
void discardReply(QNetworkReply *reply);

// Aborts the reply the moment `token` is cancelled, so that its connection is closed before
// whatever cancelled it goes on (a new long poll, say, never overlaps the one it replaces). Its
// waiter still wakes from the event loop.
[[nodiscard]] CancellationRegistration abortOnCancel(QNetworkReply *reply,
                                                     const CancellationToken &token);

// Owns a reply and discards it when dropped.
struct ReplyDiscarder
{
    void operator()(QNetworkReply *reply) const { discardReply(reply); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDiscarder>;

// True when a finished reply failed without a usable HTTP answer (as opposed to the error
// codes Qt derives from an HTTP error status).
bool isTransportFailure(const QNetworkReply &reply);

} // namespace palomet::detail
