// Picks of the + panel that cannot go out: too large to send (refused before anything is copied
// into the private folder, which is often in memory), or a copy that fails on the way (no room
// left). Each is told to the user, and leaves nothing behind.
#include "conversations/RecentPhotosModel.h"

#include "AttachmentFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace palomet::ui {
namespace {

bool waitForPickAnswer(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 10000)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// A file of `size` bytes that takes no room (a hole), for sizes past the limit.
void writeSparse(const QString &path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(size));
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

int rowNamed(const RecentPhotosModel &photos, const QString &name)
{
    for (int row = 0; row < photos.count(); ++row) {
        if (photos.index(row).data(RecentPhotosModel::FileNameRole).toString() == name)
            return row;
    }
    return -1;
}

QStringList everythingIn(const QString &folder)
{
    QStringList found;
    QDir dir(folder);
    for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        found << entry;
        for (const QString &inner :
             QDir(dir.filePath(entry)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            found << entry + QLatin1Char('/') + inner;
    }
    return found;
}

class PhotoPickRefusalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pictures.isValid());
        ASSERT_TRUE(temp.isValid());
        photos.setFolder(pictures.path());
        photos.setExportDirectory(temp.filePath(QStringLiteral("photo-picks")));
    }
    void list(int count)
    {
        photos.refresh();
        ASSERT_TRUE(waitForPickAnswer([&] { return photos.count() == count; }));
    }

    QTemporaryDir pictures;
    QTemporaryDir temp;
    RecentPhotosModel photos;
};

// One byte past the limit is refused, a video and a picture alike, and whether picked or sent
// anyway: nothing is copied (nor a picture decoded), and the text says why.
TEST_F(PhotoPickRefusalTest, AFileTooLargeToSendIsRefusedBeforeAnythingIsCopied)
{
    const qint64 tooLarge = AttachmentFiles::maxSendBytes + 1;
    writeSparse(pictures.filePath(QStringLiteral("holiday clip.mp4")), tooLarge);
    writeSparse(pictures.filePath(QStringLiteral("panorama.jpg")), tooLarge);
    list(2);
    QSignalSpy picked(&photos, &RecentPhotosModel::picked);
    QSignalSpy unreadable(&photos, &RecentPhotosModel::unreadablePicked);
    QSignalSpy failed(&photos, &RecentPhotosModel::pickFailed);

    photos.pick(rowNamed(photos, QStringLiteral("holiday clip.mp4")));
    photos.pick(rowNamed(photos, QStringLiteral("panorama.jpg")));
    photos.pickAnyway(pictures.filePath(QStringLiteral("panorama.jpg")));
    ASSERT_TRUE(waitForPickAnswer([&] { return failed.size() == 3; }))
        << picked.size() << " copied";
    QStringList texts;
    for (const QList<QVariant> &call : failed)
        texts << call.at(0).toString();
    texts.sort();
    EXPECT_EQ(texts,
              (QStringList{
                  QStringLiteral("Failed to send media: The file \"holiday clip.mp4\" is larger "
                                 "than 100 MB."),
                  QStringLiteral("Failed to send media: The file \"panorama.jpg\" is larger than "
                                 "100 MB."),
                  QStringLiteral("Failed to send media: The file \"panorama.jpg\" is larger than "
                                 "100 MB."),
              }));
    EXPECT_TRUE(picked.isEmpty());
    EXPECT_TRUE(unreadable.isEmpty());
    EXPECT_TRUE(everythingIn(photos.exportDirectory()).isEmpty())
        << everythingIn(photos.exportDirectory()).join(u' ').toStdString();
}

// A copy that fails says so, with the system's reason, and leaves no half-written file nor its
// folder. The export folder cannot be made (a file stands where it goes); the disk takes only
// part of the file (a file size limit stands in for a full disk: the write fails midway).
TEST_F(PhotoPickRefusalTest, ACopyThatFailsSaysWhyAndLeavesNothing)
{
    writeBytes(pictures.filePath(QStringLiteral("clip.mp4")), QByteArray(1 << 20, 'v'));
    list(1);
    QSignalSpy picked(&photos, &RecentPhotosModel::picked);
    QSignalSpy failed(&photos, &RecentPhotosModel::pickFailed);

    {
        SCOPED_TRACE("no export folder");
        const QString blocked = temp.filePath(QStringLiteral("blocked"));
        writeBytes(blocked, "a file, not a folder");
        photos.setExportDirectory(blocked + QStringLiteral("/photo-picks"));
        photos.pick(0);
        ASSERT_TRUE(waitForPickAnswer([&] { return failed.size() == 1; }));
        EXPECT_EQ(failed.last().at(0).toString(),
                  QStringLiteral("Failed to send media: The file \"clip.mp4\" could not be copied "
                                 "for sending: Not a directory."));
    }
    {
        SCOPED_TRACE("the disk takes no more");
        photos.setExportDirectory(temp.filePath(QStringLiteral("photo-picks")));
        struct rlimit saved
        {
        };
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        limited.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        photos.pick(0);
        const bool answered = waitForPickAnswer([&] { return failed.size() == 2; });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(answered);
        EXPECT_EQ(failed.last().at(0).toString(),
                  QStringLiteral("Failed to send media: The file \"clip.mp4\" could not be copied "
                                 "for sending: File too large."));
        EXPECT_TRUE(everythingIn(photos.exportDirectory()).isEmpty())
            << everythingIn(photos.exportDirectory()).join(u' ').toStdString();
    }
    EXPECT_TRUE(picked.isEmpty());

    // With room again, the same pick goes.
    photos.pick(0);
    ASSERT_TRUE(waitForPickAnswer([&] { return picked.size() == 1; }));
    EXPECT_EQ(QFileInfo(picked.last().at(0).toUrl().toLocalFile()).size(), 1 << 20);
    EXPECT_EQ(failed.size(), 2);
}

// The alert is made of the file's name and the system's reason as they are, whatever the name
// holds: a name with ": " in it (as in a folder of the export path) is shown whole.
TEST_F(PhotoPickRefusalTest, ANameWithAColonIsShownWholeWithTheSystemsReason)
{
    const QString name = QStringLiteral("notes: draft: 2.mp4");
    writeBytes(pictures.filePath(name), QByteArray(4096, 'v'));
    writeSparse(pictures.filePath(QStringLiteral("trip: day 1.mp4")),
                AttachmentFiles::maxSendBytes + 1);
    list(2);
    QSignalSpy failed(&photos, &RecentPhotosModel::pickFailed);
    const QString blocked = temp.filePath(QStringLiteral("blocked: here"));
    writeBytes(blocked, "a file, not a folder");
    photos.setExportDirectory(blocked + QStringLiteral("/photo-picks: x"));

    photos.pick(rowNamed(photos, name));
    ASSERT_TRUE(waitForPickAnswer([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed.last().at(0).toString(),
              QStringLiteral("Failed to send media: The file \"notes: draft: 2.mp4\" could not be "
                             "copied for sending: Not a directory."));
    photos.pick(rowNamed(photos, QStringLiteral("trip: day 1.mp4")));
    ASSERT_TRUE(waitForPickAnswer([&] { return failed.size() == 2; }));
    EXPECT_EQ(failed.last().at(0).toString(),
              QStringLiteral("Failed to send media: The file \"trip: day 1.mp4\" is larger than "
                             "100 MB."));
}

} // namespace
} // namespace palomet::ui
