#include "conversations/PhotoPicks.h"

#include "UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace palomet::ui;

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

TEST(PhotoGrid, ExportAndRecordingFileNames)
{
    const QUuid uuid("{0f8fad5b-d9cb-469f-a165-70867728950e}");
    const QString upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    EXPECT_EQ(pickExportFileName("IMG_0001.HEIC", uuid), "pick-" + upper + ".heic");
    EXPECT_EQ(pickExportFileName("clip.MP4", uuid), "pick-" + upper + ".mp4");
    EXPECT_EQ(pickExportFileName("archive.tar.gz", uuid), "pick-" + upper + ".gz");
    EXPECT_EQ(pickExportFileName("README", uuid), "pick-" + upper + ".jpg");
    EXPECT_EQ(pickExportFileName("", uuid), "pick-" + upper + ".jpg");
    EXPECT_EQ(pickExportFileName("dir.d/noext", uuid), "pick-" + upper + ".jpg");
    EXPECT_NE(pickExportFileName("a.png", QUuid::createUuid()),
              pickExportFileName("a.png", QUuid::createUuid()));
    EXPECT_EQ(voiceRecordingFileName(uuid), "voice-" + upper + ".m4a");
}

TEST(PhotoGrid, NewestSixtyImagesAndVideosOfTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'600'000'000);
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
    for (int i = 0; i < 70; ++i) {
        make(QStringLiteral("album/photo%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 100 + i);
    }
    make("clip.mp4", 5);              // newest, a video
    make("notes.txt", 0);             // not media
    make(".thumbnails/cache.png", 0); // hidden folder
    make(".hidden.png", 0);           // hidden file

    const auto files = recentMediaFiles(dir.path());
    ASSERT_EQ(files.size(), 60);
    EXPECT_TRUE(files[0].path.endsWith("clip.mp4"));
    EXPECT_TRUE(files[0].isVideo);
    EXPECT_TRUE(files[1].path.endsWith("album/photo00.jpg"));
    EXPECT_FALSE(files[1].isVideo);
    EXPECT_TRUE(files[59].path.endsWith("album/photo58.jpg"));
    for (const auto &file : files) {
        EXPECT_FALSE(file.path.contains("/.")) << file.path.toStdString();
        EXPECT_FALSE(file.path.endsWith(".txt"));
    }
    EXPECT_EQ(recentMediaFiles(dir.path(), 3).size(), 3);
    EXPECT_TRUE(recentMediaFiles(dir.filePath("missing")).isEmpty());
}
