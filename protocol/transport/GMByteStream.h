#pragma once

#include "GMHTTPResponse.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace palomet {

namespace detail {
class ReplyWatchdog;
}

// The body of a streamed reply, handed over while it is still being received: each next()
// yields the next of the bytes that have arrived, in order, at most 64 KiB at a time (so that
// no turn of the event loop copies megabytes). Dropping the stream (or cancel()) ends the
// exchange.
class GMByteStream
{
public:
    // Takes over a reply whose head has arrived; `session` is kept alive with it.
    GMByteStream(std::shared_ptr<QNetworkAccessManager> session, QNetworkReply *reply,
                 detail::ReplyWatchdog *watchdog);
    ~GMByteStream();
    GMByteStream(const GMByteStream &) = delete;
    GMByteStream &operator=(const GMByteStream &) = delete;

    // The next bytes of the body, never empty; none once the body is complete. Throws
    // GMTransportError when the exchange fails first (time-out, lost connection, cancel()).
    QCoro::Task<std::optional<QByteArray>> next();

    // Ends the exchange; a next() waiting now or later throws GMTransportError (cancelled).
    void cancel();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// What the streamed send returns: the body still arriving, and the reply's head.
struct GMStreamedResponse
{
    std::unique_ptr<GMByteStream> body;
    GMHTTPResponse response;
};

} // namespace palomet
