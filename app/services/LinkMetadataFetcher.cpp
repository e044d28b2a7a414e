#include "LinkMetadataFetcher.h"

#include "CheckedAddressRelay.h"
#include "PageMetadataParser.h"
#include "PublicAddress.h"

#include "async/Completion.h"

#include <QHostInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

#include <algorithm>

Q_LOGGING_CATEGORY(lcLinkPreview, "palomet.linkpreview")

namespace palomet {

struct LinkMetadataFetcher::Response
{
    QUrl url; // the logical address that answered (after redirects)
    QByteArray contentType;
    QByteArray body;
};

namespace {

const QByteArray UserAgent = "Mozilla/5.0 (X11; Linux x86_64) Palomet link preview";
constexpr int connectionIdleSeconds = 5;

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

int defaultPort(const QUrl &url)
{
    return url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QByteArray mediaType(const QByteArray &contentType)
{
    return contentType.split(';').value(0).trimmed().toLower();
}

// How one request ended.
struct Exchange
{
    int status = 0;
    QUrl redirect;
    QByteArray contentType;
    QByteArray body;
    bool capped = false; // the body was cut (or not read) on purpose
    bool failed = false;
    bool sized = false; // the body's room was set from the announced length
};

} // namespace

std::shared_ptr<LinkMetadataFetcher> LinkMetadataFetcher::create(std::shared_ptr<Clock> clock,
                                                                 Limits limits)
{
    return std::make_shared<LinkMetadataFetcher>(Passkey{}, std::move(clock), limits);
}

LinkMetadataFetcher::LinkMetadataFetcher(Passkey, std::shared_ptr<Clock> clock, Limits limits)
    : m_clock(std::move(clock)), m_limits(limits),
      m_network(std::make_unique<QNetworkAccessManager>()),
      m_relay(std::make_unique<CheckedAddressRelay>())
{
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

LinkMetadataFetcher::~LinkMetadataFetcher() = default;

void LinkMetadataFetcher::allowTestEndpoint(const QHostAddress &address, quint16 port)
{
    m_testEndpoints.append({address, port});
}

void LinkMetadataFetcher::trustOnly(const QList<QSslCertificate> &certificates)
{
    m_trusted = certificates;
}

void LinkMetadataFetcher::setResolver(Resolver resolver)
{
    m_resolver = std::move(resolver);
}

bool LinkMetadataFetcher::mayConnect(const QHostAddress &address, int port) const
{
    if (isPublicAddress(address))
        return true;
    for (const auto &endpoint : m_testEndpoints) {
        if (endpoint.first.isEqual(address, QHostAddress::TolerantConversion) &&
            endpoint.second == port)
            return true;
    }
    return false;
}

QCoro::Task<QList<QHostAddress>>
LinkMetadataFetcher::resolve(QString host, Clock::TimePoint deadline, CancellationToken token)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return QList<QHostAddress>{literal};
    if (m_resolver) {
        QCoro::Task<QList<QHostAddress>> lookup = m_resolver(host, token);
        co_return co_await std::move(lookup);
    }
    auto [completer, completion] = makeCompletion<QList<QHostAddress>>();
    auto shared = std::make_shared<Completer<QList<QHostAddress>>>(std::move(completer));
    QObject context;
    const int lookupId = QHostInfo::lookupHost(host, &context, [shared](const QHostInfo &info) {
        shared->resolve(info.error() == QHostInfo::NoError ? info.addresses()
                                                           : QList<QHostAddress>());
    });
    const auto stop = [shared, lookupId]() {
        QHostInfo::abortHostLookup(lookupId);
        shared->resolve(QList<QHostAddress>());
    };
    const Clock::TimerId timer = m_clock->schedule(deadline, stop);
    CancellationRegistration registration = token.onCancel(stop);
    QList<QHostAddress> addresses = co_await completion;
    m_clock->cancel(timer);
    co_return addresses;
}

QCoro::Task<std::optional<LinkMetadataFetcher::Response>>
LinkMetadataFetcher::request(QUrl url, QHostAddress address, Kind kind, Clock::TimePoint deadline,
                             CancellationToken token)
{
    // The request names the site as the link does, so TLS (server name, certificate) and HTTP
    // (Host, :authority) see the name; the relay connects that name only to `address`, checked
    // by the caller.
    const std::optional<QNetworkProxy> relay = m_relay->proxy();
    if (!relay) {
        qCWarning(lcLinkPreview) << "Link preview relay could not listen on loopback";
        co_return std::nullopt;
    }
    m_network->setProxy(*relay);
    const CheckedAddressRelay::Pin pin =
        m_relay->pin(url.host(QUrl::EncodeUnicode), quint16(url.port(defaultPort(url))), address);
    QUrl named = url;
    named.setUserInfo(QString());
    named.setFragment(QString());
    QNetworkRequest request(named);
    if (!m_trusted.isEmpty()) {
        QSslConfiguration tls = request.sslConfiguration();
        tls.setCaCertificates(m_trusted);
        request.setSslConfiguration(tls);
    }
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent);
    request.setRawHeader("Accept", kind == Kind::page
                                       ? "text/html,application/xhtml+xml;q=0.9,image/*;q=0.5"
                                       : "image/png,image/jpeg,image/gif,image/webp,image/*;q=0.8");
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A connection is reused for the page's pictures and the next link of the same site, then
    // let go: idle connections to many sites would each hold a socket and a relayed
    // connection for the usual two minutes.
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute,
                         connectionIdleSeconds);

    auto exchange = std::make_shared<Exchange>();
    auto [completer, completion] = makeCompletion<void>();
    auto done = std::make_shared<Completer<void>>(std::move(completer));
    QPointer<QNetworkReply> reply = m_network->get(request);
    const qint64 pageCap = m_limits.pageBytes;
    const qint64 imageCap = m_limits.imageBytes;

    const auto takeHead = [exchange](QNetworkReply *r) {
        exchange->status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        exchange->contentType = r->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        const QByteArray location = r->rawHeader("Location");
        if (isRedirect(exchange->status) && !location.isEmpty())
            exchange->redirect = QUrl::fromEncoded(location.trimmed());
    };
    // Once the head is in, decides how much of the body is wanted: a page is read up to its cap
    // and cut there (its head is what matters); an image must fit whole; an error page, a
    // redirect's body or a document of another kind is not read at all.
    const auto bodyLimit = [=]() -> std::pair<qint64, bool> {
        const QByteArray type = mediaType(exchange->contentType);
        if (exchange->status < 200 || exchange->status >= 300)
            return {0, true};
        if (kind == Kind::image || type.startsWith("image/"))
            return {imageCap, false};
        if (type == "text/html" || type == "application/xhtml+xml" || type.isEmpty())
            return {pageCap, true};
        return {0, true};
    };
    const auto readBody = [=]() {
        if (exchange->capped)
            return;
        takeHead(reply);
        const auto [limit, cutIsFine] = bodyLimit();
        QByteArray &body = exchange->body;
        if (!exchange->sized) {
            exchange->sized = true;
            // Room for the whole body at once when its length is announced, never more than
            // the cap: growing a picture of megabytes step by step copies it several times
            // and leaves the spare room of the last step behind. An image announced over its
            // cap is not read at all.
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            const qint64 length = announced.isValid() ? announced.toLongLong() : -1;
            if (length > limit && !cutIsFine) {
                exchange->capped = true;
                exchange->failed = true;
                reply->abort();
                return;
            }
            if (length > 0)
                body.reserve(qsizetype(std::min(length, limit)));
        }
        // Only what has come, and never past the cap: read(n) would allocate all n bytes.
        const qint64 wanted = std::min(limit - qint64(body.size()), reply->bytesAvailable());
        if (wanted > 0) {
            const qsizetype at = body.size();
            body.resize(at + qsizetype(wanted));
            const qint64 got = reply->read(body.data() + at, wanted);
            body.resize(at + qsizetype(std::max<qint64>(0, got)));
        }
        // At the cap a page is cut (its head is what matters); an image with more to come is
        // too large.
        if (body.size() >= limit && (cutIsFine || reply->bytesAvailable() > 0)) {
            exchange->capped = true;
            exchange->failed = !cutIsFine;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, readBody);
    QObject::connect(reply, &QNetworkReply::finished, reply, [=]() {
        if (reply->bytesAvailable() > 0)
            readBody();
        if (!exchange->capped) {
            takeHead(reply);
            // Errors below 100 are the connection's own (refused, reset, TLS, timeout); the
            // others follow from an HTTP answer, whose status decides below.
            const QNetworkReply::NetworkError error = reply->error();
            if (exchange->status == 0 || (error != QNetworkReply::NoError && int(error) < 100))
                exchange->failed = true;
        }
        done->resolve();
    });
    const auto stop = [reply, exchange, done]() {
        exchange->failed = true;
        if (reply)
            reply->abort();
        done->resolve();
    };
    const Clock::TimerId timer = m_clock->schedule(deadline, stop);
    CancellationRegistration registration = token.onCancel(stop);
    co_await completion;
    m_clock->cancel(timer);
    registration.reset();
    if (reply)
        reply->deleteLater();

    if (exchange->failed)
        co_return std::nullopt;
    Response response;
    response.url = url;
    response.contentType = exchange->contentType;
    if (isRedirect(exchange->status)) {
        if (exchange->redirect.isEmpty())
            co_return std::nullopt;
        response.url = url.resolved(exchange->redirect);
        response.body.clear();
        response.contentType = "redirect";
        co_return response;
    }
    if (exchange->status < 200 || exchange->status >= 300)
        co_return std::nullopt;
    response.body = std::move(exchange->body);
    response.body.squeeze();
    co_return response;
}

QCoro::Task<std::optional<LinkMetadataFetcher::Response>>
LinkMetadataFetcher::load(QUrl url, Kind kind, Clock::TimePoint deadline, CancellationToken token)
{
    auto self = shared_from_this();
    for (int hop = 0; hop <= m_limits.maxRedirects; ++hop) {
        if (!isWebScheme(url) || url.host().isEmpty()) {
            qCDebug(lcLinkPreview) << "Link preview refused a scheme or empty host";
            co_return std::nullopt;
        }
        const int port = url.port(defaultPort(url));
        QCoro::Task<QList<QHostAddress>> lookup =
            resolve(url.host(QUrl::EncodeUnicode), deadline, token);
        const QList<QHostAddress> addresses = co_await std::move(lookup);
        if (addresses.isEmpty() || token.isCancelled())
            co_return std::nullopt;
        // A name with any non-public address is refused whole: choosing among its addresses
        // would let a sender mix one public address in to pass the check.
        for (const QHostAddress &address : addresses) {
            if (!mayConnect(address, port)) {
                qCDebug(lcLinkPreview) << "Link preview refused a non-public address";
                co_return std::nullopt;
            }
        }
        std::optional<Response> response;
        for (const QHostAddress &address : addresses) {
            QCoro::Task<std::optional<Response>> attempt =
                request(url, address, kind, deadline, token);
            response = co_await std::move(attempt);
            if (response || token.isCancelled() || m_clock->now() >= deadline)
                break;
        }
        if (!response)
            co_return std::nullopt;
        if (response->contentType != "redirect")
            co_return response;
        url = response->url;
        url.setUserInfo(QString());
    }
    qCDebug(lcLinkPreview) << "Link preview gave up after too many redirects";
    co_return std::nullopt;
}

QCoro::Task<LinkImage> LinkMetadataFetcher::loadImage(QUrl url, Clock::TimePoint deadline,
                                                      CancellationToken token)
{
    if (url.isEmpty())
        co_return LinkImage();
    QCoro::Task<std::optional<Response>> loading = load(url, Kind::image, deadline, token);
    const std::optional<Response> response = co_await std::move(loading);
    if (!response)
        co_return LinkImage();
    LinkImage image;
    image.mimeType = sniffImageType(response->body);
    if (!image.mimeType.isEmpty())
        image.data = response->body;
    co_return image;
}

QCoro::Task<std::optional<LinkMetadata>> LinkMetadataFetcher::fetch(QUrl url,
                                                                    CancellationToken token)
{
    auto self = shared_from_this();
    const Clock::TimePoint deadline = m_clock->now() + m_limits.timeout;
    QCoro::Task<std::optional<Response>> loading = load(url, Kind::page, deadline, token);
    std::optional<Response> page = co_await std::move(loading);
    if (!page || token.isCancelled())
        co_return std::nullopt;

    LinkMetadata metadata;
    metadata.originalURL = url;
    metadata.url = page->url;
    const QByteArray type = mediaType(page->contentType);
    if (type.startsWith("image/")) {
        // A link straight to an image: the image is the preview.
        metadata.image.mimeType = sniffImageType(page->body);
        if (!metadata.image.mimeType.isEmpty())
            metadata.image.data = page->body;
        co_return metadata;
    }
    if (type != "text/html" && type != "application/xhtml+xml" && !type.isEmpty())
        co_return metadata; // a document of another kind: the address alone

    const PageMetadata described =
        PageMetadataParser::parse(page->body, page->url, page->contentType);
    metadata.title = described.title;
    // The page (up to its cap) is not kept while its pictures load.
    page->body = QByteArray();
    QUrl iconURL = described.iconURL;
    if (iconURL.isEmpty()) {
        iconURL = page->url.resolved(QUrl(QStringLiteral("/favicon.ico")));
        iconURL.setQuery(QString());
    }
    // Both images load side by side within what is left of the deadline; either may be missing.
    QCoro::Task<LinkImage> icon = loadImage(iconURL, deadline, token);
    QCoro::Task<LinkImage> image = loadImage(described.imageURL, deadline, token);
    metadata.icon = co_await std::move(icon);
    metadata.image = co_await std::move(image);
    if (token.isCancelled())
        co_return std::nullopt;
    co_return metadata;
}

} // namespace palomet
