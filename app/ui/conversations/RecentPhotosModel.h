#pragma once

#include "PhotoPicks.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QMediaPlayer;

namespace palomet::ui {

class RecentMediaIndex;

// The recent-photos grid's items: the newest 60 images and videos of the user's Pictures folder,
// newest first, with the duration of each video. The folder is listed off the event-loop thread
// and remembered for the run (RecentMediaIndex): a grid opened again shows at once what was
// found and follows a change when the background check finds one. Picking an item copies its
// file unchanged (a video stays a video), under its own name in a fresh folder, to
// "photo-picks" in the user's private temporary folder (0700, the copy 0600) and hands that
// copy's address to the conversation view; the model deletes the copy and its folder once the
// send has ended. A file larger than what can be sent is refused before anything is copied
// (that folder is often in memory), and a copy that fails (no room left) is not left half
// written: pickFailed says why, in either case.
//
// The desktop has no photo-library permission: a Pictures folder that can be read counts as
// access granted, a missing or unreadable one as access refused.
class RecentPhotosModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    // The folder as the user knows it: "~/Pictures" for a folder in the home folder.
    Q_PROPERTY(QString folderDisplayName READ folderDisplayName NOTIFY folderChanged)
    Q_PROPERTY(QString exportDirectory READ exportDirectory WRITE setExportDirectory NOTIFY
                   exportDirectoryChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // The values of the photo library's authorisation statuses that the grid tells apart.
    enum class Status { Requesting = 0, Denied = 2, Authorized = 3 };
    Q_ENUM(Status)

    enum Role {
        PathRole = Qt::UserRole + 1,
        FileUrlRole,
        IsVideoRole,
        DurationTextRole, // "m:ss" once a video's length is known, else ""
        FileNameRole,
    };

    static constexpr int itemLimit = 60;

    explicit RecentPhotosModel(QObject *parent = nullptr);
    ~RecentPhotosModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString folder() const;
    void setFolder(const QString &folder);
    QString folderDisplayName() const;
    QString exportDirectory() const;
    void setExportDirectory(const QString &directory);
    Status status() const { return m_status; }
    int count() const { return int(m_items.size()); }

    // Shows the folder's last listing at once, when there is one, and checks it for changes
    // (the grid does this each time it is shown).
    Q_INVOKABLE void refresh();
    // Copies the item's file off the event-loop thread and then announces the copy with
    // picked, or says with pickFailed why there is none. Every call makes a new file. A picture
    // that does not decode (damaged, or of a kind Qt cannot read) is not copied:
    // unreadablePicked says so, and only pickAnyway() sends it, as a file.
    Q_INVOKABLE void pick(int row);
    // Copies and announces the file at `path` (one of the items) without looking into it.
    Q_INVOKABLE void pickAnyway(const QString &path);

    // Whether the file holds a picture Qt can decode; reads it: off the event-loop thread.
    static bool isReadablePicture(const QString &path);

Q_SIGNALS:
    void folderChanged();
    void exportDirectoryChanged();
    void statusChanged();
    void countChanged();
    void picked(const QUrl &fileUrl);
    void unreadablePicked(const QString &path, const QString &fileName);
    // The text for the user when a pick was refused (too large to send) or could not be copied.
    void pickFailed(const QString &text);

private:
    struct Item
    {
        RecentMediaFile file;
        double durationSeconds = -1;
    };
    void setStatus(Status status);
    void setItems(QList<RecentMediaFile> files, bool readable);
    void showIndex();
    void probeNextVideo();
    void copyAndAnnounce(const QString &source);

    QString m_folder;
    QString m_exportDirectory;
    Status m_status = Status::Requesting;
    std::vector<Item> m_items;
    QPointer<RecentMediaIndex> m_index;
    std::unique_ptr<QMediaPlayer> m_probe;
    int m_probeRow = -1;
};

} // namespace palomet::ui
