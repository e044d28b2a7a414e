/*
 * Walks a folder tree into a listing, picks the newest files from it, and keeps both in one index
 * object per folder. A refresh hands the last listing to a worker thread, which reuses the folders
 * whose modification time still matches; the result comes back through a future watcher to the
 * index's own thread, where it replaces the old one and is announced if it differs. The members
 * are touched only on that thread, so they need no lock, and at most one worker runs per index.
 */
#include "RecentMediaIndex.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMimeDatabase>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace palomet::ui {

namespace {

// Coarse file-system clocks (FAT: 2 s) let two changes share one time stamp.
constexpr std::int64_t coarseClockNs = std::int64_t(2'000'000'000);

std::int64_t modifiedNs(const QString &path)
{
    struct stat info
    {
    };
    // A failed stat and a path that is not a folder both give -1, which the scan never accepts as
    // a match, so such a path is read anew each time.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return -1;
    return std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::int64_t nowNs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1'000'000;
}

MediaFolderScan::Folder readFolder(const QString &path, std::int64_t modified,
                                   const QMimeDatabase &mimeDatabase)
{
    MediaFolderScan::Folder folder;
    folder.modifiedNs = modified;
    // A folder changed 1 s ago gives 1,000,000,000, below the 2 s limit, and is marked. A time
    // stamp ahead of the clock gives a negative difference and is marked too.
    folder.readAgain = modified < 0 || nowNs() - modified < coarseClockNs;
    // Hidden entries (thumbnail caches and the like) are left out by not asking for them.
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : entries) {
        if (info.isDir()) {
            // A link to a folder may lead back up the tree.
            if (!info.isSymLink())
                folder.subfolders.append(info.filePath());
            continue;
        }
        if (!info.isFile())
            continue;
        // The type comes from the file name alone, so no file is opened during the listing.
        const QString type =
            mimeDatabase.mimeTypeForFile(info, QMimeDatabase::MatchExtension).name();
        const bool isImage = type.startsWith(QLatin1String("image/"));
        const bool isVideo = type.startsWith(QLatin1String("video/"));
        if (isImage || isVideo)
            folder.files.append({info.filePath(), isVideo, info.lastModified()});
    }
    return folder;
}

bool newerFirst(const RecentMediaFile &a, const RecentMediaFile &b)
{
    if (a.modified != b.modified)
        return a.modified > b.modified;
    // Without this tie-break, files with equal times could come out in the hash's changing order,
    // and the same listing would look like a new result.
    return a.path < b.path;
}

} // namespace

MediaFolderScan scanMediaFolders(const QString &root, const MediaFolderScan &previous)
{
    MediaFolderScan scan;
    scan.root = root;
    const QFileInfo info(root);
    // Search permission is needed as well as read permission, since without it the entries'
    // details cannot be looked up.
    scan.readable = info.isDir() && info.isReadable() && info.isExecutable();
    if (!scan.readable)
        return scan;
    const bool reuse = previous.root == root;
    const QMimeDatabase mimeDatabase;
    QStringList pending{QDir(root).path()};
    while (!pending.isEmpty()) {
        const QString path = pending.takeLast();
        if (scan.folders.contains(path))
            continue;
        // Taken before the read below, so a change made during the read leaves a stored time older
        // than the folder's.
        const std::int64_t modified = modifiedNs(path);
        const auto known = reuse ? previous.folders.constFind(path) : previous.folders.cend();
        MediaFolderScan::Folder folder = known != previous.folders.cend() && !known->readAgain &&
                                                 known->modifiedNs == modified && modified >= 0
                                             ? *known
                                             : readFolder(path, modified, mimeDatabase);
        // The subfolders of a reused folder are still visited: a change deeper down does not alter
        // the time stamp of the folders above it. A deleted folder drops out because the new
        // listing starts empty.
        pending.append(folder.subfolders);
        scan.folders.insert(path, std::move(folder));
    }
    return scan;
}

QList<RecentMediaFile> newestMediaFiles(const MediaFolderScan &scan, int limit)
{
    QList<RecentMediaFile> all;
    if (limit <= 0)
        return all;
    for (const MediaFolderScan::Folder &folder : scan.folders)
        all.append(folder.files);
    const qsizetype count = std::min<qsizetype>(limit, all.size());
    // Orders only the part that is kept: of 5000 files with a limit of 60, the first 60 are sorted
    // and the rest, in no set order, are cut off.
    std::partial_sort(all.begin(), all.begin() + count, all.end(), newerFirst);
    all.resize(count);
    return all;
}

RecentMediaIndex::RecentMediaIndex(const QString &folder, QObject *parent)
    : QObject(parent), m_folder(folder)
{}

RecentMediaIndex *RecentMediaIndex::forFolder(const QString &folder)
{
    // Owned by the application object: gone with it, never touched after it.
    static std::map<QString, QPointer<RecentMediaIndex>> indexes;
    QPointer<RecentMediaIndex> &slot = indexes[folder];
    if (!slot)
        slot = new RecentMediaIndex(folder, QCoreApplication::instance());
    return slot;
}

void RecentMediaIndex::refresh()
{
    // However many calls arrive during a run, they add up to one further run.
    if (m_running) {
        m_again = true;
        return;
    }
    m_running = true;
    m_again = false;
    using Result = std::pair<MediaFolderScan, QList<RecentMediaFile>>;
    auto *watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        Result result = watcher->result();
        finished(std::move(result.first), std::move(result.second));
    });
    // The worker reads the last listing; the copy shares its data until one side changes.
    watcher->setFuture(QtConcurrent::run([root = m_folder, previous = m_scan]() -> Result {
        // Works on its own copies of the folder name and listing and never touches the index
        // object, which may change or go away meanwhile.
        MediaFolderScan scan = scanMediaFolders(root, previous);
        QList<RecentMediaFile> newest = newestMediaFiles(scan, newestLimit);
        return {std::move(scan), std::move(newest)};
    }));
}

void RecentMediaIndex::finished(MediaFolderScan scan, QList<RecentMediaFile> newest)
{
    // Cleared before the signal, so that a receiver of updated() may call refresh() and start a
    // run at once. That call also clears m_again, and the check at the end does not add another.
    m_running = false;
    // Compared before the moves below overwrite the old result.
    const bool changed = !m_hasResult || scan.readable != m_scan.readable || newest != m_newest;
    m_scan = std::move(scan);
    m_newest = std::move(newest);
    m_hasResult = true;
    if (changed)
        Q_EMIT updated();
    if (m_again)
        refresh();
}

} // namespace palomet::ui
