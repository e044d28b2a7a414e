#pragma once

#include "LinkMetadata.h"

#include "async/Cancellation.h"
#include "async/Clock.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace palomet {
class CheckedAddressRelay;
}

namespace palomet {

// Where link metadata comes from when the cache has none; the model's seam for tests.
class LinkMetadataSource
{
public:
    virtual ~LinkMetadataSource() = default;
    // The page's metadata, or nullopt when it could not be had (the caller may try again later).
    // Never throws; cancellation yields nullopt.
    virtual QCoro::Task<std::optional<LinkMetadata>> fetch(QUrl url, CancellationToken token) = 0;
};

// No network for previews: every address has no metadata.
class NoLinkMetadataSource final : public LinkMetadataSource
{
public:
    QCoro::Task<std::optional<LinkMetadata>> fetch(QUrl, CancellationToken) override
    {
        co_return std::nullopt;
    }
};

// The bounds of one link-preview fetch.
struct LinkFetchLimits
{
    Clock::Duration timeout = std::chrono::seconds(15);     // page, redirects and images together
    qint64 pageBytes = 2 * 1024 * 1024;                     // read and parse at most this much
    qint64 imageBytes = LinkMetadataArchive::MaxImageBytes; // a larger image is left out
    int maxRedirects = 5;
};

// Fetches a page's title, icon and image over HTTP(S) with the limits a link from a stranger
// deserves: http and https only; one deadline (15 s) for the page and its images; the page read
// up to 2 MiB (the head is what matters), each image up to 5 MiB; at most 5 redirects, each
// checked like the first address. Every host name is resolved here and the connection goes only
// to an address that was checked to be public (never loopback, link-local or private), so a name
// cannot resolve differently between the check and the connection; the server and TLS still see
// the site's name (server name, certificate check, Host or :authority), over HTTP/1.1 or HTTP/2.
// No cookies, credentials or caches are used.
class LinkMetadataFetcher final : public LinkMetadataSource,
                                  public std::enable_shared_from_this<LinkMetadataFetcher>
{
public:
    using Limits = LinkFetchLimits;
    // Resolves a host name to its addresses (empty when it does not resolve).
    using Resolver =
        std::function<QCoro::Task<QList<QHostAddress>>(QString host, CancellationToken token)>;

    static std::shared_ptr<LinkMetadataFetcher> create(std::shared_ptr<Clock> clock,
                                                       Limits limits = Limits());
    ~LinkMetadataFetcher() override;

    QCoro::Task<std::optional<LinkMetadata>> fetch(QUrl url, CancellationToken token) override;

    // Test hooks. allowTestEndpoint lets exactly this address and port through the public-address
    // rule (a loopback test server); setResolver replaces the system's name resolution; trustOnly
    // makes these certificates the only authorities for TLS (a test server's own).
    void allowTestEndpoint(const QHostAddress &address, quint16 port);
    void setResolver(Resolver resolver);
    void trustOnly(const QList<QSslCertificate> &certificates);

    struct Response;

private:
    struct Passkey
    {
    };

public:
    LinkMetadataFetcher(Passkey, std::shared_ptr<Clock> clock, Limits limits);

private:
    enum class Kind { page, image };
    QCoro::Task<std::optional<Response>> load(QUrl url, Kind kind, Clock::TimePoint deadline,
                                              CancellationToken token);
    QCoro::Task<std::optional<Response>> request(QUrl url, QHostAddress address, Kind kind,
                                                 Clock::TimePoint deadline,
                                                 CancellationToken token);
    QCoro::Task<QList<QHostAddress>> resolve(QString host, Clock::TimePoint deadline,
                                             CancellationToken token);
    QCoro::Task<LinkImage> loadImage(QUrl url, Clock::TimePoint deadline, CancellationToken token);
    bool mayConnect(const QHostAddress &address, int port) const;

    std::shared_ptr<Clock> m_clock;
    Limits m_limits;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<CheckedAddressRelay> m_relay;
    QList<QSslCertificate> m_trusted;
    Resolver m_resolver;
    QList<QPair<QHostAddress, quint16>> m_testEndpoints;
};

} // namespace palomet
