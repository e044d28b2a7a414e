/*
 * Runs the link metadata fetcher against a loopback web server and checks both the preview that
 * comes back and the requests that went out. A test builds a Site, fills its routes by path, then
 * awaits a fetch; the server's handler looks the routes up as requests arrive, so a test may
 * change them between two fetches. Host names resolve from a map and time comes from a virtual
 * clock, so the deadline passes just when a test advances that clock.
 */
#include "services/LinkMetadataFetcher.h"
#include "AppTestSupport.h"
#include "LoopbackHttpServer.h"

#include "async/VirtualClock.h"

#include <QMap>
#include <gtest/gtest.h>

using namespace palomet;
using palomet::test::HttpExchange;
using palomet::test::LoopbackHttpServer;

namespace {

// Just enough leading bytes to be taken for pictures, followed by filler: 48 bytes for Png, 26
// each for Gif and Ico. The tests compare Png and Gif whole, so a fetched picture must come
// through unchanged.
const QByteArray Png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, '\x02');
const QByteArray Gif = QByteArray("GIF89a") + QByteArray(20, '\x03');
// The length is given because the first byte is zero: without it the text would end there and
// leave only the filler.
const QByteArray Ico = QByteArray("\x00\x00\x01\x00\x01\x00", 6) + QByteArray(20, '\x04');

// One canned answer. The handler looks at stall first, then adds a Location header if one is set,
// then picks streamed or plain sending, so a stalled route ignores its other fields.
struct Route
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray location;
    bool stall = false;
    bool streamed = false; // chunked, with no length announced
};

Route page(const QByteArray &html, int status = 200)
{
    Route route;
    route.status = status;
    route.body = html;
    return route;
}

Route file(const QByteArray &bytes, const QByteArray &contentType)
{
    Route route;
    route.body = bytes;
    route.contentType = contentType;
    return route;
}

Route redirect(int status, const QByteArray &location)
{
    Route route;
    route.status = status;
    route.location = location;
    return route;
}

Route stall()
{
    Route route;
    route.stall = true;
    return route;
}

// A loopback site that answers by path, and a fetcher that may connect to it (and nowhere else
// that is not public) under the name "preview.test".
struct Site
{
    // The lambdas below keep this pointer, so a Site has to stay where it was built.
    explicit Site(LinkFetchLimits limits = LinkFetchLimits())
        : clock(std::make_shared<VirtualClock>()),
          fetcher(LinkMetadataFetcher::create(clock, limits))
    {
        server.setHandler([this](HttpExchange *exchange) {
            const QByteArray path = exchange->request().path;
            // A path that no test listed answers 404, as the default icon does where a page names
            // no icon and no route is set for it.
            const Route route = routes.value(path, page("missing", 404));
            // Leaves the request noted but unanswered, so the fetch waits until its deadline or a
            // cancellation.
            if (route.stall)
                return;
            palomet::test::HttpHeaders headers{{"Content-Type", route.contentType}};
            if (!route.location.isEmpty())
                headers.append({"Location", route.location});
            if (route.streamed) {
                exchange->beginStream(route.status, headers);
                // mid() stops at the end of the body, so the last chunk may be short: 1025 bytes
                // go out as five chunks of 200 and one of 25.
                for (qsizetype at = 0; at < route.body.size(); at += 200)
                    exchange->sendChunk(route.body.mid(at, 200));
                exchange->endStream();
                return;
            }
            exchange->respond(route.status, route.body, headers);
        });
        // Loopback is not public and would be refused; the exception covers this address and port
        // alone, so a second loopback server is still refused.
        fetcher->allowTestEndpoint(QHostAddress::LocalHost, server.port());
        // A name missing from the map yields an empty list, which the fetcher has to treat as a
        // failed fetch.
        fetcher->setResolver(
            [this](QString host, CancellationToken) -> QCoro::Task<QList<QHostAddress>> {
                resolved << host;
                co_return names.value(host);
            });
        names.insert(QStringLiteral("preview.test"), {QHostAddress::LocalHost});
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://preview.test:%1%2").arg(server.port()).arg(path));
    }

    // Waits for the result with the clock standing still, so it suits routes that answer; a
    // stalled one needs startShared and a clock moved by hand.
    std::optional<LinkMetadata> fetch(const QUrl &url, CancellationToken token = {})
    {
        return palomet::test::await(fetcher->fetch(url, token));
    }

    QList<QByteArray> paths() const
    {
        QList<QByteArray> out;
        for (const auto &request : server.requests())
            out << request.path;
        return out;
    }

    // Waits until the server has been asked for `path` `times` times in all: a count of all
    // requests can be made up by others, such as one of an earlier fetch that comes late.
    bool waitForPath(const QByteArray &path, int times = 1)
    {
        // The count goes back to the last clearRequests(), so a second request for the same path
        // needs times = 2.
        return server.waitUntil([&] { return paths().count(path) >= times; });
    }

    LoopbackHttpServer server;
    // Has to stand before fetcher: members are initialised in the order they are declared, and the
    // fetcher is created from this clock.
    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<LinkMetadataFetcher> fetcher;
    QMap<QByteArray, Route> routes;
    QMap<QString, QList<QHostAddress>> names;
    QStringList resolved;
};

} // namespace

TEST(LinkMetadataFetcher, TitleImageAndIconOfAPageUnderItsOwnName)
{
    Site site;
    site.routes["/story"] = page(R"(<html><head><title>Doc</title>
        <meta property="og:title" content="A story"><meta property="og:image" content="/img.png">
        <link rel="icon" href="/icon.gif"></head></html>)");
    site.routes["/img.png"] = file(Png, "image/png");
    site.routes["/icon.gif"] = file(Gif, "application/octet-stream"); // type from content
    const auto metadata = site.fetch(site.url(QStringLiteral("/story#part")));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->title, QStringLiteral("A story"));
    EXPECT_EQ(metadata->originalURL, site.url(QStringLiteral("/story#part")));
    EXPECT_EQ(metadata->image, (LinkImage{Png, QStringLiteral("image/png")}));
    EXPECT_EQ(metadata->icon, (LinkImage{Gif, QStringLiteral("image/gif")}));
    // Kept for as long as the preview is: no room for the picture cap behind a small picture.
    EXPECT_LE(metadata->image.data.capacity(), Png.size() + 64);
    EXPECT_LE(metadata->icon.data.capacity(), Gif.size() + 64);

    // Page, image and icon, one request each: with an icon named by the page, /favicon.ico is not
    // asked for.
    ASSERT_EQ(site.server.requestCount(), 3);
    for (const auto &request : site.server.requests()) {
        // Connected to the checked address, named as the link names it.
        EXPECT_EQ(request.header("Host"), "preview.test:" + QByteArray::number(site.server.port()));
        EXPECT_FALSE(request.hasHeader("Cookie"));
        EXPECT_FALSE(request.hasHeader("Authorization"));
        EXPECT_TRUE(request.header("User-Agent").contains("Palomet"));
    }
    EXPECT_EQ(site.server.requests().first().target, "/story");
}

TEST(LinkMetadataFetcher, RedirectsAreFollowedFiveTimesAndEachIsChecked)
{
    Site site;
    // Odd pages answer 301 and even ones 307, each pointing to the next, until /r5 is pointed at
    // /end below: r1, r2, r3, r4, r5, end makes five redirects.
    for (int i = 1; i <= 6; ++i)
        site.routes["/r" + QByteArray::number(i)] =
            redirect(i % 2 ? 301 : 307, "/r" + QByteArray::number(i + 1));
    site.routes["/r5"].location =
        "http://preview.test:" + QByteArray::number(site.server.port()) + "/end";
    site.routes["/end"] = page("<title>End</title>");
    site.routes["/favicon.ico"] = file(Ico, "image/x-icon");

    // Five redirects reach the page (the default icon is asked for where the page names none).
    auto metadata = site.fetch(site.url(QStringLiteral("/r1")));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->title, QStringLiteral("End"));
    EXPECT_EQ(metadata->url, site.url(QStringLiteral("/end")));
    EXPECT_EQ(metadata->icon.mimeType, QStringLiteral("image/x-icon"));

    // Six do not.
    site.routes["/r5"].location = "/r6";
    site.routes["/r6"].location = "/end";
    site.server.clearRequests();
    EXPECT_FALSE(site.fetch(site.url(QStringLiteral("/r1"))));
    // /r1 to /r6 are asked for; the sixth redirect is not followed, so /end is not.
    EXPECT_EQ(site.server.requestCount(), 6);
}

TEST(LinkMetadataFetcher, NonPublicAddressesAreNeverContacted)
{
    Site site;
    LoopbackHttpServer other; // loopback too, but not a test endpoint of the fetcher
    other.setHandler(
        [](HttpExchange *exchange) { exchange->respond(200, "<title>Inner</title>"); });
    const QByteArray otherPort = QByteArray::number(other.port());
    // One public address beside a loopback one: the whole name is refused instead of the public
    // address being picked.
    site.names.insert(QStringLiteral("mixed.test"),
                      {QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress::LocalHost});
    site.names.insert(QStringLiteral("inner.test"), {QHostAddress(QStringLiteral("10.0.0.7"))});
    // The first hop is permitted, so these show that the target of a redirect is checked as well
    // as the link itself.
    site.routes["/to-loopback"] = redirect(302, "http://127.0.0.1:" + otherPort + "/");
    site.routes["/to-metadata"] = redirect(302, "http://169.254.169.254/latest/");
    site.routes["/to-inner"] = redirect(302, "http://inner.test/");
    site.routes["/to-file"] = redirect(302, "file:///etc/passwd");

    const QStringList refused{
        QStringLiteral("http://127.0.0.1:%1/").arg(other.port()),
        QStringLiteral("http://[::1]:%1/").arg(other.port()),
        QStringLiteral("http://mixed.test/"),
        QStringLiteral("http://inner.test/"),
        QStringLiteral("ftp://preview.test/"),
        site.url(QStringLiteral("/to-loopback")).toString(),
        site.url(QStringLiteral("/to-metadata")).toString(),
        site.url(QStringLiteral("/to-inner")).toString(),
        site.url(QStringLiteral("/to-file")).toString(),
    };
    for (const QString &url : refused) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_FALSE(site.fetch(QUrl(url)));
    }
    EXPECT_EQ(other.requestCount(), 0);
    EXPECT_EQ(site.server.requestCount(), 4); // only the four redirecting pages
}

TEST(LinkMetadataFetcher, BodiesAreCapped)
{
    LinkFetchLimits limits;
    limits.pageBytes = 4096;
    limits.imageBytes = 1024;
    Site site(limits);
    // The title is in the first bytes; the image tag only after the cap.
    site.routes["/long"] = page("<title>Long page</title><p>" + QByteArray(64 * 1024, 'x') +
                                "<meta property=og:image content=/late.png>");
    site.routes["/big-image"] = page("<title>Big</title><meta property=og:image content=/big.png>");
    // 4144 bytes against a cap of 1024: the picture is dropped, and the page's title is kept.
    site.routes["/big.png"] = file(Png + QByteArray(4096, '\0'), "image/png");
    site.routes["/not-image"] = page("<meta property=og:image content=/page.png><title>P</title>");
    // The header says image/png but the bytes do not, and the bytes decide.
    site.routes["/page.png"] = file("<html>not an image</html>", "image/png");
    site.routes["/direct.png"] = file(Png, "image/png");
    site.routes["/doc.pdf"] = file("%PDF-1.4 " + QByteArray(64 * 1024, 'p'), "application/pdf");

    auto metadata = site.fetch(site.url(QStringLiteral("/long")));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->title, QStringLiteral("Long page"));
    // The tag lies past the 4096 bytes that are read, so its image is not even asked for.
    EXPECT_FALSE(site.paths().contains("/late.png"));

    metadata = site.fetch(site.url(QStringLiteral("/big-image")));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->title, QStringLiteral("Big"));
    EXPECT_TRUE(metadata->image.isEmpty());

    metadata = site.fetch(site.url(QStringLiteral("/not-image")));
    ASSERT_TRUE(metadata);
    EXPECT_TRUE(metadata->image.isEmpty());

    // A link straight to an image previews the image; another document only its address.
    metadata = site.fetch(site.url(QStringLiteral("/direct.png")));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->image.data, Png);
    metadata = site.fetch(site.url(QStringLiteral("/doc.pdf")));
    ASSERT_TRUE(metadata);
    EXPECT_TRUE(metadata->title.isEmpty());
    EXPECT_EQ(metadata->url, site.url(QStringLiteral("/doc.pdf")));
}

TEST(LinkMetadataFetcher, PicturesAreReadWholeUpToTheirCapWhetherTheirLengthIsAnnouncedOrNot)
{
    LinkFetchLimits limits;
    limits.imageBytes = 1024;
    Site site(limits);
    // Pads Png with zero bytes to the wanted size, which must be at least Png's own 48 bytes: 300
    // gives 252 bytes of padding.
    const auto picture = [](qsizetype size) { return Png + QByteArray(size - Png.size(), '\0'); };
    struct Case
    {
        const char *name;
        qsizetype size;
        bool streamed;
        bool kept;
    };
    // The cap is inclusive: 1024 bytes are kept and 1025 are not. An announced length can be
    // judged before reading, a streamed one only as the bytes come in, and both must end the same.
    const Case cases[] = {
        {"small, announced", 300, false, true},
        {"small, streamed", 300, true, true},
        {"at the cap, announced", 1024, false, true},
        {"at the cap, streamed", 1024, true, true},
        {"over the cap, announced", 1025, false, false},
        {"over the cap, streamed", 1025, true, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray name = QByteArray::number(++n);
        site.routes["/page" + name] =
            page("<title>P</title><meta property=og:image content=/pic" + name + ".png>");
        Route route = file(picture(c.size), "image/png");
        route.streamed = c.streamed;
        site.routes["/pic" + name + ".png"] = route;
        const auto metadata = site.fetch(site.url(QStringLiteral("/page") + QString::number(n)));
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->title, QStringLiteral("P"));
        // An oversized picture is dropped whole, not cut as a page is, and the page's title
        // survives.
        if (!c.kept) {
            EXPECT_TRUE(metadata->image.isEmpty());
            continue;
        }
        EXPECT_EQ(metadata->image.data, picture(c.size));
        EXPECT_LE(metadata->image.data.capacity(), c.size + 64);
    }

    // A streamed page longer than its cap is cut there, its head read.
    limits.pageBytes = 4096;
    Site pages(limits);
    Route longPage = page("<title>Streamed</title><p>" + QByteArray(64 * 1024, 'x') +
                          "<meta property=og:image content=/late.png>");
    longPage.streamed = true;
    pages.routes["/long"] = longPage;
    const auto metadata = pages.fetch(pages.url(QStringLiteral("/long")));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->title, QStringLiteral("Streamed"));
    EXPECT_FALSE(pages.paths().contains("/late.png"));
}

TEST(LinkMetadataFetcher, FailuresAndTheDeadline)
{
    Site site;
    site.routes["/gone"] = page("<title>Not found</title>", 404);
    site.routes["/error"] = page("<title>Oops</title>", 500);
    site.routes["/stall"] = stall();
    site.routes["/slow-image"] = page("<title>Page</title><meta property=og:image content=/s.png>");
    site.routes["/s.png"] = stall();
    site.routes["/favicon.ico"] = page("", 404);

    EXPECT_FALSE(site.fetch(site.url(QStringLiteral("/gone"))));
    EXPECT_FALSE(site.fetch(site.url(QStringLiteral("/error"))));
    EXPECT_FALSE(site.fetch(QUrl(QStringLiteral("http://unknown.test/"))));

    // A page that never answers fails when the deadline passes (15 s of the injected clock).
    auto stalled =
        palomet::test::startShared(site.fetcher->fetch(site.url(QStringLiteral("/stall")), {}));
    // Moving the clock before the request arrives would test a fetch that may not have asked yet.
    ASSERT_TRUE(site.waitForPath("/stall"));
    // At 14 s the fetch is still waiting; one more second makes 15 and ends it.
    site.clock->advance(std::chrono::seconds(14));
    palomet::test::settleEvents();
    EXPECT_FALSE(stalled->done);
    site.clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(palomet::test::runUntil([&] { return stalled->done; }));
    // The outer optional says that the task delivered a value, the inner one whether that value is
    // a preview.
    EXPECT_FALSE(stalled->value && *stalled->value);

    // An image that never comes is left out when the deadline passes; the page is kept.
    auto slowImage = palomet::test::startShared(
        site.fetcher->fetch(site.url(QStringLiteral("/slow-image")), {}));
    // Once the image is asked for, the page has been read, so the deadline finds a title to keep.
    ASSERT_TRUE(site.waitForPath("/s.png"));
    // The clock already stands at 15 s; the deadline counts from the start of this fetch, so it
    // falls at 30 s.
    site.clock->advance(std::chrono::seconds(15));
    ASSERT_TRUE(palomet::test::runUntil([&] { return slowImage->done; }));
    ASSERT_TRUE(slowImage->value && *slowImage->value);
    EXPECT_EQ((*slowImage->value)->title, QStringLiteral("Page"));
    EXPECT_TRUE((*slowImage->value)->image.isEmpty());

    // Cancellation ends a fetch at once with nothing.
    CancellationToken token;
    auto cancelled =
        palomet::test::startShared(site.fetcher->fetch(site.url(QStringLiteral("/stall")), token));
    // The first stalled fetch already asked for this path once, so waiting for a single request
    // would return at once.
    ASSERT_TRUE(site.waitForPath("/stall", 2));
    // The clock is not moved again, so the cancellation is what ends this fetch.
    token.cancel();
    ASSERT_TRUE(palomet::test::runUntil([&] { return cancelled->done; }));
    EXPECT_FALSE(cancelled->value && *cancelled->value);
}
