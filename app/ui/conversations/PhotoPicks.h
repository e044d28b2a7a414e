#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

// The recent-photos grid's rules: which files it lists, the video duration badge and the names of
// the files it hands to the conversation view; and the voice recorder's file name.
namespace palomet::ui {

// A duration as "m:ss": whole seconds (truncated), minutes not capped ("60:00" for an hour).
// A negative or non-finite duration shows "0:00".
QString durationText(double seconds);

// Where a picked item is copied, relative to the export folder: a folder of its own, "pick-" + the
// UUID in upper case with hyphens, holding the copy under the item's own file name ("photo.jpg"
// without one, ".jpg" added to a name without extension). The copy is sent under its file name,
// which the recipient and the conversation list show: it must be the user's name for the
// picture, not one made up for the copy.
QString pickExportPath(const QString &sourceName, const QUuid &uuid);

// The voice recording's file name: "voice-" + the UUID in upper case with hyphens + ".m4a".
QString voiceRecordingFileName(const QUuid &uuid);

// One image or video of the user's pictures.
struct RecentMediaFile
{
    QString path;
    bool isVideo = false;
    QDateTime modified;

    friend bool operator==(const RecentMediaFile &, const RecentMediaFile &) = default;
};

// The newest images and videos under a folder (subfolders included, hidden ones skipped), newest
// first, at most `limit`. "Newest" goes by modification time: copying photos off a phone or
// camera usually keeps it (the moment the photo was taken), while a file's birth time is the
// moment of the copy and many file systems keep none.
// Reads the disk: call it off the event-loop thread.
QList<RecentMediaFile> recentMediaFiles(const QString &folder, int limit = 60);

} // namespace palomet::ui
