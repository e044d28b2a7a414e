/*
 * Draws small landscape PNGs and serves them, with a few HTML pages, from a loopback server that
 * stands in for one web site and its subdomains. The constructor prepares the page and pictures
 * once and gives the server's handler its own copies. fetch() then points a matching link at that
 * server, lets the application's fetcher load it and puts the asked-for address back into the
 * result. Counters raised before the wait and lowered after it record how many fetches overlap.
 */
#include "PlaygroundLinks.h"

#include "LoopbackHttpServer.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace palomet {

// Positions are fractions of the size, so a 32x32 icon and a 640x336 picture show the same scene.
// The size must not be empty: a null image cannot be painted or saved.
QByteArray playgroundPicture(QSize size, int variant)
{
    struct Colours
    {
        QColor skyTop, skyBottom, far, near;
    };
    static const Colours palettes[] = {
        {QColor(0x4a, 0x90, 0xd9), QColor(0xf6, 0xc8, 0x8f), QColor(0x6d, 0x7f, 0x9c),
         QColor(0x3c, 0x6e, 0x47)},
        {QColor(0x2c, 0x3e, 0x7a), QColor(0xf2, 0x8c, 0x6b), QColor(0x7a, 0x5c, 0x8e),
         QColor(0x35, 0x3a, 0x5a)},
        {QColor(0x7e, 0xc8, 0xe3), QColor(0xe8, 0xf4, 0xf0), QColor(0x9a, 0xb8, 0xa8),
         QColor(0x2f, 0x7d, 0x6d)},
    };
    // The remainder wraps the variant round the three palettes: 4 and -1 both give palette 1.
    const Colours &c = palettes[std::abs(variant) % std::size(palettes)];
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, c.skyTop);
    sky.setColorAt(1, c.skyBottom);
    // A new QImage holds uninitialised pixels, so the sky has to cover the whole image before the
    // rest is drawn.
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xf1, 0xc1));
    painter.drawEllipse(QPointF(w * 0.72, h * 0.34), h * 0.09, h * 0.09);
    // Heights are measured from the top, so a smaller number is a higher point: with h = 336, base
    // 0.62 lies at y = 208 and a peak of 0.3 at y = 101. The outline runs along the bottom edge to
    // close the shape.
    const auto ridge = [&](double base, const QList<QPointF> &peaks, const QColor &colour) {
        QPainterPath path(QPointF(0, h));
        path.lineTo(0, h * base);
        for (const QPointF &peak : peaks)
            path.lineTo(w * peak.x(), h * peak.y());
        path.lineTo(w, h * base);
        path.lineTo(w, h);
        path.closeSubpath();
        painter.setBrush(colour);
        painter.drawPath(path);
    };
    // The far ridge goes first, so that the near one covers its foot.
    ridge(0.62, {{0.18, 0.42}, {0.34, 0.55}, {0.55, 0.3}, {0.8, 0.5}}, c.far);
    ridge(0.8, {{0.25, 0.62}, {0.5, 0.78}, {0.7, 0.58}, {0.9, 0.7}}, c.near);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

PlaygroundLinkPages::PlaygroundLinkPages(std::shared_ptr<Clock> clock)
    : m_server(std::make_unique<test::LoopbackHttpServer>()),
      m_fetcher(LinkMetadataFetcher::create(std::move(clock)))
{
    // The picture and icon addresses are relative, so they resolve to whichever server delivered
    // the page.
    const QByteArray page = "<!doctype html><html><head><title>Trail Maps</title>"
                            "<meta property=\"og:title\" content=\"" +
                            pageTitle().toUtf8() +
                            "\">"
                            "<meta property=\"og:image\" content=\"/images/ridge-loop.png\">"
                            "<link rel=\"icon\" href=\"/icon.png\">"
                            "</head><body><h1>Ridge Loop</h1></body></html>";
    const QByteArray picture = playgroundPicture(QSize(640, 336), 1);
    const QByteArray icon = playgroundPicture(QSize(32, 32), 0);
    // Captured by value, because the handler outlives these locals.
    m_server->setHandler([page, picture, icon](test::HttpExchange *exchange) {
        const QByteArray path = exchange->request().path;
        // Story pages take their title from what follows the seven characters of "/story/":
        // "/story/12" becomes "Trail story 12".
        if (path == "/ridge-loop")
            exchange->respond(200, page, {{"Content-Type", "text/html; charset=utf-8"}});
        else if (path.startsWith("/story/"))
            exchange->respond(200,
                              "<!doctype html><html><head><meta property=\"og:title\" "
                              "content=\"Trail story " +
                                  path.mid(7) +
                                  "\"><meta property=\"og:image\" "
                                  "content=\"/images/ridge-loop.png\"></head></html>",
                              {{"Content-Type", "text/html; charset=utf-8"}});
        else if (path == "/images/ridge-loop.png")
            exchange->respond(200, picture, {{"Content-Type", "image/png"}});
        else if (path == "/icon.png")
            exchange->respond(200, icon, {{"Content-Type", "image/png"}});
        else
            exchange->respond(404);
    });
    m_fetcher->allowTestEndpoint(QHostAddress::LocalHost, m_server->port());
}

// Defined here, where LoopbackHttpServer is a complete type, as the unique_ptr needs to delete it.
PlaygroundLinkPages::~PlaygroundLinkPages() = default;

int PlaygroundLinkPages::requestCount() const
{
    return m_server->requestCount();
}

QCoro::Task<std::optional<LinkMetadata>> PlaygroundLinkPages::fetch(QUrl url,
                                                                    CancellationToken token)
{
    const QString site = url.host();
    // The leading dot keeps out hosts that merely end alike: "s3.trailmaps.test" passes,
    // "mytrailmaps.test" does not.
    if (site != QLatin1String(host) && !site.endsWith(QLatin1Char('.') + QLatin1String(host)))
        co_return std::nullopt;
    const QUrl server = m_server->baseUrl();
    // Path and query stay as they were, so "/story/3" on any subdomain reaches the same page.
    QUrl local = url;
    local.setScheme(server.scheme());
    local.setHost(server.host());
    local.setPort(server.port());
    std::shared_ptr<LinkMetadataFetcher> fetcher = m_fetcher;
    ++m_fetches;
    // Counted before the load starts, per original host, since after the swap all sites share one
    // address. Two open fetches to s1 and one to s2 make 3 in all and 2 to one site.
    m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
    m_maxInFlightToOneSite = std::max(m_maxInFlightToOneSite, ++m_inFlightBySite[site]);
    QCoro::Task<std::optional<LinkMetadata>> loading = fetcher->fetch(local, std::move(token));
    std::optional<LinkMetadata> metadata = co_await std::move(loading);
    --m_inFlight;
    --m_inFlightBySite[site];
    if (metadata) {
        metadata->originalURL = url;
        metadata->url = url;
    }
    co_return metadata;
}

} // namespace palomet
