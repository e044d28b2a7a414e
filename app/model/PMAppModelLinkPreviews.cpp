// Link previews of the model: resolving an address, the form the conversation view reads, and
// the prefetch of the newest messages' previews in the model's link-prefetch task.
#include "PMAppModel.h"

#include "async/Spawn.h"
#include "services/LinkPreviewPictures.h"

namespace palomet {

namespace {

QVariantMap metadataForView(const LinkMetadata &metadata, const QUrl &address)
{
    QVariantMap map{{QStringLiteral("url"), metadata.url.toString()},
                    {QStringLiteral("originalURL"), metadata.originalURL.toString()},
                    {QStringLiteral("title"), metadata.title},
                    {QStringLiteral("host"), metadata.url.host()}};
    // The pictures go by address; the key names the address's preview, not its text.
    const QString key = PMCacheStore::cacheFileKey(PMLinkPreviews::keyOf(address));
    if (!metadata.icon.isEmpty())
        map.insert(QStringLiteral("iconSource"),
                   LinkPreviewPictures::hold(key + QStringLiteral("-icon"), metadata.icon.data));
    if (!metadata.image.isEmpty())
        map.insert(QStringLiteral("imageSource"),
                   LinkPreviewPictures::hold(key + QStringLiteral("-image"), metadata.image.data));
    return map;
}

} // namespace

// `asked` goes back as it came: the card matches the answer by the text it asked with.
QCoro::Task<> PMAppModel::announceLinkMetadata(QPointer<PMAppModel> model, int request,
                                               QString asked, QPointer<QObject> card,
                                               CancellationToken token)
{
    if (!model)
        co_return;
    const QUrl url(asked);
    std::optional<LinkMetadata> metadata;
    if (url.isValid() && !url.isRelative()) {
        std::shared_ptr<PMLinkPreviews> previews = model->m_linkPreviews;
        QCoro::Task<std::optional<LinkMetadata>> loading =
            previews->linkMetadata(url, PMLinkPreviews::Need::onScreen, token);
        metadata = co_await std::move(loading);
    }
    // A withdrawn request is not answered (the withdrawal forgot it): another row may be waiting
    // for the same address.
    if (!model || token.isCancelled())
        co_return;
    // Queued, also when the answer was at hand: a card that asks while it is being made may not
    // be ready for it. The request stays open until then, so that a card that leaves meanwhile
    // still withdraws it, and the view's form (which holds the pictures for the view) is made
    // only for a card that takes it.
    QMetaObject::invokeMethod(
        model.data(),
        [model, request, asked, card, token, url, metadata = std::move(metadata)]() {
            if (!model)
                return;
            model->m_linkRequests.remove(request);
            if (token.isCancelled() || !card)
                return;
            if (metadata)
                QMetaObject::invokeMethod(card.data(), "linkMetadataReady", Qt::DirectConnection,
                                          Q_ARG(QVariant, asked),
                                          Q_ARG(QVariant, metadataForView(*metadata, url)));
            else
                QMetaObject::invokeMethod(card.data(), "linkMetadataUnavailable",
                                          Qt::DirectConnection, Q_ARG(QVariant, asked));
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<LinkMetadata>> PMAppModel::linkMetadata(QUrl url)
{
    std::shared_ptr<PMLinkPreviews> previews = m_linkPreviews;
    QCoro::Task<std::optional<LinkMetadata>> loading = previews->linkMetadata(std::move(url));
    co_return co_await std::move(loading);
}

int PMAppModel::requestLinkMetadata(const QString &url, QObject *card)
{
    const int request = ++m_lastLinkRequest;
    CancellationToken token;
    m_linkRequests.insert(request, token);
    detach(announceLinkMetadata(QPointer<PMAppModel>(this), request, url, QPointer<QObject>(card),
                                token),
           "link metadata");
    return request;
}

void PMAppModel::withdrawLinkMetadataRequest(int request)
{
    if (const auto found = m_linkRequests.constFind(request); found != m_linkRequests.cend()) {
        CancellationToken token = found.value();
        m_linkRequests.erase(found);
        token.cancel();
    }
}

QVariantMap PMAppModel::knownLinkMetadata(const QString &url) const
{
    const std::optional<LinkMetadata> known = m_linkPreviews->known(QUrl(url));
    return known ? metadataForView(*known, QUrl(url)) : QVariantMap();
}

bool PMAppModel::hasKnownLinkMetadata(const QString &url) const
{
    return !url.isEmpty() && m_linkPreviews->isKnown(QUrl(url));
}

void PMAppModel::letGoOfLinkMetadata(const QVariantMap &metadata)
{
    for (const QString &picture : {QStringLiteral("iconSource"), QStringLiteral("imageSource")}) {
        if (const auto found = metadata.constFind(picture); found != metadata.cend())
            LinkPreviewPictures::letGo(found->toUrl());
    }
}

void PMAppModel::prefetchLinkPreviews(const MessageList &messages)
{
    m_linkPreviews->prefetch(messages, m_tasks.linkPrefetch);
}

void PMAppModel::prefetchLinkPreviewsOfOpenMessages()
{
    // Only the newest messages are looked at: only those are copied.
    const MessageListModel::Rows rows = m_messages->rows();
    const std::size_t window = std::size_t(PMLinkPreviews::prefetchMessageWindow);
    const std::size_t first = rows.size() - std::min(rows.size(), window);
    prefetchLinkPreviews(MessageList(rows.begin() + std::ptrdiff_t(first), rows.end()));
}

} // namespace palomet
