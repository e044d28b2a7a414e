/*
 * Keeps small picture bytes in one mutex-guarded cache, serves them to QML as image addresses, and
 * drives the loading state of one attachment view. Setters for the model, the messages and the ids
 * end in restart(), which resets the state for a new key, publishes the inline bytes through
 * store() and then calls load(). load() asks the application model for the full file, and
 * onFileReady() swaps in the file's address when a path comes back. restart() does nothing before
 * componentComplete(), so QML may assign the properties in any order.
 */
#include "AttachmentImage.h"

#include "ConversationMessagesModel.h"

#include <conversations.pb.h>

#include <QBuffer>
#include <QCache>
#include <QImageReader>
#include <QMutex>
#include <QQmlEngine>

namespace palomet::ui {

namespace {

// Inline bytes are thumbnails and small pictures; a budget keeps a long scroll from holding all.
constexpr qsizetype inlineBudgetBytes = 48 * 1024 * 1024;

struct InlineStore
{
    QMutex mutex;
    // The cache owns its arrays and drops the least recently used ones once their summed cost
    // passes the budget. Even a lookup reorders entries, so reads need the mutex as much as writes
    // do.
    QCache<QString, QByteArray> bytes{inlineBudgetBytes};
};

InlineStore &inlineStore()
{
    static InlineStore store;
    return store;
}

} // namespace

InlineImageProvider::InlineImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image,
                          QQmlImageProviderBase::ForceAsynchronousImageLoading)
{}

QUrl InlineImageProvider::store(const QString &key, const QByteArray &bytes)
{
    {
        QMutexLocker lock(&inlineStore().mutex);
        // The cost is the byte count, at least 1. QCache deletes an entry that alone exceeds the
        // budget right away, and the address returned below then has no bytes behind it.
        inlineStore().bytes.insert(key, new QByteArray(bytes),
                                   std::max<qsizetype>(1, bytes.size()));
    }
    // Keys made by restart() contain line breaks, which become %0A here; both lookups undo the
    // encoding before they search.
    return QUrl(QStringLiteral("image://") + QLatin1String(providerID) + QLatin1Char('/') +
                QString::fromLatin1(QUrl::toPercentEncoding(key)));
}

QByteArray InlineImageProvider::heldBytes(const QUrl &address)
{
    if (address.scheme() != QLatin1String("image") || address.host() != QLatin1String(providerID)) {
        return {};
    }
    // Taking the path fully encoded means the escapes are decoded exactly once, and mid(1) drops
    // the leading slash. The query is not part of the path, so an address from reread() leads to
    // the same key.
    const QString key =
        QUrl::fromPercentEncoding(address.path(QUrl::FullyEncoded).mid(1).toLatin1());
    QMutexLocker lock(&inlineStore().mutex);
    const QByteArray *held = inlineStore().bytes.object(key);
    // The copy is made while the lock is still held, because another thread's insert could delete
    // the cached array right after.
    return held ? *held : QByteArray();
}

QImage InlineImageProvider::decode(const QByteArray &bytes, const QSize &requestedSize)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // This reads the size without decoding the pixels. When the format does not tell it, the
    // picture is decoded unscaled.
    const QSize full = reader.size();
    if (full.isValid() && (requestedSize.width() > 0 || requestedSize.height() > 0)) {
        // An unbounded side takes the picture's own length: 4000x3000 asked for at 400x0 gets the
        // bound 400x3000 and decodes at 400x300. A picture already within the bound is not
        // enlarged.
        const QSize bound(requestedSize.width() > 0 ? requestedSize.width() : full.width(),
                          requestedSize.height() > 0 ? requestedSize.height() : full.height());
        if (full.width() > bound.width() || full.height() > bound.height())
            reader.setScaledSize(full.scaled(bound, Qt::KeepAspectRatio));
    }
    return reader.read();
}

QImage InlineImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QByteArray bytes;
    {
        // The lock covers only the lookup and a cheap shared copy, so a slow decode does not hold
        // up store() or other requests.
        QMutexLocker lock(&inlineStore().mutex);
        if (const QByteArray *held =
                inlineStore().bytes.object(QUrl::fromPercentEncoding(id.toLatin1())))
            bytes = *held;
    }
    const QImage image = bytes.isEmpty() ? QImage() : decode(bytes, requestedSize);
    if (size)
        *size = image.size();
    return image;
}

AttachmentImage::AttachmentImage(QObject *parent) : QObject(parent) {}

void AttachmentImage::classBegin()
{
    if (QQmlEngine *engine = qmlEngine(this)) {
        // Many of these objects share one engine, so the provider is added only once for each. The
        // engine takes ownership of it.
        if (!engine->imageProvider(QLatin1String(InlineImageProvider::providerID)))
            engine->addImageProvider(QLatin1String(InlineImageProvider::providerID),
                                     new InlineImageProvider);
    }
}

void AttachmentImage::componentComplete()
{
    m_complete = true;
    restart();
}

void AttachmentImage::setAppModel(QObject *model)
{
    if (model == m_appModel)
        return;
    // Without this, answers from the previous model would still reach onFileReady().
    disconnect(m_readyConnection);
    m_appModel = model;
    if (model) {
        // The model is known only as a QObject, so the signal is found by its signature at run
        // time.
        m_readyConnection =
            connect(model, SIGNAL(attachmentFileReady(QString, QString, QString, QString)), this,
                    SLOT(onFileReady(QString, QString, QString, QString)));
    }
    Q_EMIT inputsChanged();
    restart();
}

ConversationMessagesModel *AttachmentImage::messages() const
{
    return m_messages.data();
}

void AttachmentImage::setMessages(ConversationMessagesModel *messages)
{
    if (messages == m_messages)
        return;
    m_messages = messages;
    Q_EMIT inputsChanged();
    restart();
}

void AttachmentImage::setMessageID(const QString &id)
{
    if (id == m_messageID)
        return;
    m_messageID = id;
    Q_EMIT inputsChanged();
    restart();
}

void AttachmentImage::setItemID(const QString &id)
{
    if (id == m_itemID)
        return;
    m_itemID = id;
    Q_EMIT inputsChanged();
    restart();
}

void AttachmentImage::setTaskKey(const QString &key)
{
    if (key == m_taskKey)
        return;
    m_taskKey = key;
    Q_EMIT inputsChanged();
    restart();
}

void AttachmentImage::setAutoLoad(bool value)
{
    if (value == m_autoLoad)
        return;
    m_autoLoad = value;
    // There is no restart here: the new value counts from the next restart, and a picture already
    // started stays as it is.
    Q_EMIT inputsChanged();
}

QByteArray AttachmentImage::inlineBytes() const
{
    if (!m_messages)
        return {};
    const conversations::MediaContent *media = m_messages->findMedia(m_messageID, m_itemID);
    if (!media || media->mediadata().empty())
        return {};
    // This constructor copies the bytes, so the result does not depend on the media record staying
    // alive.
    return QByteArray(media->mediadata().data(), qsizetype(media->mediadata().size()));
}

void AttachmentImage::restart()
{
    // The load task is keyed by the message, the item and the media record's task key; a
    // recycled delegate showing another attachment starts from empty.
    const QString key = m_messageID + QLatin1Char('\n') + m_itemID + QLatin1Char('\n') + m_taskKey;
    // The key leaves out the model and the messages, so changing those alone does not repeat a
    // load already started for this key. An empty message id keeps the previous state.
    if (!m_complete || key == m_startedKey || m_messageID.isEmpty())
        return;
    m_startedKey = key;
    m_source.clear();
    // Giving up the running load lets load() below ask for the new attachment; onFileReady() drops
    // a late answer that carries the old ids.
    m_isLoading = false;
    m_errorText.clear();
    Q_EMIT stateChanged();
    // With automatic loading off, the state stays empty until load() or reread() is called.
    if (!m_autoLoad)
        return;
    const QByteArray bytes = inlineBytes();
    if (!bytes.isEmpty()) {
        m_source = InlineImageProvider::store(key, bytes);
        // Announced before the full file is requested, so the inline picture can show during the
        // fetch.
        Q_EMIT stateChanged();
    }
    load();
}

void AttachmentImage::reread()
{
    if (!m_complete || m_messageID.isEmpty())
        return;
    m_source.clear();
    const QByteArray bytes = inlineBytes();
    if (!bytes.isEmpty()) {
        // The same bytes under a new address: the picture loads again from it.
        m_source = InlineImageProvider::store(m_startedKey, bytes);
        m_source.setQuery(QStringLiteral("reread=%1").arg(++m_rereads));
    }
    Q_EMIT stateChanged();
    // If a load is already running this call does nothing, and that load's answer sets the source.
    load();
}

void AttachmentImage::load()
{
    if (m_isLoading || !m_appModel || m_messageID.isEmpty())
        return;
    // Set before the model is asked: a model that answers within the call would otherwise be
    // ignored by onFileReady(), which accepts answers only while loading.
    m_isLoading = true;
    Q_EMIT stateChanged();
    // The application model takes strings; a model written in QML takes variants.
    if (!QMetaObject::invokeMethod(m_appModel, "requestAttachmentFile", Q_ARG(QString, m_messageID),
                                   Q_ARG(QString, m_itemID))) {
        // The first call returns false when the model has no method with that signature, so the
        // request is not sent twice.
        QMetaObject::invokeMethod(m_appModel, "requestAttachmentFile", Q_ARG(QVariant, m_messageID),
                                  Q_ARG(QVariant, m_itemID));
    }
}

void AttachmentImage::onFileReady(const QString &messageID, const QString &itemID,
                                  const QString &path, const QString &errorText)
{
    // Every view connected to the same model hears each answer, so only the one matching this
    // view's ids is taken.
    if (!m_isLoading || messageID != m_messageID || itemID != m_itemID)
        return;
    m_isLoading = false;
    if (!path.isEmpty()) {
        m_source = QUrl::fromLocalFile(path);
        m_errorText.clear();
    } else if (m_source.isEmpty()) {
        m_errorText = errorText;
    }
    Q_EMIT stateChanged();
}

} // namespace palomet::ui
