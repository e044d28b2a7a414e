#include "SystemProxyCache.h"

#include <QMutexLocker>

namespace palomet {

namespace {

// A runaway set of destinations (one per link preview, say) must not grow without end.
constexpr std::size_t kMaxEntries = 64;

} // namespace

SystemProxyCache::SystemProxyCache(Lookup lookup, std::shared_ptr<Clock> clock,
                                   Clock::Duration lifetime)
    : m_lookup(lookup ? std::move(lookup) : Lookup([](const QNetworkProxyQuery &query) {
          return QNetworkProxyFactory::systemProxyForQuery(query);
      })),
      m_clock(clock ? std::move(clock) : Clock::system()), m_lifetime(lifetime)
{}

QList<QNetworkProxy> SystemProxyCache::queryProxy(const QNetworkProxyQuery &query)
{
    const QUrl url = query.url();
    const Key key{int(query.queryType()), url.scheme().toLower(), url.host().toLower(),
                  url.port(query.peerPort())};
    const Clock::TimePoint now = m_clock->now();
    {
        QMutexLocker locker(&m_mutex);
        const auto found = m_entries.find(key);
        if (found != m_entries.end() && Clock::between(found->second.fetched, now) < m_lifetime) {
            return found->second.proxies;
        }
    }
    // Not under the lock: the lookup may take a while, and a second one meanwhile is harmless.
    QList<QNetworkProxy> proxies = m_lookup(query);
    QMutexLocker locker(&m_mutex);
    if (m_entries.size() >= kMaxEntries && !m_entries.contains(key)) {
        m_entries.clear();
    }
    m_entries[key] = Entry{proxies, now};
    return proxies;
}

} // namespace palomet
