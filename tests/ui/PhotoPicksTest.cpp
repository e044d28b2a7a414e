/*
 * Checks what the photo grid relies on: the length badge of a video, the path a pick is exported
 * to, and which media files of a folder tree are listed, newest first. The listing tests build
 * real trees in a temporary folder and stamp the modification times by hand, so the order never
 * hangs on how fast files are written. One of them asks for the list in a single call. The other
 * scans the tree, hands each scan to the next one, and takes the newest files from the result.
 */
#include "conversations/PhotoPicks.h"
#include "conversations/RecentMediaIndex.h"

#include "UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/stat.h>

using namespace palomet::ui;

// Seconds are cut, not rounded (59.6 gives 0:59), and minutes do not roll over into hours: 7325 is
// 122 * 60 + 5, so 122:05. A negative, NaN or infinite length falls back to 0:00.
TEST(PhotoGrid, DurationBadge)
{
    const struct
    {
        double seconds;
        QString text;
    } cases[] = {
        {0, "0:00"},
        {5, "0:05"},
        {59.6, "0:59"},
        {60, "1:00"},
        {65.9, "1:05"},
        {600, "10:00"},
        {3600, "60:00"},
        {7325, "122:05"},
        {-3, "0:00"},
        {std::nan(""), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(durationText(c.seconds), c.text) << c.seconds;
    }
}

TEST(PhotoGrid, ExportKeepsTheUsersFileNameInAFolderOfItsOwn)
{
    // The folder's name holds the same id in capitals and without the braces.
    const QUuid uuid("{0f8fad5b-d9cb-469f-a165-70867728950e}");
    const QString folder = "pick-0F8FAD5B-D9CB-469F-A165-70867728950E/";
    // Only the last part of the source path is kept, so "../../escape.png" stays inside the pick's
    // folder. A name without an extension gets .jpg, and an empty one becomes photo.jpg.
    const struct
    {
        QString source;
        QString path;
    } cases[] = {
        {"IMG_0001.HEIC", folder + "IMG_0001.HEIC"},
        {"Holiday at the lake.jpg", folder + "Holiday at the lake.jpg"},
        {"archive.tar.gz", folder + "archive.tar.gz"},
        {"README", folder + "README.jpg"},
        {"", folder + "photo.jpg"},
        {"dir.d/noext", folder + "noext.jpg"},
        {"../../escape.png", folder + "escape.png"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pickExportPath(c.source, uuid), c.path) << c.source.toStdString();
    }
    // Two picks of the same file get different paths, because the id names the folder; one export
    // cannot overwrite the other.
    EXPECT_NE(pickExportPath("a.png", QUuid::createUuid()),
              pickExportPath("a.png", QUuid::createUuid()));
    EXPECT_EQ(voiceRecordingFileName(uuid), "voice-0F8FAD5B-D9CB-469F-A165-70867728950E.m4a");
}

TEST(PhotoGrid, NewestSixtyImagesAndVideosOfTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    // Creates a one-byte file, with its folders, that is `ageSeconds` older than `base`: the
    // smaller the age, the earlier it should be listed.
    const auto make = [&](const QString &relative, int ageSeconds) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.flush(); // a later flush would stamp the file with the current time
        file.setFileTime(base.addSecs(-ageSeconds), QFileDevice::FileModificationTime);
        file.close();
    };
    // photo00 is 100 seconds old and photo69 is 169, so a higher number means an older file.
    for (int i = 0; i < 70; ++i) {
        make(QStringLiteral("album/photo%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 100 + i);
    }
    // The three files after this one have age 0, newer than the clip: if one of them got through
    // the filter, it would take the first place.
    make("clip.mp4", 5);              // newest, a video
    make("notes.txt", 0);             // not media
    make(".thumbnails/cache.png", 0); // hidden folder
    make(".hidden.png", 0);           // hidden file

    const auto files = recentMediaFiles(dir.path());
    // 71 files qualify and 60 are kept: the clip, then photo00 to photo58, which puts photo58 at
    // index 59.
    ASSERT_EQ(files.size(), 60);
    EXPECT_TRUE(files[0].path.endsWith("clip.mp4"));
    EXPECT_TRUE(files[0].isVideo);
    EXPECT_TRUE(files[1].path.endsWith("album/photo00.jpg"));
    EXPECT_FALSE(files[1].isVideo);
    EXPECT_TRUE(files[59].path.endsWith("album/photo58.jpg"));
    for (const auto &file : files) {
        // A "/." in the path gives away both a hidden file and a file inside a hidden folder.
        EXPECT_FALSE(file.path.contains("/.")) << file.path.toStdString();
        EXPECT_FALSE(file.path.endsWith(".txt"));
    }
    EXPECT_EQ(recentMediaFiles(dir.path(), 3).size(), 3);
    EXPECT_TRUE(recentMediaFiles(dir.filePath("missing")).isEmpty());
}

namespace {

// Sets a path's modification time (files and folders alike) to `seconds` since 1970.
void setModified(const QString &path, qint64 seconds)
{
    // The first entry is the access time, the second the modification time; both get the same
    // whole second.
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0)
        << path.toStdString();
}

// Creating the file also moves its folder's time to the present, so a test that needs a known
// folder time must set it after this call.
void writeMedia(const QString &path, qint64 seconds)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // Stamped only once the file is closed, since a later write would replace the time.
    setModified(path, seconds);
}

// Keeps the order of the list, so that comparing names checks the sorting too.
QStringList namesOf(const QList<RecentMediaFile> &files)
{
    QStringList names;
    for (const RecentMediaFile &file : files)
        names << QFileInfo(file.path).fileName();
    return names;
}

} // namespace

// A listing again reads only the folders whose time changed: a file slipped into a folder
// without changing its time stays unseen (what proves the reuse), and every real change of
// entries (added, removed, a new or removed subfolder) shows.
TEST(PhotoGrid, AListingAgainReadsOnlyTheFoldersThatChanged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 old = 1'600'000'000;
    writeMedia(dir.filePath("album/a.jpg"), old + 1);
    writeMedia(dir.filePath("album/b.jpg"), old + 2);
    writeMedia(dir.filePath("camera/c.mp4"), old + 3);
    // Done after all the files exist, because each new entry changes the time of the folder it is
    // put in. The empty name stands for the top folder itself.
    for (const char *folder : {"album", "camera", ""})
        setModified(dir.filePath(folder), old);

    const MediaFolderScan first = scanMediaFolders(dir.path());
    EXPECT_TRUE(first.readable);
    EXPECT_EQ(namesOf(newestMediaFiles(first, 60)), (QStringList{"c.mp4", "b.jpg", "a.jpg"}));

    // Newer than the other files, so it would come first if the folder were read again.
    writeMedia(dir.filePath("album/hidden-by-time.jpg"), old + 10);
    setModified(dir.filePath("album"), old);
    const MediaFolderScan unchanged = scanMediaFolders(dir.path(), first);
    EXPECT_EQ(namesOf(newestMediaFiles(unchanged, 60)), (QStringList{"c.mp4", "b.jpg", "a.jpg"}));

    // The steps build on one another: each starts from the tree and the scan that the step before
    // left behind.
    const struct
    {
        const char *name;
        std::function<void()> change;
        QStringList expected;
    } changes[] = {
        {"a file added",
         [&] { setModified(dir.filePath("album"), old + 20); },
         {"hidden-by-time.jpg", "c.mp4", "b.jpg", "a.jpg"}},
        {"a file removed",
         [&] {
             QFile::remove(dir.filePath("album/b.jpg"));
             setModified(dir.filePath("album"), old + 21);
         },
         {"hidden-by-time.jpg", "c.mp4", "a.jpg"}},
        {"a new subfolder",
         [&] {
             // The new subfolder is filled and stamped before its parent, whose changed time is
             // what leads the scan to it.
             writeMedia(dir.filePath("album/trip/d.png"), old + 30);
             setModified(dir.filePath("album/trip"), old);
             setModified(dir.filePath("album"), old + 22);
         },
         {"d.png", "hidden-by-time.jpg", "c.mp4", "a.jpg"}},
        {"a folder removed",
         [&] {
             // Here the top folder is the one that lost an entry, so its time is the one that
             // changes.
             QDir(dir.filePath("camera")).removeRecursively();
             setModified(dir.path(), old + 23);
         },
         {"d.png", "hidden-by-time.jpg", "a.jpg"}},
    };
    MediaFolderScan last = unchanged;
    for (const auto &c : changes) {
        c.change();
        last = scanMediaFolders(dir.path(), last);
        EXPECT_EQ(namesOf(newestMediaFiles(last, 60)), c.expected) << c.name;
    }
    EXPECT_EQ(namesOf(newestMediaFiles(last, 2)), (QStringList{"d.png", "hidden-by-time.jpg"}));
    // A folder that does not exist is reported as unreadable even when an earlier scan is handed
    // in.
    EXPECT_FALSE(scanMediaFolders(dir.filePath("missing"), last).readable);
}
