// Attachments of received messages: the local file of one (cache, download or the bytes the
// message carries) and opening it on the desktop.
#include "PMAppModel.h"

#include "AttachmentFiles.h"
#include "ErrorKinds.h"
#include "PMAppError.h"
#include "PrivateFiles.h"

#include "async/Spawn.h"
#include "services/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <string>

namespace palomet {

namespace {

// One copy of an attachment on the service: its identifier and key.
struct Candidate
{
    QString mediaID;
    QByteArray key;
    bool isUsable() const { return !mediaID.isEmpty() && !key.isEmpty(); }
};

QByteArray bytesOf(const std::string &value)
{
    return QByteArray(value.data(), qsizetype(value.size()));
}

// The stored file when the cache kept the bytes, else a fresh file in the temporary folder,
// written here. Throws the write's failure.
QCoro::Task<QString> finishFile(QByteArray bytes, std::optional<QString> stored, QString mimeType,
                                QString temporaryDirectory)
{
    // The cache wrote its file before it answered; only a clear() of the whole cache (the
    // session ended) takes it away again, and then it must not come back.
    if (stored)
        co_return *stored;
    const QString path =
        temporaryDirectory + QLatin1Char('/') + AttachmentFiles::temporaryFileName(mimeType);
    QFuture<std::exception_ptr> write = QtConcurrent::run([path, bytes]() -> std::exception_ptr {
        try {
            AttachmentFiles::writeIfMissing(path, bytes);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
    if (const std::exception_ptr failure = co_await write)
        std::rethrow_exception(failure);
    co_return path;
}

QCoro::Task<QString> inlineMediaKey(QByteArray data)
{
    QFuture<QString> digest = QtConcurrent::run(&AttachmentFiles::inlineMediaKey, data);
    co_return co_await digest;
}

} // namespace

QCoro::Task<QString> PMAppModel::attachmentFilePath(conversations::MediaContent media,
                                                    bool preferThumbnail)
{
    QPointer<PMAppModel> alive(this);
    const std::shared_ptr<PMCacheStore> cache = m_cache;
    const QString temporaryDirectory = m_environment.effectiveTemporaryDirectory();
    const QString mimeType = AttachmentFiles::effectiveMimeType(media);
    const QByteArray inlineData = bytesOf(media.mediadata());
    const Candidate full{QString::fromStdString(media.mediaid()), bytesOf(media.decryptionkey())};
    const Candidate thumbnail{QString::fromStdString(media.thumbnailmediaid()),
                              bytesOf(media.thumbnaildecryptionkey())};
    const bool downloadable = full.isUsable() || thumbnail.isUsable();

    // An attachment of a session that ended (logout, invalidation) while this waited is written
    // nowhere: checked after every wait, before anything reaches the disk.
    const std::uint64_t session = m_sessionEnds;
    const auto endIfSessionEnded = [&]() {
        if (!alive || m_sessionEnds != session)
            throw PMAppError::notConnected();
    };
    const auto finish = [&](QByteArray bytes,
                            std::optional<QString> stored) -> QCoro::Task<QString> {
        endIfSessionEnded();
        const QString path =
            co_await finishFile(std::move(bytes), stored, mimeType, temporaryDirectory);
        if (!stored && (!alive || m_sessionEnds != session)) {
            QFile::remove(path);
            throw PMAppError::notConnected();
        }
        co_return path;
    };

    // The bytes the message carries need neither the network nor a client.
    if (!inlineData.isEmpty() && (preferThumbnail || !downloadable)) {
        const QString key = co_await inlineMediaKey(inlineData);
        endIfSessionEnded();
        std::optional<QString> cached = co_await cache->cachedMediaPath(key);
        endIfSessionEnded();
        if (cached)
            co_return *cached;
        std::optional<QString> stored = co_await cache->storeMedia(inlineData, key, mimeType);
        co_return co_await finish(inlineData, std::move(stored));
    }

    std::exception_ptr lastError;
    const Candidate order[] = {preferThumbnail ? thumbnail : full,
                               preferThumbnail ? full : thumbnail};
    for (const Candidate &candidate : order) {
        if (!candidate.isUsable())
            continue;
        // A file fetched before opens without a connection.
        std::optional<QString> cached = co_await cache->cachedMediaPath(candidate.mediaID);
        endIfSessionEnded();
        if (cached)
            co_return *cached;
        const std::shared_ptr<PMClientProtocol> client = m_client;
        if (!client) {
            lastError = std::make_exception_ptr(PMAppError::notConnected());
            continue;
        }
        QByteArray bytes;
        std::exception_ptr downloadFailure;
        try {
            bytes = co_await client->downloadMedia(candidate.mediaID, candidate.key);
        } catch (...) {
            downloadFailure = std::current_exception();
        }
        endIfSessionEnded();
        if (downloadFailure) {
            lastError = downloadFailure;
            continue;
        }
        std::optional<QString> stored =
            co_await cache->storeMedia(bytes, candidate.mediaID, mimeType);
        endIfSessionEnded();
        try {
            co_return co_await finish(std::move(bytes), std::move(stored));
        } catch (const PMAppError &) {
            throw; // the session ended
        } catch (...) {
            lastError = std::current_exception();
        }
    }

    if (lastError) {
        logError(LogCategory::network,
                 QStringLiteral("Media download failed (falling back to inline): ") +
                     describeError(lastError));
    }
    if (!inlineData.isEmpty()) {
        const QString key = co_await inlineMediaKey(inlineData);
        endIfSessionEnded();
        std::optional<QString> stored = co_await cache->storeMedia(inlineData, key, mimeType);
        co_return co_await finish(inlineData, std::move(stored));
    }
    if (lastError)
        std::rethrow_exception(lastError);
    throw PMAppError::attachmentNotDownloadable();
}

namespace {

QString attachmentNotOpenedText(const QString &name, const QString &path)
{
    return QStringLiteral("\u201C%1\u201D could not be opened: no application on this computer "
                          "opens this kind of file. It is saved at %2")
        .arg(name, QDir::toNativeSeparators(path));
}

} // namespace

QCoro::Task<void> PMAppModel::openAttachment(conversations::MediaContent media)
{
    QPointer<PMAppModel> alive(this);
    const std::uint64_t session = m_sessionEnds;
    const QString mediaName = QString::fromStdString(media.medianame());
    QString path;
    std::exception_ptr failure;
    try {
        path = co_await attachmentFilePath(std::move(media), false);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing is opened, and nothing said, for a session that is gone.
    if (!alive || m_sessionEnds != session)
        co_return;
    if (failure) {
        const QString text = QStringLiteral("Failed to download media: ") + describeError(failure);
        setErrorMessage(text);
        logError(LogCategory::media, text);
        co_return;
    }
    const std::shared_ptr<Opener> opener = m_environment.opener;
    const OpenOutcome outcome = co_await opener->openFile(path);
    const QString name = QFileInfo(path).fileName();
    if (outcome == OpenOutcome::failed) {
        logError(LogCategory::media, QStringLiteral("Desktop open failed url=") + name);
        if (!alive || m_sessionEnds != session)
            co_return;
        // Only the user can help here: say where the file is, under its own name (the cache's
        // name is a hash), so that it can be found and opened another way.
        const QString ownName = mediaName.isEmpty()
                                    ? QStringLiteral("Attachment.") + QFileInfo(path).suffix()
                                    : mediaName;
        const QString folder = m_cache->rootPath() + QStringLiteral("/Attachments");
        QFuture<QString> keep = QtConcurrent::run([path, ownName, folder]() -> QString {
            try {
                return AttachmentFiles::keepUnderOwnName(path, ownName, folder);
            } catch (const PrivateFileError &) {
                return QString();
            }
        });
        const QString kept = co_await keep;
        if (!alive || m_sessionEnds != session) {
            // What the ended session left is not kept, nor the folders the copy made again.
            if (!kept.isEmpty()) {
                QFile::remove(kept);
                QDir().rmdir(folder);
                QDir().rmdir(QFileInfo(folder).path());
            }
            co_return;
        }
        setErrorMessage(
            attachmentNotOpenedText(mediaName.isEmpty() ? QStringLiteral("Attachment") : mediaName,
                                    kept.isEmpty() ? path : kept));
    } else if (outcome == OpenOutcome::revealed)
        logInfo(LogCategory::media,
                QStringLiteral("Launchable attachment shown in the file manager url=") + name);
}

const conversations::MediaContent *PMAppModel::findAttachment(const QString &messageID,
                                                              const QString &itemID) const
{
    if (messageID.isEmpty())
        return nullptr;
    const std::string id = messageID.toStdString();
    const auto message = std::find_if(messages().begin(), messages().end(), [&](const auto &m) {
        return m.messageid() == id || (m.messageid().empty() && m.tmpid() == id);
    });
    if (message == messages().end())
        return nullptr;
    // The names the conversation view gives the attachments of a message, in the order it
    // tries them; the position is the last resort of an attachment without identifiers.
    const QString kind = itemID.section(QLatin1Char(':'), 0, 0);
    const std::string value = itemID.section(QLatin1Char(':'), 1).toStdString();
    for (int i = 0; i < message->messageinfo_size(); ++i) {
        const conversations::MessageInfo &info = message->messageinfo(i);
        if (!info.has_mediacontent())
            continue;
        const conversations::MediaContent &media = info.mediacontent();
        if (itemID.isEmpty())
            return &media;
        std::pair<const char *, std::string> name;
        if (info.has_actionmessageid() && !info.actionmessageid().empty())
            name = {"part", info.actionmessageid()};
        else if (!media.mediaid().empty())
            name = {"media", media.mediaid()};
        else if (!media.thumbnailmediaid().empty())
            name = {"thumb", media.thumbnailmediaid()};
        else
            name = {"idx", std::to_string(i)};
        if (kind == QLatin1String(name.first) && value == name.second)
            return &media;
    }
    return nullptr;
}

void PMAppModel::requestOpenAttachment(const QString &messageID, const QString &itemID)
{
    if (const conversations::MediaContent *media = findAttachment(messageID, itemID))
        detach(openAttachment(*media), "open attachment");
}

void PMAppModel::requestAttachmentFile(const QString &messageID, const QString &itemID)
{
    const conversations::MediaContent *media = findAttachment(messageID, itemID);
    if (!media) {
        Q_EMIT attachmentFileReady(messageID, itemID, QString(),
                                   QStringLiteral("The attachment is no longer in this "
                                                  "conversation."));
        return;
    }
    detach(
        [](QPointer<PMAppModel> model, conversations::MediaContent media, QString messageID,
           QString itemID) -> QCoro::Task<void> {
            QString path;
            QString errorText;
            try {
                QCoro::Task<QString> file = model->attachmentFilePath(std::move(media), false);
                path = co_await std::move(file);
            } catch (...) {
                errorText = describeError(std::current_exception());
            }
            if (model)
                Q_EMIT model->attachmentFileReady(messageID, itemID, path, errorText);
        }(QPointer<PMAppModel>(this), *media, messageID, itemID),
        "attachment file");
}

} // namespace palomet
