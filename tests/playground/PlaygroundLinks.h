#pragma once

// The web as the playground sees it: a few pages on a loopback server, for the links in its
// messages, and pictures drawn on the spot for its photos.

#include "services/LinkMetadataFetcher.h"

#include <QByteArray>
#include <QHash>
#include <QSize>
#include <QUrl>

#include <memory>

namespace palomet::test {
class LoopbackHttpServer;
}

namespace palomet {

// A landscape drawn as a PNG (sky, sun, two ridges), so that photos and link pictures look like
// pictures; `variant` picks the colours.
QByteArray playgroundPicture(QSize size, int variant = 0);

// Link previews of the playground: pages of the made-up host "trailmaps.test" (and of its
// subdomains, as many sites) come from a loopback server through the application's own fetcher
// (limits, redirects, page reading), with the host swapped for the server's address on the way
// out and back on the way in. Any other address has no preview: the playground never reaches
// the internet. Besides the ridge loop, "/story/<n>" is a page with a picture of its own.
class PlaygroundLinkPages final : public LinkMetadataSource
{
public:
    static constexpr char host[] = "trailmaps.test";

    explicit PlaygroundLinkPages(std::shared_ptr<Clock> clock);
    ~PlaygroundLinkPages() override;

    // A page with a title, an icon and a picture.
    static QUrl pageUrl() { return QUrl(QStringLiteral("https://trailmaps.test/ridge-loop")); }
    static QString pageTitle() { return QStringLiteral("Ridge Loop: 11 km, 640 m up"); }
    int requestCount() const;
    // Page fetches: in all, and the most under way at once (in all and to one site).
    int fetchCount() const { return m_fetches; }
    int maxFetchesInFlight() const { return m_maxInFlight; }
    int maxFetchesInFlightToOneSite() const { return m_maxInFlightToOneSite; }

    QCoro::Task<std::optional<LinkMetadata>> fetch(QUrl url, CancellationToken token) override;

private:
    std::unique_ptr<test::LoopbackHttpServer> m_server;
    std::shared_ptr<LinkMetadataFetcher> m_fetcher;
    int m_fetches = 0;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
    QHash<QString, int> m_inFlightBySite;
    int m_maxInFlightToOneSite = 0;
};

} // namespace palomet
