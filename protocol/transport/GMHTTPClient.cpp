/*
 * Builds, sends and checks the HTTP requests to the messaging service. For a POST, preparePost
 * encodes the message, buildRequest adds the fixed header fields and addAuthHeaders signs the
 * result with the cookies in AuthData. exchange then waits for the whole reply and openStream only
 * for its head; both rule out transport failures first, then store the reply's cookies and only
 * then test the status, so an error reply can renew credentials too. The coroutines hold their own
 * pointers to the session and AuthData, because the client may be destroyed or given another proxy
 * while they are suspended. decodeResponse finally turns a whole body into a message.
 */
#include "GMHTTPClient.h"

#include "GMConstants.h"
#include "GMHTTPError.h"
#include "GMTransportError.h"
#include "NetworkSession.h"
#include "ReplyWatchdog.h"
#include "SystemProxyCache.h"
#include "TransportLog.h"
#include "pblite/PBLite.h"

#include "support/MessageCodec.h"

#include <QDateTime>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include <openssl/evp.h>

#include <cmath>
#include <cstring>

namespace palomet {

namespace {

// Copies by explicit length, since a string_view need not end in a zero byte.
QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// HTTP field names are case-insensitive, so every header lookup here goes through this comparison.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QNetworkRequest toNetworkRequest(const GMHTTPClient::Request &request)
{
    QNetworkRequest out(request.url);
    for (const auto &field : request.headers) {
        // setRawHeader replaces an earlier field of the same name, so a duplicate in the list
        // would leave only its last value.
        out.setRawHeader(field.first, field.second);
    }
    // The "cookie" and "authorization" headers come from AuthData alone: with Qt's jar and
    // authentication cache in play, Qt would replace or add to them.
    out.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    // Saving is manual as well, because storeResponseCookies reads the Set-Cookie fields itself
    // and AuthData is the only cookie store.
    out.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return out;
}

// A request body that Qt can read once and never rewind. Qt posts a request a second time only
// after rewinding its body (an HTTP/1.1 connection that closed before the answer, a redirect or
// an authentication challenge that repeats the request); with this body it ends the request
// with ContentReSendError instead.
class OneShotBody final : public QIODevice
{
public:
    explicit OneShotBody(QByteArray bytes, QObject *parent = nullptr)
        : QIODevice(parent), m_bytes(std::move(bytes))
    {
        // QNetworkAccessManager::post needs a device that is already open for reading.
        open(QIODevice::ReadOnly);
    }
    // The device is not sequential, so Qt can take the Content-Length from this size.
    qint64 size() const override { return m_bytes.size(); }
    // Refusing here is what prevents the second post; the base class would seek back to the start
    // and succeed.
    bool reset() override { return false; }

protected:
    // Hands out the body in pieces: 10 bytes read with a maxSize of 4 come as 4, 4 and 2, and the
    // next call returns -1. Progress is counted in m_read and not taken from pos(), which can
    // differ because QIODevice buffers ahead.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 left = m_bytes.size() - m_read;
        if (left <= 0) {
            // -1 marks the end for good, while 0 would only mean that nothing is available at the
            // moment.
            return -1;
        }
        const qint64 count = std::min(left, maxSize);
        std::memcpy(data, m_bytes.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    qint64 m_read = 0;
};

// Starts the request and returns a reply that the caller must own. mayRepeat matters only for
// POST, where it selects the kind of body handed to Qt.
QNetworkReply *send(QNetworkAccessManager &session, const GMHTTPClient::Request &request)
{
    const QNetworkRequest networkRequest = toNetworkRequest(request);
    if (request.method == "GET") {
        return session.get(networkRequest);
    }
    if (request.method == "POST" && !request.mayRepeat) {
        auto *body = new OneShotBody(request.body);
        QNetworkReply *reply = session.post(networkRequest, body);
        // Qt does not take ownership of an upload device, and it must live as long as the reply
        // reads from it. As a child of the reply it is deleted together with it.
        body->setParent(reply);
        return reply;
    }
    if (request.method == "POST") {
        // With a byte array Qt keeps a buffer of its own that it can rewind, so a repeated post is
        // possible on this path.
        return session.post(networkRequest, request.body);
    }
    return session.sendCustomRequest(networkRequest, request.method, request.body);
}

// Copies status, header fields and URL out of the reply. A missing status would become 0, so
// callers first make sure that the attribute is valid.
GMHTTPResponse responseOf(const QNetworkReply &reply)
{
    GMHTTPResponse response;
    response.statusCode = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto &field : reply.rawHeaderPairs()) {
        response.headers.append({field.first, field.second});
    }
    // After a redirect this is the final URL, the one whose host the reply's cookies are checked
    // against.
    response.url = reply.url();
    return response;
}

using detail::ReplyPtr;

// The failure of a reply that finished without a usable HTTP answer, if it did.
void throwIfNoHttpAnswer(const QNetworkReply &reply, const detail::ReplyWatchdog *watchdog)
{
    // The watchdog's verdicts come before the reply's own error, so that a size or time limit is
    // reported as such and not as the error the ended reply happens to carry.
    if (watchdog && watchdog->tooLarge()) {
        throw GMHTTPError::responseTooLarge();
    }
    if (watchdog && watchdog->timedOut()) {
        throw GMTransportError(GMTransportError::Kind::timedOut, QNetworkReply::TimeoutError);
    }
    // Qt lost the connection before the answer and was not allowed to post the body again: the
    // server may or may not have taken it.
    if (reply.error() == QNetworkReply::ContentReSendError &&
        !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        // Reported as a closed connection, so callers need not know about the resend error. With a
        // status present the server did answer, for instance with a redirect or a challenge, and
        // the checks below decide instead.
        throw GMTransportError(GMTransportError::Kind::networkConnectionLost,
                               QNetworkReply::RemoteHostClosedError);
    }
    if (detail::isTransportFailure(reply)) {
        throw GMTransportError::fromReply(reply.error());
    }
    // A reply can end without a transport error and still have no status; it is no HTTP answer
    // either.
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        throw GMHTTPError::invalidResponse();
    }
}

// Qt may finish a reply whose connection closed early as if it were complete. A body shorter
// than its declared length is a lost connection, never an answer to decode. (Compressed bodies
// are declared by their compressed length, so they are not measured.)
void throwIfTruncated(const GMHTTPResponse &response, const QByteArray &body)
{
    const QByteArray encoding = response.header("content-encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        return;
    }
    bool ok = false;
    const qint64 declared = response.header("content-length").trimmed().toLongLong(&ok);
    // With a declared length of 100, a body of 60 bytes throws. A missing or unreadable length
    // leaves ok false, so a chunked reply passes without this check.
    if (ok && declared >= 0 && body.size() < declared) {
        throw GMTransportError(GMTransportError::Kind::networkConnectionLost,
                               QNetworkReply::RemoteHostClosedError);
    }
}

// RFC 6265: a Domain attribute must domain-match the host that set it.
bool domainMatches(const QNetworkCookie &cookie, const QUrl &url)
{
    // The leading dot is dropped, so ".b.c" becomes "b.c". That matches the hosts "b.c" and
    // "a.b.c" but not "ab.c", because the suffix test includes the dot.
    QString domain = cookie.domain();
    if (domain.isEmpty()) {
        // A cookie without a Domain attribute belongs to the host that sent it.
        return true;
    }
    if (domain.startsWith(u'.')) {
        domain.remove(0, 1);
    }
    const QString host = url.host().toLower();
    domain = domain.toLower();
    return host == domain || host.endsWith(u'.' + domain);
}

// Returns nullopt for bytes that are not valid UTF-8. fromUtf8 puts a replacement character in
// place of a bad byte, so the text no longer encodes back to the same bytes; a lone 0xFF, for
// example, comes back as three bytes.
std::optional<QString> utf8Text(const QByteArray &value)
{
    const QString text = QString::fromUtf8(value);
    if (text.toUtf8() != value) {
        return std::nullopt;
    }
    return text;
}

std::chrono::milliseconds secondsToMillis(double seconds)
{
    // Written as a negation so that NaN, for which every comparison is false, lands here together
    // with zero and negative values.
    if (!(seconds > 0)) {
        return std::chrono::milliseconds(1);
    }
    // QTimer takes an int of milliseconds.
    const double ms =
        std::ceil(std::min(seconds * 1000.0, double(std::numeric_limits<int>::max())));
    return std::chrono::milliseconds(qint64(ms));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Request

QByteArray GMHTTPClient::Request::header(QByteArrayView name) const
{
    for (const auto &field : headers) {
        if (sameName(field.first, name)) {
            return field.second;
        }
    }
    return {};
}

void GMHTTPClient::Request::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &field : headers) {
        if (sameName(field.first, name)) {
            field.second = value;
            return;
        }
    }
    headers.append({name, value});
}

void GMHTTPClient::Request::removeHeader(QByteArrayView name)
{
    // Drops all fields of that name, not just the first one that header() would find.
    headers.removeIf([name](const auto &field) { return sameName(field.first, name); });
}

// ---------------------------------------------------------------------------------------------
// GMHTTPClient

GMHTTPClient::GMHTTPClient(std::shared_ptr<AuthData> authData, std::optional<QUrl> proxyURL,
                           Endpoints endpoints, Timeouts timeouts, std::shared_ptr<Clock> clock)
    : m_session(makeSession(proxyURL)), m_authData(std::move(authData)),
      m_proxyURL(std::move(proxyURL)), m_endpoints(std::move(endpoints)), m_timeouts(timeouts),
      m_clock(clock ? std::move(clock) : Clock::system())
{}

GMHTTPClient::~GMHTTPClient() = default;

void GMHTTPClient::setProxy(std::optional<QUrl> proxyURL)
{
    // Stored first, because the new session is made from the member once the parameter has been
    // moved from.
    m_proxyURL = std::move(proxyURL);
    // Exchanges under way hold the old session until they end.
    m_session = makeSession(m_proxyURL);
}

void GMHTTPClient::setTimeouts(Timeouts timeouts)
{
    // Only requests prepared later see the new values; an exchange under way received its timeouts
    // as arguments.
    m_timeouts = timeouts;
}

QNetworkProxy GMHTTPClient::proxyFor(const QUrl &proxyURL)
{
    // Only host and port are read from the URL; its scheme and any user information play no part.
    return QNetworkProxy(QNetworkProxy::HttpProxy, proxyURL.host(), quint16(proxyURL.port(8080)));
}

// Static, so the constructor can call it while the other members are not yet initialised. It does
// so before moving proxyURL into m_proxyURL, which relies on m_session being declared first. The
// session takes ownership of the proxy factory.
std::shared_ptr<QNetworkAccessManager>
GMHTTPClient::makeSession(const std::optional<QUrl> &proxyURL)
{
    std::shared_ptr<QNetworkAccessManager> session = NetworkSession::create();
    session->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    if (proxyURL) {
        session->setProxy(proxyFor(*proxyURL));
    } else {
        // Without a proxy URL the system's settings apply.
        session->setProxyFactory(new SystemProxyCache);
    }
    return session;
}

std::pair<QByteArray, QByteArray> GMHTTPClient::encodeBody(const google::protobuf::Message &request,
                                                           Encoding encoding)
{
    switch (encoding) {
    case Encoding::pblite:
        return {PBLite::encode(request), bytes(GMConstants::contentTypePBLite)};
    case Encoding::protobuf: {
        // The binary form may contain zero bytes, so its size is passed on explicitly.
        const std::string binary = schema::encode(request);
        return {QByteArray(binary.data(), qsizetype(binary.size())),
                bytes(GMConstants::contentTypeProtobuf)};
    }
    }
    // Both enumerators return above; this catches a value cast from outside the enum.
    throw GMHTTPError::invalidResponse();
}

GMHTTPClient::Request GMHTTPClient::buildRequest(const QString &url, const QByteArray &method,
                                                 const QByteArray &body,
                                                 const QByteArray &contentType,
                                                 const QByteArray &accept) const
{
    // Strict mode rejects a malformed URL where the default mode would try to repair it.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        throw GMHTTPError::invalidResponse();
    }

    Request request;
    request.url = parsed;
    request.method = method;
    request.body = body;
    request.timeout = m_timeouts.request;

    // This is the configured messages base URL, not the origin of the target URL. addAuthHeaders
    // signs the same string, so the origin field and the signature agree.
    const QByteArray origin = m_endpoints.messagesBaseURL.toUtf8();
    // Appends without looking for an existing field, so each name may be added only once below.
    const auto add = [&request](const char *name, const QByteArray &value) {
        request.headers.append(qMakePair(QByteArray(name), value));
    };
    add("sec-ch-ua", bytes(GMConstants::secCHUA));
    add("x-user-agent", bytes(GMConstants::xUserAgent));
    add("x-goog-api-key", bytes(GMConstants::googleAPIKey));
    if (!contentType.isEmpty()) {
        add("content-type", contentType);
    }
    add("sec-ch-ua-mobile", bytes(GMConstants::secCHUAMobile));
    add("user-agent", bytes(GMConstants::userAgent));
    // The quotation marks are part of the field's value.
    add("sec-ch-ua-platform", '"' + bytes(GMConstants::secCHUAPlatform) + '"');
    add("accept", accept);
    add("origin", origin);
    add("sec-fetch-site", "cross-site");
    add("sec-fetch-mode", "cors");
    add("sec-fetch-dest", "empty");
    add("referer", origin + '/');
    add("accept-language", "en-US,en;q=0.9");
    return request;
}

QStringList GMHTTPClient::cookieHeaderEntries(const AuthData::Cookies &cookies)
{
    QStringList entries;
    entries.reserve(cookies.size());
    // Cookies A with value 1 and B with value 2 give "A=1" and "B=2", which addAuthHeaders joins
    // to "A=1; B=2".
    for (auto it = cookies.cbegin(); it != cookies.cend(); ++it) {
        entries.append(it.key() + u'=' + it.value());
    }
    return entries;
}

// Reads the cookies at the moment of the call, so a request uses what earlier replies have stored.
// With no cookies, neither field is added.
void GMHTTPClient::addAuthHeaders(Request &request) const
{
    const AuthData::Cookies &cookies = m_authData->cookies();
    if (cookies.isEmpty()) {
        return;
    }
    request.setHeader("cookie", cookieHeaderEntries(cookies).join(QStringLiteral("; ")).toUtf8());

    // SAPISID wins when both cookies are there. With neither, the request still carries its
    // cookies but no authorization.
    std::optional<QString> chosen;
    if (const auto it = cookies.constFind(QStringLiteral("SAPISID")); it != cookies.cend()) {
        chosen = it.value();
    } else if (const auto secure = cookies.constFind(QStringLiteral("__Secure-1PAPISID"));
               secure != cookies.cend()) {
        chosen = secure.value();
    }
    if (chosen) {
        const qint64 unixSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(m_clock->wallTime().time_since_epoch())
                .count();
        request.setHeader("authorization",
                          sapisidHash(m_endpoints.messagesBaseURL, *chosen, unixSeconds));
    }
}

// For second 1000, cookie "abc" and origin "o", the hashed text is "1000 abc o" and the result is
// "SAPISIDHASH 1000_" followed by 40 hex digits. The time stands in clear before the hash because
// the receiver needs it to compute the same digest.
QByteArray GMHTTPClient::sapisidHash(const QString &origin, const QString &cookieValue,
                                     qint64 unixSeconds)
{
    const QByteArray seconds = QByteArray::number(unixSeconds);
    const QByteArray text = seconds + ' ' + cookieValue.toUtf8() + ' ' + origin.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.constData(), size_t(text.size()), digest, &length, EVP_sha1(), nullptr) !=
        1) {
        // SHA-1 of a short buffer only fails when the library is broken.
        qFatal("SHA-1 is unavailable");
    }
    const QByteArray hex =
        QByteArray(reinterpret_cast<const char *>(digest), qsizetype(length)).toHex();
    return "SAPISIDHASH " + seconds + '_' + hex;
}

void GMHTTPClient::storeResponseCookies(AuthData &authData, const GMHTTPResponse &response)
{
    // Without a valid URL there is no host to check a cookie's domain against.
    if (!response.url.isValid()) {
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const auto &field : response.headers) {
        if (!sameName(field.first, "set-cookie")) {
            continue;
        }
        // Qt joins repeated Set-Cookie fields with line feeds; the parser splits them again.
        for (const QNetworkCookie &cookie : QNetworkCookie::parseCookies(field.second)) {
            if (!domainMatches(cookie, response.url)) {
                continue;
            }
            const std::optional<QString> name = utf8Text(cookie.name());
            const std::optional<QString> value = utf8Text(cookie.value());
            // An empty value is accepted, but an empty name or text that is not UTF-8 skips just
            // this cookie and the loop goes on.
            if (!name || name->isEmpty() || !value) {
                continue;
            }
            // A cookie without an expiry gives an invalid date and is stored. Qt's parser also
            // turns Max-Age into this date.
            const QDateTime expiry = cookie.expirationDate();
            if (expiry.isValid() && expiry.toUTC() <= now) {
                // Deleted or expired by the server: it must not outlive the reply here, or a
                // deleted SAPISID would still sign requests.
                authData.removeCookie(*name);
            } else {
                // Only name and value are passed on, so a later request sends the cookie without
                // regard to its path or expiry.
                authData.setCookie(*name, *value);
            }
        }
    }
}

GMHTTPClient::Request GMHTTPClient::preparePost(const QString &url, Encoding encoding,
                                                const google::protobuf::Message &request,
                                                const QByteArray &accept) const
{
    // Encoding comes first: an encoder error leaves before a request exists, and the content type
    // follows from the encoding chosen.
    auto [body, contentType] = encodeBody(request, encoding);
    Request prepared = buildRequest(url, "POST", body, contentType, accept);
    addAuthHeaders(prepared);
    prepared.timeout = m_timeouts.request;
    return prepared;
}

// Static, with its parameters taken by value, so the coroutine's frame owns all that it needs
// after a suspension. Errors are thrown in a fixed order: cancellation, limits and transport,
// truncation, then status.
QCoro::Task<GMHTTPClient::WholeReply>
GMHTTPClient::exchange(std::shared_ptr<QNetworkAccessManager> session,
                       std::shared_ptr<AuthData> authData, Request request,
                       std::chrono::milliseconds resourceTimeout, CancellationToken token)
{
    // A token that is already cancelled sends nothing.
    token.throwIfCancelled();
    ReplyPtr reply(send(*session, request));
    auto *watchdog =
        new detail::ReplyWatchdog(reply.get(), request.timeout, resourceTimeout, maxReplyBytes);
    const auto aborting = detail::abortOnCancel(reply.get(), token);
    // Waking up means only that something happened on the reply, so both the finished state and
    // the token are tested again each time.
    while (!reply->isFinished()) {
        co_await detail::ReplyActivity(reply.get(), token, true);
        // Dropping the reply aborts the exchange.
        token.throwIfCancelled();
    }

    throwIfNoHttpAnswer(*reply, watchdog);
    WholeReply out{responseOf(*reply), reply->readAll()};
    // Measures what was really read, apart from the watchdog's own flag. Exactly 33554432 bytes
    // pass; one more throws.
    if (out.body.size() > maxReplyBytes) {
        throw GMHTTPError::responseTooLarge();
    }
    // Stands before the cookies are stored, so a cut-off reply changes no credentials.
    throwIfTruncated(out.response, out.body);
    // Logs the path alone, which keeps the query, the headers and the body out of the log.
    qCDebug(lcTransport) << request.method << request.url.path() << "->" << out.response.statusCode;
    storeResponseCookies(*authData, out.response);
    if (!out.response.isSuccess()) {
        // The body goes into the error, so the caller can still examine what the server said.
        throw GMHTTPError::httpError(out.response.statusCode, std::move(out.body));
    }
    co_return out;
}

QCoro::Task<void> GMHTTPClient::postNoResponse(QString url, Encoding encoding,
                                               const google::protobuf::Message &request,
                                               QByteArray accept, CancellationToken token)
{
    // `request` is only a reference, so it is encoded here, before the first suspension. The
    // exchange then works on its own copy.
    auto pending = exchange(m_session, m_authData, preparePost(url, encoding, request, accept),
                            m_timeouts.resource, std::move(token));
    // The reply is dropped, but a failed transport or a status outside the success range still
    // throws from here.
    co_await std::move(pending);
}

QCoro::Task<GMStreamedResponse> GMHTTPClient::openStream(QString url, Encoding encoding,
                                                         const google::protobuf::Message &request,
                                                         QByteArray accept, double timeoutSeconds,
                                                         CancellationToken token)
{
    token.throwIfCancelled();
    Request prepared = preparePost(url, encoding, request, accept);
    // Replaces the client's default that preparePost has set; the watchdog below gets this value.
    prepared.timeout = secondsToMillis(timeoutSeconds);
    // Copies: nothing below touches the client once suspended.
    const std::shared_ptr<QNetworkAccessManager> session = m_session;
    const std::shared_ptr<AuthData> authData = m_authData;

    ReplyPtr reply(send(*session, prepared));
    // Every wait for data is bounded by the caller's timeout; there is no limit on the whole
    // exchange, which for a long poll lasts as long as the service keeps it open.
    auto *watchdog = new detail::ReplyWatchdog(reply.get(), prepared.timeout, std::nullopt);
    const auto aborting = detail::abortOnCancel(reply.get(), token);
    // Ends as soon as the status is known, or when the reply finishes, which covers a connection
    // that fails before any head arrives.
    while (!reply->isFinished() &&
           !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        co_await detail::ReplyActivity(reply.get(), token);
        token.throwIfCancelled();
    }

    // If the reply is still running, the loop ended because a valid status is there, so there is
    // nothing to check.
    if (reply->isFinished()) {
        throwIfNoHttpAnswer(*reply, watchdog);
    }
    GMStreamedResponse out;
    out.response = responseOf(*reply);
    qCDebug(lcTransport) << "stream" << prepared.url.path() << "->" << out.response.statusCode;
    // Done before the stream is handed out, so the new cookies are in place while the body is
    // still arriving.
    storeResponseCookies(*authData, out.response);
    if (!out.response.isSuccess()) {
        // Closes the exchange unread.
        reply.reset();
        throw GMHTTPError::httpError(out.response.statusCode, std::nullopt);
    }
    // release() passes the reply to the stream; otherwise the local pointer would end the exchange
    // on return. The session goes along because the reply needs its manager to stay alive, even
    // after setProxy has replaced it in the client.
    out.body = std::make_unique<GMByteStream>(session, reply.release(), watchdog);
    co_return out;
}

QCoro::Task<config::Config> GMHTTPClient::fetchConfig(CancellationToken token)
{
    Request request = buildRequest(m_endpoints.configURL(), "GET", {}, {}, "*/*");
    addAuthHeaders(request);
    // buildRequest has set "cross-site"; this overwrites the value in place, so the field keeps
    // its position.
    request.setHeader("sec-fetch-site", "same-origin");
    request.removeHeader("x-user-agent");
    request.removeHeader("origin");

    auto pending =
        exchange(m_session, m_authData, std::move(request), m_timeouts.resource, std::move(token));
    // After this point only locals and a static function are used, so the client may be gone by
    // the time the reply arrives.
    WholeReply reply = co_await std::move(pending);
    config::Config out;
    decodeResponse(reply.body, reply.response.contentType(), out);
    co_return out;
}

void GMHTTPClient::decodeResponse(const QByteArray &body,
                                  const std::optional<QByteArray> &contentType,
                                  google::protobuf::Message &out)
{
    const QByteArray text = contentType.value_or(QByteArray());
    // The first non-empty part between semicolons, exactly as sent (no trimming, no case
    // folding); the whole text when there is none.
    QByteArray media = text;
    // "text/plain; charset=utf-8" gives "text/plain" and is read as PBLite. In ";text/plain" the
    // empty first part is skipped. "Text/Plain" matches no known type and goes to the two attempts
    // at the end.
    for (const QByteArray &part : text.split(';')) {
        if (!part.isEmpty()) {
            media = part;
            break;
        }
    }

    if (media == bytes(GMConstants::contentTypeProtobuf)) {
        schema::decodeInto(out, body);
        return;
    }
    if (media == bytes(GMConstants::contentTypePBLite) || media == "text/plain") {
        PBLite::decode(body, out);
        return;
    }
    // Only a decode error leads to the second attempt; any other exception leaves at once. The
    // retry reuses `out`, which depends on a failed decode leaving it unchanged.
    try {
        schema::decodeInto(out, body);
        return;
    } catch (const schema::DecodeError &) {
        // Not binary: the PBLite attempt decides, and its failure is the one reported.
    }
    PBLite::decode(body, out);
}

} // namespace palomet
