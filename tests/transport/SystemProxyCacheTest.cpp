#include "SystemProxyCache.h"

#include "async/VirtualClock.h"

#include <gtest/gtest.h>

using namespace palomet;

namespace {

// A system resolver whose answer changes with every call, as if the user kept changing the
// settings: a cached answer shows as an old port number.
struct CountingResolver
{
    int calls = 0;
    SystemProxyCache::Lookup lookup()
    {
        return [this](const QNetworkProxyQuery &) {
            ++calls;
            return QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::HttpProxy,
                                                      QStringLiteral("proxy.lan"), quint16(calls))};
        };
    }
};

quint16 portFor(SystemProxyCache &cache, const char *url)
{
    const QList<QNetworkProxy> proxies =
        cache.queryProxy(QNetworkProxyQuery(QUrl(QString::fromLatin1(url))));
    return proxies.isEmpty() ? 0 : proxies.first().port();
}

} // namespace

TEST(SystemProxyCacheTest, AsksTheSystemOncePerDestinationUntilTheAnswerIsOld)
{
    CountingResolver resolver;
    auto clock = std::make_shared<VirtualClock>();
    SystemProxyCache cache(resolver.lookup(), clock, std::chrono::seconds(30));

    EXPECT_EQ(portFor(cache, "https://messages.example/$rpc/Send"), 1);
    // Other requests to the same place share the answer, whatever their path or case.
    EXPECT_EQ(portFor(cache, "https://messages.example/$rpc/Ack"), 1);
    EXPECT_EQ(portFor(cache, "https://MESSAGES.example/"), 1);
    EXPECT_EQ(resolver.calls, 1);
    // The system may answer differently for another host, scheme or port.
    EXPECT_EQ(portFor(cache, "https://upload.example/"), 2);
    EXPECT_EQ(portFor(cache, "http://messages.example/"), 3);
    EXPECT_EQ(portFor(cache, "https://messages.example:8443/"), 4);
    EXPECT_EQ(resolver.calls, 4);

    // A changed setting reaches new requests once the answer is old, suspended time included
    // (a laptop often wakes up on another network).
    clock->advance(std::chrono::seconds(29));
    EXPECT_EQ(portFor(cache, "https://messages.example/"), 1);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(portFor(cache, "https://messages.example/"), 5);
    clock->suspend(std::chrono::minutes(10));
    EXPECT_EQ(portFor(cache, "https://messages.example/"), 6);
    EXPECT_EQ(resolver.calls, 6);
}
