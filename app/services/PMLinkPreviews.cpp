#include "PMLinkPreviews.h"

#include "LinkMetadataFetcher.h"
#include "LinkPreviewImages.h"
#include "LinkPreviewPictures.h"
#include "PMCacheStore.h"
#include "Preferences.h"
#include "RegisteredPreferences.h"
#include "WebURLDetector.h"

#include "async/Sleep.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace palomet {

namespace {

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The text of a message for previews: its first non-empty text part.
QString messageText(const conversations::Message &message)
{
    for (const auto &info : message.messageinfo()) {
        if (info.has_messagecontent() && !info.messagecontent().content().empty())
            return QString::fromStdString(info.messagecontent().content());
    }
    return {};
}

} // namespace

std::shared_ptr<PMLinkPreviews> PMLinkPreviews::create(std::shared_ptr<PMCacheStore> cache,
                                                       std::shared_ptr<LinkMetadataSource> source,
                                                       Preferences *defaults,
                                                       std::shared_ptr<Clock> clock,
                                                       std::shared_ptr<LinkFetchQueue> queue)
{
    return std::make_shared<PMLinkPreviews>(Passkey{}, std::move(cache), std::move(source),
                                            defaults, std::move(clock), std::move(queue));
}

PMLinkPreviews::PMLinkPreviews(Passkey, std::shared_ptr<PMCacheStore> cache,
                               std::shared_ptr<LinkMetadataSource> source, Preferences *defaults,
                               std::shared_ptr<Clock> clock, std::shared_ptr<LinkFetchQueue> queue)
    : m_cache(std::move(cache)), m_source(std::move(source)), m_defaults(defaults),
      m_clock(std::move(clock)), m_queue(queue ? std::move(queue) : LinkFetchQueue::create()),
      m_decoding(std::make_shared<QThreadPool>())
{
    m_decoding->setMaxThreadCount(decodesAtOnce);
}

PMLinkPreviews::~PMLinkPreviews()
{
    for (Load &load : m_loads)
        load.state->token.cancel();
}

QString PMLinkPreviews::keyOf(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

qsizetype PMLinkPreviews::weightOf(const LinkMetadata &metadata)
{
    constexpr qsizetype overhead = 512; // the entry, its key and addresses
    return overhead + metadata.image.data.size() + metadata.icon.data.size() +
           2 * (metadata.title.size() + metadata.url.toString().size() +
                metadata.originalURL.toString().size());
}

std::optional<LinkMetadata> PMLinkPreviews::known(const QUrl &url)
{
    if (!isWebAddress(url))
        return std::nullopt;
    if (const LinkMetadata *found = m_memory.object(keyOf(url)))
        return *found;
    return std::nullopt;
}

bool PMLinkPreviews::isKnown(const QUrl &url) const
{
    return isWebAddress(url) && m_memory.contains(keyOf(url));
}

void PMLinkPreviews::LoadState::needChanged()
{
    if (place)
        place->setNeed(need());
}

QCoro::Task<std::optional<LinkMetadata>> PMLinkPreviews::linkMetadata(QUrl url, Need need,
                                                                      CancellationToken token)
{
    if (!isWebAddress(url))
        co_return std::nullopt;
    const QString key = keyOf(url);
    if (const LinkMetadata *found = m_memory.object(key))
        co_return *found;
    std::weak_ptr<PMLinkPreviews> weak = weak_from_this();
    Load joined = m_loads.value(key);
    // A load dropped from the queue may still be on its way out: a new one takes its place.
    if (!joined.state || joined.state->isDropped()) {
        joined.state = std::make_shared<LoadState>();
        joined.state->waiting = joined.state->token.child();
        m_loads.insert(key, joined);
        // The load may end before start() returns (a preview in the store's memory).
        std::shared_ptr<Outcome> outcome = Outcome::start(runLoad(weak, key, url, joined.state));
        joined.outcome = outcome;
        if (const auto entry = m_loads.find(key);
            entry != m_loads.end() && entry->state == joined.state)
            entry->outcome = outcome;
    }
    std::shared_ptr<LoadState> state = joined.state;
    (need == Need::onScreen ? state->onScreen : state->prefetch) += 1;
    state->needChanged();
    std::optional<LinkMetadata> result;
    try {
        QCoro::Task<std::optional<LinkMetadata>> waiting = joined.outcome->wait(token);
        result = co_await std::move(waiting);
    } catch (const CancelledError &) {
        // This caller stopped waiting; the load is for whoever else still waits.
    }
    (need == Need::onScreen ? state->onScreen : state->prefetch) -= 1;
    if (state->onScreen + state->prefetch == 0 && !joined.outcome->isDone())
        state->waiting.cancel();
    else
        state->needChanged();
    co_return result;
}

QCoro::Task<std::optional<LinkMetadata>> PMLinkPreviews::runLoad(std::weak_ptr<PMLinkPreviews> weak,
                                                                 QString key, QUrl url,
                                                                 std::shared_ptr<LoadState> state)
{
    QCoro::Task<std::optional<LinkMetadata>> loading = load(weak, key, url, state);
    std::optional<LinkMetadata> result = co_await std::move(loading);
    // Filed before any caller hears of it, and only for this very load (a reset or a newer load
    // may have taken its key).
    if (auto self = weak.lock()) {
        const auto current = self->m_loads.constFind(key);
        if (current != self->m_loads.cend() && current->state == state) {
            self->m_loads.remove(key);
            if (result && !state->token.isCancelled())
                self->m_memory.insert(key, new LinkMetadata(*result), weightOf(*result));
        }
    }
    co_return result;
}

QCoro::Task<std::optional<LinkMetadata>> PMLinkPreviews::load(std::weak_ptr<PMLinkPreviews> weak,
                                                              QString key, QUrl url,
                                                              std::shared_ptr<LoadState> state)
{
    std::shared_ptr<PMCacheStore> cache;
    std::shared_ptr<LinkMetadataSource> source;
    std::shared_ptr<LinkFetchQueue> queue;
    std::shared_ptr<QThreadPool> decoding;
    if (auto self = weak.lock()) {
        cache = self->m_cache;
        source = self->m_source;
        queue = self->m_queue;
        decoding = self->m_decoding;
    } else {
        co_return std::nullopt;
    }
    const CancellationToken token = state->token;
    // What this load writes belongs to the cache as it is now; a clear() in between (a logout,
    // an expired session) makes it the old session's.
    const PMCacheStore::Epoch epoch = cache->epoch();
    // The place is taken before the archive is read: reads can end in another order than they
    // were asked in (one that ends at once goes on before the others are heard of), and the
    // rows asked first are fetched first.
    std::unique_ptr<LinkFetchQueue::Place> place = queue->reserve(url.host(), state->need());
    // The state points at the place only while it lives.
    struct Holding
    {
        LoadState *state;
        ~Holding() { state->place = nullptr; }
    } holding{state.get()};
    state->place = place.get();
    QCoro::Task<std::optional<QByteArray>> reading = cache->loadLinkMetadata(key);
    const std::optional<QByteArray> archived = co_await std::move(reading);
    if (token.isCancelled())
        co_return std::nullopt;
    std::optional<LinkMetadata> metadata;
    bool fromArchive = false;
    if (archived) {
        metadata = LinkMetadataArchive::unarchive(*archived);
        fromArchive = metadata.has_value();
        // An archive that no longer reads is replaced by a fresh fetch below.
    }
    if (fromArchive) {
        state->place = nullptr;
        place.reset();
    }
    if (!metadata) {
        place->setReady();
        QCoro::Task<bool> waitingForTurn = LinkFetchQueue::turn(place.get(), state->waiting);
        if (!co_await std::move(waitingForTurn) || token.isCancelled())
            co_return std::nullopt;
        state->fetching = true;
        QCoro::Task<std::optional<LinkMetadata>> fetching = source->fetch(url, token);
        metadata = co_await std::move(fetching);
        if (!metadata || token.isCancelled())
            co_return std::nullopt;
    }
    // Pictures are kept at the card's size, decoded off the event-loop thread; an archive from
    // before that (pictures as fetched) is rewritten smaller. The fetch keeps its turn until its
    // pictures are fitted, so that no more than a few pages' pictures are held as fetched.
    LinkMetadata original = *std::move(metadata);
    metadata.reset();
    LinkMetadata fitted =
        co_await QtConcurrent::run(decoding.get(), &LinkPreviewImages::fitForDisplay, original);
    // The pictures as fetched (megabytes) are not held while the fitted ones are written.
    const bool rewritten = !fromArchive || fitted != original;
    original = LinkMetadata();
    state->place = nullptr;
    place.reset();
    if (token.isCancelled())
        co_return std::nullopt;
    if (rewritten) {
        QCoro::Task<void> storing =
            cache->storeLinkMetadata(LinkMetadataArchive::archive(fitted), key, epoch);
        co_await std::move(storing);
    }
    co_return fitted;
}

QList<QUrl> PMLinkPreviews::prefetchAddresses(const MessageList &messages)
{
    QList<QUrl> urls;
    QSet<QString> seen;
    const qsizetype count = qsizetype(messages.size());
    const qsizetype first = std::max<qsizetype>(0, count - prefetchMessageWindow);
    for (qsizetype i = count - 1; i >= first && urls.size() < prefetchURLLimit; --i) {
        const QString text = messageText(messages.at(std::size_t(i)));
        if (text.isEmpty())
            continue;
        for (const QUrl &url : extractWebURLs(text)) {
            if (urls.size() >= prefetchURLLimit)
                break;
            const QString key = keyOf(url);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            urls.append(url);
        }
    }
    return urls;
}

void PMLinkPreviews::prefetch(const MessageList &messages, TaskSlot &slot)
{
    if (!m_defaults || !m_defaults->boolValue(QLatin1String(PreferenceKeys::linkPreviewsEnabled)) ||
        !m_defaults->boolValue(QLatin1String(PreferenceKeys::autoLoadLinkPreviews)))
        return;
    const QList<QUrl> urls = prefetchAddresses(messages);
    if (urls.isEmpty())
        return;
    std::weak_ptr<PMLinkPreviews> weak = weak_from_this();
    std::shared_ptr<Clock> clock = m_clock;
    slot.start([weak, urls,
                clock](CancellationToken token) { return runPrefetch(weak, urls, clock, token); },
               "link prefetch");
}

QCoro::Task<> PMLinkPreviews::runPrefetch(std::weak_ptr<PMLinkPreviews> weak, QList<QUrl> urls,
                                          std::shared_ptr<Clock> clock, CancellationToken token)
{
    if (weak.expired())
        co_return;
    for (const QUrl &url : urls) {
        if (token.isCancelled())
            co_return;
        auto self = weak.lock();
        if (!self)
            co_return;
        QCoro::Task<std::optional<LinkMetadata>> loading =
            self->linkMetadata(url, Need::prefetch, token);
        self.reset();
        co_await std::move(loading);
        // Cancellation cuts the pause short; the loop sees it before the next address.
        QCoro::Task<bool> pause = sleepFor(clock, prefetchSpacing, token);
        co_await std::move(pause);
    }
}

void PMLinkPreviews::reset()
{
    for (Load &load : m_loads)
        load.state->token.cancel();
    m_loads.clear();
    m_memory.clear();
    // The pictures the view was given go with the session too.
    LinkPreviewPictures::clear();
}

} // namespace palomet
