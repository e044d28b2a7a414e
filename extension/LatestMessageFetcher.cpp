/*
 * Joins the steps of one fetch: credentials are read from the shared container, the network
 * exchange runs in a WakeupFetch, and the returned list is reduced to one message. Errors from
 * either stage reach the same callback.
 */
#include "LatestMessageFetcher.h"

#include "NSEAuthData.h"
#include "WakeupFetch.h"

#include "SharedGroupContainer.h"

#include <QTimer>

namespace palomet::extension {

NetworkLatestMessageFetcher::NetworkLatestMessageFetcher(SharedGroupContainer &group,
                                                         QNetworkAccessManager *network,
                                                         ExtensionEndpoints endpoints,
                                                         std::shared_ptr<ExtensionClock> clock)
    : m_group(group), m_network(network), m_endpoints(std::move(endpoints)),
      m_clock(std::move(clock))
{}

NetworkLatestMessageFetcher::~NetworkLatestMessageFetcher() = default;

void NetworkLatestMessageFetcher::fetchLatestMessage(Done done)
{
    auto fetch = std::make_unique<WakeupFetch>(m_network, m_endpoints, m_clock);
    try {
        const NSEAuthData auth = loadNSEAuthData(m_group);
        SharedGroupContainer *group = &m_group;
        fetch->start(auth, [done, group](std::optional<client::ListConversationsResponse> list,
                                         std::exception_ptr error) {
            if (error || !list) {
                done(std::nullopt, error);
                return;
            }
            // The name cache is read only now, when there is a list to apply it to.
            done(chooseMessage(*list, loadContactNameCache(group->suite())), nullptr);
        });
    } catch (...) {
        // A failure before the exchange starts is reported from the event loop, so the callback
        // does not run inside this call. With the fetch as context, destroying it cancels the
        // report.
        QTimer::singleShot(0, fetch.get(),
                           [done, error = std::current_exception()] { done(std::nullopt, error); });
    }
    // Keeps the fetch alive after return; a second call destroys the earlier one here.
    m_fetch = std::move(fetch);
}

} // namespace palomet::extension
