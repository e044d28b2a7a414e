#pragma once

#include "PhotoPicks.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace palomet::ui {

// What one listing of a folder tree found: for each folder (hidden ones skipped, links to
// folders not followed) its modification time when it was read, its images and videos, and its
// subfolders. A later listing reads again only the folders whose time changed, so the second
// look at a big Pictures folder costs one stat per folder instead of a read of every file.
struct MediaFolderScan
{
    struct Folder
    {
        // Nanoseconds since 1970 of the folder's last change of entries, taken before it was
        // read: a change while it was read shows up as a newer time next time.
        std::int64_t modifiedNs = -1;
        // Read so soon after that change that a second one in the same tick of a coarse clock
        // would not show: read again next time whatever the time says.
        bool readAgain = false;
        QList<RecentMediaFile> files;
        QStringList subfolders;
    };
    QString root;
    bool readable = false;
    QHash<QString, Folder> folders;
};

// Lists the images and videos under `root`, reusing the folders of `previous` (a listing of the
// same root) whose modification time has not changed. Reads the disk: call it off the event-loop
// thread.
MediaFolderScan scanMediaFolders(const QString &root, const MediaFolderScan &previous = {});

// The newest `limit` files of a listing, newest first (by modification time, then path).
QList<RecentMediaFile> newestMediaFiles(const MediaFolderScan &scan, int limit);

// The recent-photos grid's memory of one Pictures folder for the whole run: the first opening
// lists the folder off the event-loop thread; every later opening shows what was found at once
// and checks the folders' modification times in the background, announcing a change with
// updated().
class RecentMediaIndex : public QObject
{
    Q_OBJECT
public:
    // The one index of `folder` (made on first use, kept until the application ends).
    static RecentMediaIndex *forFolder(const QString &folder);

    QString folder() const { return m_folder; }
    // A listing has finished at least once.
    bool hasResult() const { return m_hasResult; }
    // Whether the folder could be read, and its newest images and videos, newest first.
    bool readable() const { return m_scan.readable; }
    const QList<RecentMediaFile> &newest() const { return m_newest; }

    // Lists the folder again off the event-loop thread (only what changed since the last
    // listing). A call while one runs makes that one run again when it ends.
    void refresh();
    bool isRefreshing() const { return m_running; }

    static constexpr int newestLimit = 60;

Q_SIGNALS:
    // A listing ended with a different result (the first one always).
    void updated();

private:
    explicit RecentMediaIndex(const QString &folder, QObject *parent);
    void finished(MediaFolderScan scan, QList<RecentMediaFile> newest);

    QString m_folder;
    MediaFolderScan m_scan;
    QList<RecentMediaFile> m_newest;
    bool m_hasResult = false;
    bool m_running = false;
    bool m_again = false;
};

} // namespace palomet::ui
