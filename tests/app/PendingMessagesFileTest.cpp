// The send queue's file: its exact shape and modes, writes that end as the last queue saved, and
// a damaged file that is set aside and reported once instead of being emptied.
#include "AppTestSupport.h"
#include "LogCapture.h"

#include "PendingMessagesFile.h"
#include "PrivateFiles.h"

#include "../platform/PlatformTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace palomet {
namespace {

const QDateTime fixedNow = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);

class PendingMessagesFileTest : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("Quorlin/pending_messages.json")); }
    std::unique_ptr<PendingMessagesFile> file()
    {
        return std::make_unique<PendingMessagesFile>(path(), [] { return fixedNow; });
    }
    void put(const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path()).path());
        QFile out(path());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    QStringList asideFiles() const
    {
        return QDir(QFileInfo(path()).path())
            .entryList({QStringLiteral("pending_messages.json.unreadable-*")}, QDir::Files,
                       QDir::Name);
    }

    QTemporaryDir dir;
    test::LogCapture log;
};

TEST_F(PendingMessagesFileTest, TheQueueIsWrittenCompactPrivateAndInOrder)
{
    auto f = file();
    f->save({{QStringLiteral("conv-1"), QStringLiteral("hi \"there\"\n"),
              QStringLiteral("tmp_000000000042"), 1700000000000001}});
    test::await(f->waitForWrites());
    EXPECT_EQ(test::contentsOf(path()),
              QByteArray(R"([{"conversationID":"conv-1","text":"hi \"there\"\n","timestamp":)"
                         R"(1700000000000001,"tmpID":"tmp_000000000042"}])"));
    EXPECT_EQ(test::modeOf(path()), 0600);
    EXPECT_EQ(test::modeOf(QFileInfo(path()).path()), 0700);

    // Many saves in a burst: the file ends as the last one, whatever the worker's timing.
    std::vector<QueuedMessage> queue;
    for (int i = 0; i < 50; ++i) {
        queue.push_back(
            {QStringLiteral("c"), QString::number(i), QStringLiteral("tmp_%1").arg(i), i});
        f->save(queue);
    }
    f->save({});
    test::await(f->waitForWrites());
    EXPECT_EQ(test::contentsOf(path()), QByteArray("[]"));
    EXPECT_EQ(file()->load(), std::vector<QueuedMessage>{});
    EXPECT_TRUE(log.records().isEmpty()) << log.dump().toStdString();
}

TEST_F(PendingMessagesFileTest, ADamagedFileIsSetAsideAndReportedOnceNeverEmptied)
{
    // An entry without "timestamp": the whole file is refused.
    const QByteArray damaged =
        R"([{"conversationID":"c","text":"first","tmpID":"tmp_1","timestamp":1},)"
        R"({"conversationID":"c","text":"second","tmpID":"tmp_2"}])";
    put(damaged);
    auto f = file();
    EXPECT_TRUE(f->load().empty());
    ASSERT_EQ(asideFiles(),
              QStringList{QStringLiteral("pending_messages.json.unreadable-20240305-140709")});
    EXPECT_EQ(test::contentsOf(f->setAsidePath()), damaged);
    EXPECT_FALSE(QFileInfo::exists(path()));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Failed to load pending messages: ")), 1);
    EXPECT_TRUE(log.records().first().message.endsWith(
        QStringLiteral("(set aside as pending_messages.json.unreadable-20240305-140709)")));

    // New texts get a new file; the damaged one stays for the user, and the next start reads
    // the new file without a word.
    f->save({{QStringLiteral("c"), QStringLiteral("new"), QStringLiteral("tmp_3"), 3}});
    test::await(f->waitForWrites());
    EXPECT_EQ(test::contentsOf(f->setAsidePath()), damaged);
    log.clear();
    EXPECT_EQ(file()->load().size(), 1u);
    EXPECT_TRUE(log.records().isEmpty());

    // Damaged again in the same second: a name of its own.
    put("not json");
    file()->load();
    EXPECT_EQ(asideFiles().size(), 2);
    EXPECT_TRUE(asideFiles().contains(
        QStringLiteral("pending_messages.json.unreadable-20240305-140709-2")));
}

TEST_F(PendingMessagesFileTest, ADamagedFileThatCannotBeSetAsideIsNeverOverwritten)
{
    put("{\"truncated\":");
    // Every name it could be set aside under is taken.
    const QString stem = path() + QStringLiteral(".unreadable-20240305-140709");
    QFile(stem).open(QIODevice::WriteOnly);
    for (int n = 2; n < 100; ++n)
        QFile(stem + QLatin1Char('-') + QString::number(n)).open(QIODevice::WriteOnly);

    auto f = file();
    EXPECT_TRUE(f->load().empty());
    EXPECT_TRUE(f->isSavingBlocked());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Failed to load pending messages: ")), 1);
    f->save({{QStringLiteral("c"), QStringLiteral("t"), QStringLiteral("tmp_1"), 1}});
    // Nothing of this run is on disk, so nothing of it can be read back and sent again.
    EXPECT_TRUE(test::await(f->waitForWrites()));
    EXPECT_EQ(test::contentsOf(path()), QByteArray("{\"truncated\":"));

    // Nor after a removal that failed (a folder in the file's place).
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkpath(path() + QStringLiteral("/inside")));
    EXPECT_THROW(test::await(f->remove()), PrivateFileError);
    EXPECT_TRUE(f->isSavingBlocked());
    f->save({{QStringLiteral("c"), QStringLiteral("t"), QStringLiteral("tmp_2"), 2}});
    EXPECT_TRUE(test::await(f->waitForWrites()));
}

TEST_F(PendingMessagesFileTest, AFailedWriteIsLoggedAndChangesNothingElse)
{
    // A file where the folder should be.
    QFile blocker(dir.filePath(QStringLiteral("Quorlin")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto f = file();
    f->save({{QStringLiteral("c"), QStringLiteral("t"), QStringLiteral("tmp_1"), 1}});
    EXPECT_FALSE(test::await(f->waitForWrites()));
    ASSERT_TRUE(test::runUntil([&] {
        return log.countStartingWith(QStringLiteral("Failed to save pending messages: "));
    }));
    EXPECT_EQ(log.records().first().category, LogCategory::app);
}

// The wait says whether the file holds the last queue saved: a write that failed before a good
// one does not count, one that failed after it does.
TEST_F(PendingMessagesFileTest, TheWaitForWritesSaysWhetherTheLastOneWentThrough)
{
    const std::vector<QueuedMessage> queue = {
        {QStringLiteral("c"), QStringLiteral("t"), QStringLiteral("tmp_1"), 1}};
    auto f = file();
    EXPECT_TRUE(test::await(f->waitForWrites())) << "nothing asked for";
    f->save(queue);
    EXPECT_TRUE(test::await(f->waitForWrites()));

    // A folder where the file should be: the write's rename fails, for root too.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkpath(path()));
    f->save(queue);
    f->save({});
    EXPECT_FALSE(test::await(f->waitForWrites()));
    EXPECT_FALSE(test::await(f->waitForWrites())) << "no write since";

    ASSERT_TRUE(QDir().rmdir(path()));
    f->save({});
    f->save(queue);
    EXPECT_TRUE(test::await(f->waitForWrites()));
    EXPECT_EQ(QueuedMessages::decode(test::contentsOf(path())), queue);
}

} // namespace
} // namespace palomet
