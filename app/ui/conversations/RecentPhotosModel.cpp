/*
 * Fills a list model from the shared index of a folder and turns a picked row into a private copy
 * of its file. Refreshing shows the index's last result and asks for a new listing; the index's
 * signal then brings in the new list, and a single media player steps through its videos to fill
 * in their lengths. Picking runs on worker threads: a picture is first checked for size and
 * decoded, a video goes straight to the copy, and each outcome returns through a future watcher as
 * a signal. The model's members are used only on its own thread; the workers get values.
 */
#include "RecentPhotosModel.h"

#include "RecentMediaIndex.h"

#include "AttachmentFiles.h"
#include "PrivateFiles.h"
#include "StorageLocations.h"
#include "services/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QMediaPlayer>
#include <QStandardPaths>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace palomet::ui {

namespace {

// The user's text for a pick that is larger than what can be sent; empty when it is not. Reads
// the disk.
QString sizeRefusal(const QString &source)
{
    const QFileInfo info(source);
    if (info.size() <= AttachmentFiles::maxSendBytes)
        return {};
    return QStringLiteral("Failed to send media: ") +
           QString::fromStdString(AttachmentFiles::tooLargeDescription(info.fileName()));
}

// What a pick's work off the event-loop thread ended with: the copy, or why there is none.
struct PickCopy
{
    QString path;
    QString failure;
    // For the log: the system's reason a copy failed.
    QString reason;
};

PickCopy copyPick(const QString &source, const QString &directory)
{
    const QString name = QFileInfo(source).fileName();
    // Checked here for every pick, including videos and pickAnyway(), which skip the earlier look,
    // and before any folder is made.
    if (QString refusal = sizeRefusal(source); !refusal.isEmpty())
        return {{}, refusal, {}};
    const QString target = QDir(directory).filePath(pickExportPath(name, QUuid::createUuid()));
    try {
        // The folder is the user's alone; one that someone else made is refused.
        PrivateFiles::makeDirectory(directory);
        // The UUID in the path makes this folder new for each pick, so two picks of the same file
        // do not collide.
        PrivateFiles::makeDirectory(QFileInfo(target).path());
        PrivateFiles::copyToNew(source, target);
    } catch (const PrivateFileError &error) {
        // A failed copy removes what it wrote; its folder, made for it alone, goes too.
        QDir().rmdir(QFileInfo(target).path());
        // The system's reason alone ("No space left on device"): the log gets no more than
        // that, the user's name for the file stays out of it.
        const QString reason = error.reason().empty()
                                   ? QStringLiteral("the copy failed")
                                   : QString::fromLocal8Bit(error.reason().c_str());
        return {{},
                QStringLiteral("Failed to send media: The file \"%1\" could not be copied for "
                               "sending: %2.")
                    .arg(name, reason),
                reason};
    }
    // A set path with both texts empty means success; copyAndAnnounce() tells the outcomes apart
    // by the path alone.
    return {target, {}, {}};
}

} // namespace

RecentPhotosModel::RecentPhotosModel(QObject *parent) : QAbstractListModel(parent) {}

RecentPhotosModel::~RecentPhotosModel() = default;

int RecentPhotosModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: an item has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant RecentPhotosModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_items.size()))
        return {};
    const Item &item = m_items[std::size_t(index.row())];
    switch (role) {
    case PathRole:
        return item.file.path;
    case FileUrlRole:
        return QUrl::fromLocalFile(item.file.path);
    case IsVideoRole:
        return item.file.isVideo;
    case FileNameRole:
        return QFileInfo(item.file.path).fileName();
    case DurationTextRole:
        // The length stays at -1 until the probe has read it, so an unread or unreadable video
        // shows no badge instead of "0:00".
        return item.file.isVideo && item.durationSeconds >= 0 ? durationText(item.durationSeconds)
                                                              : QString();
    }
    return {};
}

QHash<int, QByteArray> RecentPhotosModel::roleNames() const
{
    return {{PathRole, "path"},
            {FileUrlRole, "fileUrl"},
            {IsVideoRole, "isVideo"},
            {DurationTextRole, "durationText"},
            {FileNameRole, "fileName"}};
}

QString RecentPhotosModel::folder() const
{
    return m_folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
                              : m_folder;
}

void RecentPhotosModel::setFolder(const QString &folder)
{
    if (folder == m_folder)
        return;
    // The items stay as they are until refresh() next looks up the index for the new folder.
    m_folder = folder;
    Q_EMIT folderChanged();
}

QString RecentPhotosModel::folderDisplayName() const
{
    const QString path = QDir::cleanPath(folder());
    const QString home = QDir::cleanPath(QDir::homePath());
    if (path == home)
        return QStringLiteral("~");
    // The slash keeps a sibling such as "/home/abc" from counting as inside "/home/ab";
    // "/home/ab/Pictures" becomes "~/Pictures".
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return QDir::toNativeSeparators(path);
}

QString RecentPhotosModel::exportDirectory() const
{
    return m_exportDirectory.isEmpty()
               ? StorageLocations::privateTemporaryDirectory() + QStringLiteral("/photo-picks")
               : m_exportDirectory;
}

void RecentPhotosModel::setExportDirectory(const QString &directory)
{
    if (directory == m_exportDirectory)
        return;
    m_exportDirectory = directory;
    Q_EMIT exportDirectoryChanged();
}

void RecentPhotosModel::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void RecentPhotosModel::refresh()
{
    RecentMediaIndex *index = RecentMediaIndex::forFolder(folder());
    // Another folder has another index. The old one lives on for other users, so it must be
    // disconnected, or its updates would keep calling showIndex().
    if (index != m_index) {
        if (m_index)
            m_index->disconnect(this);
        m_index = index;
        connect(index, &RecentMediaIndex::updated, this, &RecentPhotosModel::showIndex);
    }
    // Shown before the new run starts, so the grid has content while the worker reads. The signal
    // alone would not do, as an unchanged listing sends none.
    if (index->hasResult())
        showIndex();
    index->refresh();
}

void RecentPhotosModel::showIndex()
{
    if (!m_index || !m_index->hasResult())
        return;
    const Status status = m_index->readable() ? Status::Authorized : Status::Denied;
    // The same list again keeps the cells and the video lengths already read.
    bool same = status == m_status && qsizetype(m_items.size()) == m_index->newest().size();
    for (std::size_t i = 0; same && i < m_items.size(); ++i)
        same = m_items[i].file == m_index->newest()[qsizetype(i)];
    if (!same)
        setItems(m_index->newest(), m_index->readable());
}

void RecentPhotosModel::setItems(QList<RecentMediaFile> files, bool readable)
{
    // The old player goes first, and its connection with it, so that a late status cannot write a
    // length into the new list under an old row number.
    m_probe.reset();
    m_probeRow = -1;
    const int before = count();
    beginResetModel();
    m_items.clear();
    m_items.reserve(std::size_t(files.size()));
    for (RecentMediaFile &file : files)
        m_items.push_back({std::move(file), -1});
    endResetModel();
    // Announced after the reset has ended, when the rows and the count agree again.
    if (count() != before)
        Q_EMIT countChanged();
    setStatus(readable ? Status::Authorized : Status::Denied);
    // With the row back at -1, the search starts at the top of the new list.
    probeNextVideo();
}

void RecentPhotosModel::probeNextVideo()
{
    // One player at a time reads each video's length, in grid order.
    int row = m_probeRow + 1;
    // For picture, video, picture, video, the calls stop at row 1, then at row 3, and the next one
    // passes the end and releases the player.
    while (row < count() && !m_items[std::size_t(row)].file.isVideo)
        ++row;
    if (row >= count()) {
        m_probe.reset();
        return;
    }
    m_probeRow = row;
    // One player serves the whole list; only its source changes from video to video.
    if (!m_probe) {
        m_probe = std::make_unique<QMediaPlayer>();
        connect(m_probe.get(), &QMediaPlayer::mediaStatusChanged, this,
                [this](QMediaPlayer::MediaStatus mediaStatus) {
                    // The other statuses are stages on the way and are ignored. A file that cannot
                    // be loaded moves on to the next video as well, or the rest would never get
                    // their lengths.
                    if (mediaStatus != QMediaPlayer::LoadedMedia &&
                        mediaStatus != QMediaPlayer::InvalidMedia)
                        return;
                    if (mediaStatus == QMediaPlayer::LoadedMedia && m_probeRow >= 0 &&
                        m_probeRow < count() && m_probe->duration() > 0) {
                        // The player reports milliseconds: 75900 is stored as 75.9 and shown as
                        // "1:15".
                        m_items[std::size_t(m_probeRow)].durationSeconds =
                            double(m_probe->duration()) / 1000.0;
                        const QModelIndex changed = index(m_probeRow);
                        Q_EMIT dataChanged(changed, changed, {DurationTextRole});
                    }
                    // Leave the player's own signal before it gets its next source.
                    QMetaObject::invokeMethod(this, &RecentPhotosModel::probeNextVideo,
                                              Qt::QueuedConnection);
                });
    }
    m_probe->setSource(QUrl::fromLocalFile(m_items[std::size_t(row)].file.path));
}

bool RecentPhotosModel::isReadablePicture(const QString &path)
{
    QImageReader reader(path);
    // Decoded at about the size of its tile, as the grid shows it: a JPEG reads at a fraction of
    // its full size.
    const QSize stored = reader.size();
    // A stored size of 4000 x 3000 is decoded at 266 x 200, covering the tile. The bound stops
    // enlargement: 100 x 50 would grow to 400 x 200 and stays 100 x 50. When the size cannot be
    // read up front, the picture is decoded unscaled.
    if (stored.isValid())
        reader.setScaledSize(
            stored.scaled(QSize(200, 200), Qt::KeepAspectRatioByExpanding).boundedTo(stored));
    return !reader.read().isNull();
}

void RecentPhotosModel::pick(int row)
{
    if (row < 0 || row >= count())
        return;
    // A copy, not a reference: the list may be replaced while the worker runs, and the row could
    // then stand for another file.
    const RecentMediaFile file = m_items[std::size_t(row)].file;
    if (file.isVideo) {
        copyAndAnnounce(file.path);
        return;
    }
    // A picture too large to send is not decoded either.
    struct Looked
    {
        QString refusal;
        bool readable = false;
    };
    auto *watcher = new QFutureWatcher<Looked>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path = file.path] {
        watcher->deleteLater();
        const Looked looked = watcher->result();
        // The refusal is tested first, because a refused picture was not decoded and also has
        // readable at false; it would otherwise be announced as unreadable.
        if (!looked.refusal.isEmpty())
            Q_EMIT pickFailed(looked.refusal);
        else if (looked.readable)
            copyAndAnnounce(path);
        else
            Q_EMIT unreadablePicked(path, QFileInfo(path).fileName());
    });
    // Set after the connection is made, so the end of even a very quick run is not missed.
    watcher->setFuture(QtConcurrent::run([path = file.path]() {
        Looked looked{sizeRefusal(path)};
        if (looked.refusal.isEmpty())
            looked.readable = isReadablePicture(path);
        return looked;
    }));
}

void RecentPhotosModel::pickAnyway(const QString &path)
{
    // Looked up by path because the rows may have changed since unreadablePicked was sent. If the
    // file has left the list, nothing happens and no signal follows.
    const auto item = std::find_if(m_items.begin(), m_items.end(),
                                   [&](const Item &entry) { return entry.file.path == path; });
    // Only a file the grid lists is copied.
    if (item != m_items.end())
        copyAndAnnounce(path);
}

void RecentPhotosModel::copyAndAnnounce(const QString &source)
{
    // Read now, on the model's thread, so a later change of the export folder does not affect a
    // copy already under way.
    const QString directory = exportDirectory();
    auto *watcher = new QFutureWatcher<PickCopy>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        // Deleted later, not here, because this runs inside the watcher's own signal.
        watcher->deleteLater();
        const PickCopy copy = watcher->result();
        // Only a failed copy carries a reason; a pick refused for its size reaches the user but
        // not the log.
        if (!copy.reason.isEmpty())
            logError(LogCategory::media, QStringLiteral("Photo pick not copied: ") + copy.reason);
        if (copy.path.isEmpty())
            Q_EMIT pickFailed(copy.failure);
        else
            Q_EMIT picked(QUrl::fromLocalFile(copy.path));
    });
    watcher->setFuture(
        QtConcurrent::run([source, directory]() { return copyPick(source, directory); }));
}

} // namespace palomet::ui
