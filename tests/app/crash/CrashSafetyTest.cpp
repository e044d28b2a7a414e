// The stores under SIGKILL: a writer process (the application's own credentials store, send
// queue file writes and cache) is killed by its pid at random moments while it saves, and started
// again each time. Every file must read back whole, hold at least what was reported saved before
// the kill, and no temporary file may outlive the next start.
#include "../../support/WaitLimits.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sys/stat.h>

namespace {

// Waits for one whole line of the writer's output; empty when none came (a hang).
QByteArray readLine(QProcess &process, int ms = palomet::test::eventWaitLimitMs)
{
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(ms))
            return {};
    }
    return process.readLine().trimmed();
}

bool isStoreFile(const QString &relative)
{
    static const QStringList names = {QStringLiteral("auth_data.json"),
                                      QStringLiteral("pending_messages.json"),
                                      QStringLiteral("Cache/conversations.pb")};
    return names.contains(relative) ||
           (relative.startsWith(QLatin1String("Cache/messages/")) &&
            relative.endsWith(QLatin1String(".pb")) && !relative.contains(QLatin1String(".part-")));
}

// Files in the tree that no store keeps: temporary files of an interrupted write.
int countLeftovers(const QString &storage)
{
    int count = 0;
    QDirIterator it(storage, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        count += isStoreFile(QDir(storage).relativeFilePath(it.next())) ? 0 : 1;
    return count;
}

// Every file in the tree is one the stores write, 0600; every directory 0700.
void expectOnlyStoreFiles(const QString &storage)
{
    QDirIterator it(storage,
                    QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(storage).relativeFilePath(path);
        struct stat info
        {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        if (S_ISDIR(info.st_mode)) {
            EXPECT_EQ(info.st_mode & 07777, 0700u) << relative.toStdString();
            continue;
        }
        EXPECT_TRUE(isStoreFile(relative)) << "left behind: " << relative.toStdString();
        EXPECT_EQ(info.st_mode & 07777, 0600u) << relative.toStdString();
    }
}

TEST(CrashSafetyTest, KilledAtRandomMomentsWhileSavingKeepsEverySavedGenerationAndNoLeftovers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString storage = dir.filePath(QStringLiteral("Quorlin"));
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Each kill comes after a chosen number of completed saves (so most runs kill a writer that
    // has saved, however slow the machine), then at a random moment inside the next save: the
    // delay is drawn from the length of the last save measured, not from a fixed span.
    std::uniform_int_distribution<int> savesBeforeKill(0, 2);
    std::uniform_real_distribution<double> intoTheSave(0.0, 1.0);
    qint64 saveNanos = 20'000'000;

    // The newest generation reported saved, and the newest any file may hold (the one a kill
    // interrupted).
    long long confirmed = 0;
    long long ceiling = 0;
    int roundsWithProgress = 0;
    int killsThatLeftATemporaryFile = 0;
    constexpr int kills = 50;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcess writer;
        writer.start(QStringLiteral(PALOMET_CRASH_WRITER), {storage});
        ASSERT_TRUE(writer.waitForStarted(palomet::test::eventWaitLimitMs));

        const QByteArray ready = readLine(writer);
        ASSERT_TRUE(ready.startsWith("ready "))
            << ready.toStdString() << writer.readAllStandardError().toStdString();
        const QList<QByteArray> found = ready.mid(6).split(' ');
        ASSERT_EQ(found.size(), 4);
        const char *const names[] = {"credentials", "send queue", "conversation list", "messages"};
        long long newest = 0;
        for (int i = 0; i < 4; ++i) {
            const long long generation = found[i].toLongLong();
            // The save under way at the kill may or may not have reached this file.
            EXPECT_GE(generation, confirmed) << names[i] << " lost a saved generation";
            EXPECT_LE(generation, ceiling) << names[i];
            newest = std::max(newest, generation);
        }
        expectOnlyStoreFiles(storage);
        if (::testing::Test::HasFailure())
            return;

        writer.write("go\n");
        writer.waitForBytesWritten();
        QList<QByteArray> lines;
        QElapsedTimer sinceLastSave;
        sinceLastSave.start();
        for (int saves = savesBeforeKill(random); saves > 0; --saves) {
            const QByteArray line = readLine(writer);
            ASSERT_TRUE(line.startsWith("saved "))
                << line.toStdString() << writer.readAllStandardError().toStdString();
            lines.append(line);
            saveNanos = sinceLastSave.nsecsElapsed();
            sinceLastSave.restart();
        }
        QThread::usleep(static_cast<unsigned long>(intoTheSave(random) * saveNanos / 1000));
        writer.kill(); // SIGKILL to the writer's own pid
        ASSERT_TRUE(writer.waitForFinished(palomet::test::eventWaitLimitMs));
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit)
            << writer.readAllStandardError().toStdString();

        if (countLeftovers(storage) > 0)
            ++killsThatLeftATemporaryFile;
        const long long before = confirmed;
        lines.append(writer.readAllStandardOutput().split('\n'));
        for (const QByteArray &line : std::as_const(lines)) {
            ASSERT_FALSE(line.startsWith("error")) << line.toStdString();
            if (line.startsWith("saved "))
                confirmed = std::max(confirmed, line.mid(6).toLongLong());
        }
        if (confirmed > before)
            ++roundsWithProgress;
        // The writer goes on from the newest generation it found.
        ceiling = std::max(newest + 1, confirmed + 1);
    }
    // Many kills came after some saves, so the checks above compared real generations.
    EXPECT_GT(roundsWithProgress, kills / 3) << "generations saved: " << confirmed;
    std::printf("%lld generations saved in %d runs; %d kills came after a save, %d left a "
                "temporary file for the next start to remove\n",
                confirmed, kills, roundsWithProgress, killsThatLeftATemporaryFile);
}

} // namespace
