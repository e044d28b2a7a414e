#pragma once

#include "async/Cancellation.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace palomet {

struct Endpoints;

// Whole-body HTTP exchanges outside GMHTTPClient: the media transfers and plain page fetches.
// They carry the browser-like headers but none of the service's own (no API key, no cookie, no
// authorization), and every answer is held in memory, so each exchange has a size cap.
class BrowserFetch
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Reply
    {
        int status = 0;
        Headers headers;
        QByteArray body;
        // First value of a header, names compared without regard to case; empty when absent.
        QByteArray header(QByteArrayView name) const;
        bool hasHeader(QByteArrayView name) const;
    };

    struct Request
    {
        QUrl url;
        QByteArray verb; // "GET" or "POST"
        Headers headers; // sent in this order
        QByteArray body;
        // Idle limit while the exchange moves no bytes, and limit on the whole exchange.
        std::chrono::milliseconds transferTimeout{60000};
        std::chrono::milliseconds totalTimeout{300000};
        // Largest reply body accepted (after decoding a content coding); a larger one ends the
        // exchange with badBody().
        qint64 maxBodyBytes = 0;
        // The error thrown when the reply's body is over the cap or cannot be decoded.
        std::function<std::exception_ptr()> badBody;
        // Redirects are followed only to http(s) and never from https to http; a request that
        // carries credentials follows them only within its own origin (scheme, host and
        // port), so that they never reach another host. Otherwise the redirect is the answer.
        bool sameOriginRedirectsOnly = false;
    };

    // True for an absolute http or https URL with a host: the only kind these exchanges follow.
    // Qt would otherwise happily read file: and qrc: URLs.
    static bool isWebURL(const QUrl &url);

    // The headers of the fixed browser-like set in the order the media and page requests send
    // them; `origin` is the Messages web origin, used for "origin" and (with "/") "referer".
    static QByteArray secCHUAPlatformValue();
    static QByteArray originOf(const Endpoints &endpoints);

    // Sends the request and waits for the whole answer. The exchange holds the session, so that
    // its owner may go away meanwhile. An HTTP answer of any status is
    // returned; an exchange that ends without one throws GMTransportError. A body with a
    // gzip or deflate content coding is decoded (the request names the coding itself, so Qt
    // leaves the body as it came). Cancelling `token` aborts the exchange and throws
    // CancelledError.
    static QCoro::Task<Reply> perform(std::shared_ptr<QNetworkAccessManager> manager,
                                      Request request, CancellationToken token = {});
};

} // namespace palomet
