#pragma once

#include "async/Clock.h"

#include <QList>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>

#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace palomet {

/// The system's proxy settings for a session without a proxy of its own, looked up once per
/// destination and kept for a while. The lookup blocks the calling thread on the system
/// resolver (libproxy, on its own thread) and costs about as much as a loopback exchange; a
/// client talks to a handful of hosts, so asking again for every request bought nothing but
/// that wait. Settings the user changes apply to new requests within `lifetime`.
class SystemProxyCache : public QNetworkProxyFactory
{
public:
    using Lookup = std::function<QList<QNetworkProxy>(const QNetworkProxyQuery &)>;

    static constexpr Clock::Duration defaultLifetime = std::chrono::seconds(30);

    /// `lookup` defaults to Qt's system resolver and `clock` to the system clock.
    explicit SystemProxyCache(Lookup lookup = {}, std::shared_ptr<Clock> clock = {},
                              Clock::Duration lifetime = defaultLifetime);

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

private:
    // What a system resolver answers by: the kind of connection and where it goes.
    using Key = std::tuple<int, QString, QString, int>;
    struct Entry
    {
        QList<QNetworkProxy> proxies;
        Clock::TimePoint fetched;
    };

    Lookup m_lookup;
    std::shared_ptr<Clock> m_clock;
    Clock::Duration m_lifetime;
    // Qt may ask from the session's thread and from its network thread.
    QMutex m_mutex;
    std::map<Key, Entry> m_entries;
};

} // namespace palomet
