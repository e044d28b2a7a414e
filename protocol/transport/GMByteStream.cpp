#include "GMByteStream.h"

#include "GMTransportError.h"
#include "ReplyWatchdog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace palomet {

namespace {
// At most this many bytes come from one next(): megabytes taken at once are copied into fresh
// memory in one turn of the event loop, and touching fresh pages is what makes that turn long.
constexpr qint64 kMaxChunkSize = 64 * 1024;
} // namespace

struct GMByteStream::State
{
    std::shared_ptr<QNetworkAccessManager> session;
    QPointer<QNetworkReply> reply;
    QPointer<detail::ReplyWatchdog> watchdog;
    bool cancelled = false;

    // Ends the exchange at once. A reader suspended in next() is woken from the event loop, not
    // from inside whatever dropped the stream. The session goes with it: an exchange that has
    // ended does not keep its network thread alive, also when the loop never runs again.
    void release()
    {
        detail::discardReply(reply);
        reply = nullptr;
        session.reset();
    }
};

GMByteStream::GMByteStream(std::shared_ptr<QNetworkAccessManager> session, QNetworkReply *reply,
                           detail::ReplyWatchdog *watchdog)
    : m_state(std::make_shared<State>())
{
    m_state->session = std::move(session);
    m_state->reply = reply;
    m_state->watchdog = watchdog;
}

GMByteStream::~GMByteStream()
{
    m_state->cancelled = true;
    m_state->release();
}

void GMByteStream::cancel()
{
    m_state->cancelled = true;
    m_state->release();
}

QCoro::Task<std::optional<QByteArray>> GMByteStream::next()
{
    // The state, not `this`: a reader may still be suspended here when the stream is dropped.
    const std::shared_ptr<State> state = m_state;
    while (true) {
        QNetworkReply *reply = state->reply;
        if (state->cancelled || !reply) {
            throw GMTransportError(GMTransportError::Kind::cancelled,
                                   QNetworkReply::OperationCanceledError);
        }
        if (reply->bytesAvailable() > 0) {
            co_return reply->read(kMaxChunkSize);
        }
        if (reply->isFinished()) {
            if (state->watchdog && state->watchdog->timedOut()) {
                throw GMTransportError(GMTransportError::Kind::timedOut,
                                       QNetworkReply::TimeoutError);
            }
            if (reply->error() != QNetworkReply::NoError) {
                // The head was a success; any error now is the exchange failing mid-body.
                throw GMTransportError::fromReply(reply->error());
            }
            co_return std::nullopt;
        }
        co_await detail::ReplyActivity(reply);
    }
}

} // namespace palomet
