#include "PMLinkPreviews.h"

#include "LinkMetadataFetcher.h"
#include "LinkPreviewImages.h"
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
                                                       std::shared_ptr<Clock> clock)
{
    return std::make_shared<PMLinkPreviews>(Passkey{}, std::move(cache), std::move(source),
                                            defaults, std::move(clock));
}

PMLinkPreviews::PMLinkPreviews(Passkey, std::shared_ptr<PMCacheStore> cache,
                               std::shared_ptr<LinkMetadataSource> source, Preferences *defaults,
                               std::shared_ptr<Clock> clock)
    : m_cache(std::move(cache)), m_source(std::move(source)), m_defaults(defaults),
      m_clock(std::move(clock))
{}

PMLinkPreviews::~PMLinkPreviews()
{
    for (Load &load : m_loads)
        load.token.cancel();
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

QCoro::Task<std::optional<LinkMetadata>> PMLinkPreviews::linkMetadata(QUrl url)
{
    if (!isWebAddress(url))
        co_return std::nullopt;
    const QString key = keyOf(url);
    if (const LinkMetadata *found = m_memory.object(key))
        co_return *found;
    std::weak_ptr<PMLinkPreviews> weak = weak_from_this();
    if (const auto running = m_loads.constFind(key); running != m_loads.cend()) {
        // Join the load in flight; it stores its own result.
        std::shared_ptr<Outcome> outcome = running->outcome;
        QCoro::Task<std::optional<LinkMetadata>> joined = outcome->wait(CancellationToken());
        co_return co_await std::move(joined);
    }
    Load started;
    started.outcome = Outcome::start(load(weak, key, url, started.token));
    m_loads.insert(key, started);
    std::shared_ptr<Outcome> outcome = started.outcome;
    QCoro::Task<std::optional<LinkMetadata>> waiting = outcome->wait(CancellationToken());
    std::optional<LinkMetadata> result = co_await std::move(waiting);
    // Nothing of this object is touched unless it still exists, and only for this very load (a
    // reset may have replaced it).
    if (auto self = weak.lock()) {
        const auto current = self->m_loads.constFind(key);
        if (current != self->m_loads.cend() && current->outcome == outcome) {
            self->m_loads.remove(key);
            if (result)
                self->m_memory.insert(key, new LinkMetadata(*result), weightOf(*result));
        }
    }
    co_return result;
}

QCoro::Task<std::optional<LinkMetadata>> PMLinkPreviews::load(std::weak_ptr<PMLinkPreviews> weak,
                                                              QString key, QUrl url,
                                                              CancellationToken token)
{
    std::shared_ptr<PMCacheStore> cache;
    std::shared_ptr<LinkMetadataSource> source;
    if (auto self = weak.lock()) {
        cache = self->m_cache;
        source = self->m_source;
    } else {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QByteArray>> reading = cache->loadLinkMetadata(key);
    const std::optional<QByteArray> archived = co_await std::move(reading);
    std::optional<LinkMetadata> metadata;
    bool fromArchive = false;
    if (archived) {
        metadata = LinkMetadataArchive::unarchive(*archived);
        fromArchive = metadata.has_value();
        // An archive that no longer reads is replaced by a fresh fetch below.
    }
    if (!metadata) {
        if (token.isCancelled() || weak.expired())
            co_return std::nullopt;
        QCoro::Task<std::optional<LinkMetadata>> fetching = source->fetch(url, token);
        metadata = co_await std::move(fetching);
        if (!metadata || token.isCancelled())
            co_return std::nullopt;
    }
    // Pictures are kept at the card's size, decoded off the event-loop thread; an archive from
    // before that (pictures as fetched) is rewritten smaller.
    const LinkMetadata original = *metadata;
    LinkMetadata fitted = co_await QtConcurrent::run(&LinkPreviewImages::fitForDisplay, original);
    if (!fromArchive || fitted != original) {
        QCoro::Task<void> storing =
            cache->storeLinkMetadata(LinkMetadataArchive::archive(fitted), key);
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
        QCoro::Task<std::optional<LinkMetadata>> loading = self->linkMetadata(url);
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
        load.token.cancel();
    m_loads.clear();
    m_memory.clear();
}

} // namespace palomet
