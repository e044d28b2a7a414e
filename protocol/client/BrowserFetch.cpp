/*
 * Performs one HTTP exchange at a time as a coroutine and hands back status, headers and the whole
 * body. perform() sets up the request, then lets three things cut the reply short: the size cap,
 * the overall timer and the cancellation token. The callbacks only set a shared flag and abort;
 * the coroutine wakes, reads the flags and turns them into the matching exception. Only then does
 * it look at the HTTP status, read the body and, if the caller asked for a coding itself, inflate
 * it under the same cap.
 */
#include "BrowserFetch.h"

#include "async/Cancellation.h"
#include "transport/Endpoints.h"
#include "transport/GMTransportError.h"
#include "transport/ReplyWatchdog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <zlib.h>

#include <memory>

namespace palomet {

namespace {

// Inflates a gzip or zlib stream (windowBits 15 + 32 detects either), or a raw deflate stream
// (what some servers send for "deflate"). Returns false on damage or when the output would
// pass `limit`.
bool inflateBody(const QByteArray &input, bool raw, qint64 limit, QByteArray &output)
{
    z_stream stream{};
    if (inflateInit2(&stream, raw ? -MAX_WBITS : MAX_WBITS + 32) != Z_OK)
        return false;
    output.clear();
    // zlib declares its input pointer non-const but does not write through it, so the cast leaves
    // the caller's array unchanged.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = uInt(input.size());
    char buffer[64 * 1024];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof(buffer);
        status = inflate(&stream, Z_NO_FLUSH);
        // Besides damaged data this catches Z_BUF_ERROR, which zlib returns when it can make no
        // progress, so the loop cannot spin on a cut-off stream.
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            return false;
        }
        const qsizetype produced = qsizetype(sizeof(buffer) - stream.avail_out);
        // Checked before appending, so the output never grows past the limit. With a limit of
        // 100000, a first full buffer of 65536 bytes is kept, and a second one would make 131072
        // and ends the call.
        if (output.size() + produced > limit) {
            inflateEnd(&stream);
            return false;
        }
        output.append(buffer, produced);
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            // Truncated stream: no more input and no end marker.
            inflateEnd(&stream);
            return false;
        }
    }
    inflateEnd(&stream);
    return true;
}

bool hasHeaderNamed(const BrowserFetch::Headers &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QByteArray BrowserFetch::Reply::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // An absent header and one with an empty value look the same here; hasHeader() tells them
    // apart.
    return {};
}

bool BrowserFetch::Reply::hasHeader(QByteArrayView name) const
{
    return hasHeaderNamed(headers, name);
}

bool BrowserFetch::isWebURL(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QByteArray BrowserFetch::secCHUAPlatformValue()
{
    return QByteArrayLiteral("\"Android\"");
}

QByteArray BrowserFetch::originOf(const Endpoints &endpoints)
{
    return endpoints.messagesBaseURL.toUtf8();
}

QCoro::Task<BrowserFetch::Reply>
BrowserFetch::perform(std::shared_ptr<QNetworkAccessManager> manager, Request request,
                      CancellationToken token)
{
    token.throwIfCancelled();
    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    // These exchanges carry no cookies, whatever earlier answers set.
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute,
                                QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute,
                                QNetworkRequest::Manual);
    networkRequest.setTransferTimeout(int(request.transferTimeout.count()));
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                request.sameOriginRedirectsOnly
                                    ? QNetworkRequest::SameOriginRedirectPolicy
                                    : QNetworkRequest::NoLessSafeRedirectPolicy);
    // Qt decompresses a body by itself only when the caller set no Accept-Encoding. Inflating in
    // that case as well would run on bytes that are already plain.
    const bool decodeOurselves = hasHeaderNamed(request.headers, "accept-encoding");

    // The body is sent only with verbs other than GET; a GET ignores request.body.
    detail::ReplyPtr reply(request.verb == "GET" ? manager->get(networkRequest)
                                                 : manager->sendCustomRequest(
                                                       networkRequest, request.verb, request.body));

    // Shared with the callbacks below, which may outlive this frame only while the reply lives
    // (they are disconnected when it is released).
    auto overCap = std::make_shared<bool>(false);
    auto timedOut = std::make_shared<bool>(false);
    const qint64 cap = request.maxBodyBytes;
    QNetworkReply *raw = reply.get();
    // An announced length is enough to stop early: with a cap of 1000, a reply of 5000 bytes is
    // aborted at its first progress signal. An unknown length arrives as -1 and never trips the
    // check. The flag is set before abort(), which can emit further signals from inside the call.
    const auto checkSize = [raw, overCap, cap](qint64 received, qint64 total) {
        if (!*overCap && (received > cap || total > cap)) {
            *overCap = true;
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, checkSize);
    // Qt spaces out its progress signals; nothing is read before the end, so the bytes waiting
    // are all that has arrived.
    QObject::connect(raw, &QNetworkReply::readyRead, raw,
                     [raw, checkSize] { checkSize(raw->bytesAvailable(), -1); });
    // Unlike the transfer timeout, this limit is not extended by arriving data. The timer is a
    // child of the reply and goes away with it.
    auto *limit = new QTimer(raw);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, raw, [raw, timedOut]() {
        *timedOut = true;
        raw->abort();
    });
    limit->start(int(request.totalTimeout.count()));

    const auto aborting = detail::abortOnCancel(raw, token);
    // A wake-up need not mean the end of the reply, so the state is tested again each time.
    while (!raw->isFinished()) {
        co_await detail::ReplyActivity(raw, token, true);
        // Dropping the reply aborts the exchange.
        token.throwIfCancelled();
    }
    limit->stop();

    // The flags come before the status because a reply aborted halfway may already carry one: a
    // 200 whose body went over the cap would otherwise pass as a complete answer.
    if (*overCap)
        std::rethrow_exception(request.badBody());
    if (*timedOut)
        throw GMTransportError(GMTransportError::Kind::timedOut, QNetworkReply::TimeoutError);

    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        // No HTTP answer at all: the network or a limit ended the exchange.
        throw GMTransportError::fromReply(
            raw->error() == QNetworkReply::NoError ? QNetworkReply::ProtocolFailure : raw->error());
    }

    Reply result;
    result.status = statusAttribute.toInt();
    for (const auto &pair : raw->rawHeaderPairs())
        result.headers.append(pair);
    result.body = raw->readAll();
    // Catches a body that finished without a signal having shown its full size to checkSize.
    if (result.body.size() > cap)
        std::rethrow_exception(request.badBody());

    if (decodeOurselves) {
        const QByteArray coding = result.header("content-encoding").trimmed().toLower();
        if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
            QByteArray inflated;
            // "deflate" is tried as a zlib stream first and as raw deflate second. inflateBody()
            // clears its output at the start, so nothing of a failed first try remains.
            const bool ok = inflateBody(result.body, false, cap, inflated) ||
                            (coding == "deflate" && inflateBody(result.body, true, cap, inflated));
            if (!ok)
                std::rethrow_exception(request.badBody());
            // Only the body changes; the headers still describe the encoded form, so
            // Content-Encoding and Content-Length no longer match it.
            result.body = std::move(inflated);
        }
    }
    co_return result;
}

} // namespace palomet
