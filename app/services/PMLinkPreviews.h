#pragma once

#include "LinkFetchQueue.h"
#include "LinkMetadata.h"
#include "ListOrder.h"

#include "async/Cancellation.h"
#include "async/Clock.h"
#include "async/SharedOutcome.h"
#include "async/TaskSlot.h"

#include "conversations.pb.h"

#include <QCache>
#include <QHash>
#include <QList>
#include <QThreadPool>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palomet {

class LinkMetadataSource;
class PMCacheStore;
class Preferences;

// Link previews for the conversation view: resolves an address to its metadata from memory, a
// load already in flight for it, the cache store's archive, and only then the network; and
// loads the previews of the newest messages ahead of the view when the user allows it. One load
// per address at a time; a failure is never remembered, so the next request tries again. Pages
// are fetched through one queue, a few at a time (rows on screen first, then the prefetch), and
// their pictures decoded at the card's size, a few at a time, off the event loop: a conversation
// of a thousand links costs no more than a few at once. A load still waiting for its turn is
// dropped when everyone who asked for it has stopped waiting (its row left the screen); one that
// has begun to fetch runs to its end and is kept. Memory holds the most recently used previews up
// to 2 MiB (their pictures at the card's size); the archive on disk keeps the rest. Lives on
// the event-loop thread; its tasks hold it weakly. The prefetch runs in a task slot of the
// caller's (the model's), so that whatever cancels the model's tasks cancels it too.
class PMLinkPreviews : public std::enable_shared_from_this<PMLinkPreviews>
{
    struct Passkey
    {
    };

public:
    static constexpr int prefetchMessageWindow = 25;
    static constexpr int prefetchURLLimit = 8;
    static constexpr Clock::Duration prefetchSpacing = std::chrono::milliseconds(120);
    // What the previews in memory may weigh together (pictures, icons, texts): the screens of the
    // last few conversations seen, which then show their previews at once when one comes back.
    // Older previews come back from the archive on disk, without a fetch.
    static constexpr qsizetype memoryBudgetBytes = 2 * 1024 * 1024;
    // Pictures decoded at once to be fitted to the card.
    static constexpr int decodesAtOnce = 2;
    using Need = LinkFetchQueue::Need;

    // `defaults` are the standard preferences (the two link-preview switches are read there).
    // `queue` orders the page fetches (a queue of the usual limits when none is given).
    static std::shared_ptr<PMLinkPreviews> create(std::shared_ptr<PMCacheStore> cache,
                                                  std::shared_ptr<LinkMetadataSource> source,
                                                  Preferences *defaults,
                                                  std::shared_ptr<Clock> clock,
                                                  std::shared_ptr<LinkFetchQueue> queue = nullptr);
    PMLinkPreviews(Passkey, std::shared_ptr<PMCacheStore> cache,
                   std::shared_ptr<LinkMetadataSource> source, Preferences *defaults,
                   std::shared_ptr<Clock> clock, std::shared_ptr<LinkFetchQueue> queue);
    ~PMLinkPreviews();

    // The metadata of a web address; nullopt for another scheme or when it cannot be had.
    // `need` places a fetch in the queue; cancelling `token` stops this caller's wait (nullopt)
    // and, when no one else waits for the address and its fetch has not begun, drops the load.
    QCoro::Task<std::optional<LinkMetadata>> linkMetadata(QUrl url, Need need = Need::onScreen,
                                                          CancellationToken token = {});
    // The metadata of a web address when memory holds it; loads nothing.
    std::optional<LinkMetadata> known(const QUrl &url);
    // Whether memory holds the metadata of a web address, without copying it.
    bool isKnown(const QUrl &url) const;

    // Starts loading the previews of the newest messages (oldest first in `messages`) in `slot`
    // when both link-preview switches are on; a call that finds no address leaves a prefetch
    // running in the slot alone.
    void prefetch(const MessageList &messages, TaskSlot &slot);
    // At logout: cancels every load and forgets what was resolved.
    void reset();

    // The addresses a prefetch loads: at most 8 distinct ones from the text of the 25 newest
    // messages, newest message first.
    static QList<QUrl> prefetchAddresses(const MessageList &messages);
    // The key of an address in memory and in the cache.
    static QString keyOf(const QUrl &url);
    // What one preview weighs in memory.
    static qsizetype weightOf(const LinkMetadata &metadata);
    // Previews in memory and their weight, for tests and benchmarks.
    qsizetype memoryCount() const { return m_memory.count(); }
    qsizetype memoryWeight() const { return m_memory.totalCost(); }
    // Loads under way (waiting for their turn or fetching).
    qsizetype loadCount() const { return m_loads.count(); }
    const LinkFetchQueue &queue() const { return *m_queue; }

private:
    using Outcome = SharedOutcome<std::optional<LinkMetadata>>;
    // What a load and its entry in m_loads share.
    struct LoadState
    {
        CancellationToken token;   // ends the load, fetch and all (reset, the end of this object)
        CancellationToken waiting; // no one waits any more: leaves the queue before its turn
        int onScreen = 0;          // callers waiting, by need
        int prefetch = 0;
        LinkFetchQueue::Place *place = nullptr; // while the load holds one
        bool fetching = false;                  // its turn came: it runs to its end

        Need need() const { return onScreen > 0 ? Need::onScreen : Need::prefetch; }
        bool isDropped() const { return waiting.isCancelled() && !fetching; }
        void needChanged();
    };
    struct Load
    {
        std::shared_ptr<Outcome> outcome;
        std::shared_ptr<LoadState> state;
    };
    // Runs a load and then, when it is still this object's load of the key, files its result.
    static QCoro::Task<std::optional<LinkMetadata>> runLoad(std::weak_ptr<PMLinkPreviews> weak,
                                                            QString key, QUrl url,
                                                            std::shared_ptr<LoadState> state);
    static QCoro::Task<std::optional<LinkMetadata>> load(std::weak_ptr<PMLinkPreviews> weak,
                                                         QString key, QUrl url,
                                                         std::shared_ptr<LoadState> state);
    static QCoro::Task<> runPrefetch(std::weak_ptr<PMLinkPreviews> weak, QList<QUrl> urls,
                                     std::shared_ptr<Clock> clock, CancellationToken token);

    std::shared_ptr<PMCacheStore> m_cache;
    std::shared_ptr<LinkMetadataSource> m_source;
    Preferences *m_defaults;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<LinkFetchQueue> m_queue;
    // Fitting pictures to the card: a decode of a large picture takes tens of MiB for a moment.
    std::shared_ptr<QThreadPool> m_decoding;
    QCache<QString, LinkMetadata> m_memory{memoryBudgetBytes};
    QHash<QString, Load> m_loads;
};

} // namespace palomet
