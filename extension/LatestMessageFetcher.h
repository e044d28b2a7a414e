#pragma once

#include "ExtensionClock.h"
#include "ExtensionEndpoints.h"
#include "MessageChoice.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace palomet {
class SharedGroupContainer;
}

namespace palomet::extension {

class WakeupFetch;

// The wake-up fetch as the notification service sees it: one call that later yields the message
// to show, nothing, or the error that ended it.
class LatestMessageFetcher
{
public:
    using Done =
        std::function<void(std::optional<FetchedMessage> message, std::exception_ptr error)>;

    virtual ~LatestMessageFetcher() = default;
    // Calls `done` once, from the event loop, unless the fetcher is destroyed first.
    virtual void fetchLatestMessage(Done done) = 0;
};

// Over the network with the application's session: credentials from the shared container, the
// message chosen from the answer, the sender named through the shared contact-name cache.
class NetworkLatestMessageFetcher final : public LatestMessageFetcher
{
public:
    NetworkLatestMessageFetcher(SharedGroupContainer &group, QNetworkAccessManager *network,
                                ExtensionEndpoints endpoints,
                                std::shared_ptr<ExtensionClock> clock);
    ~NetworkLatestMessageFetcher() override;

    void fetchLatestMessage(Done done) override;

private:
    SharedGroupContainer &m_group;
    QNetworkAccessManager *m_network;
    ExtensionEndpoints m_endpoints;
    std::shared_ptr<ExtensionClock> m_clock;
    std::unique_ptr<WakeupFetch> m_fetch;
};

} // namespace palomet::extension
