// The one-time tickets of the push connector's calls, with another program holding the folder's
// lock as one stuck on a stalled disk does: nothing is issued or redeemed without the lock, and
// the lock is taken over only from a holder that has ended.
#include "ActionTickets.h"

#include "PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;

const QString reply = QStringLiteral("reply");
const QStringList sending = {QStringLiteral("200"), QStringLiteral("On my way")};

// Another program that holds the tickets' lock, reads the file, and writes what it read back
// (with its own change, which is not the point here) when it is done.
class OtherHolder
{
public:
    explicit OtherHolder(const ActionTickets &tickets)
        : m_lock(QDir(QFileInfo(tickets.filePath()).absolutePath())
                     .filePath(QStringLiteral("action_tickets.lock"))),
          m_file(tickets.filePath())
    {
        EXPECT_TRUE(m_lock.tryLock(0));
        m_read = PrivateFiles::read(m_file, 1 << 20);
    }
    void finish()
    {
        if (m_read)
            PrivateFiles::writeAtomically(m_file, *m_read);
        m_lock.unlock();
    }

private:
    QLockFile m_lock;
    QString m_file;
    std::optional<QByteArray> m_read;
};

class ActionTicketsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // A short wait for the lock keeps the refusals quick; the wait itself is not under test.
    ActionTickets tickets{dir.path(), {}, 100ms};
};

TEST_F(ActionTicketsTest, AUsedTicketDoesNotComeBackWhileAnotherHoldsTheLock)
{
    const QString ticket = tickets.issue(reply, sending);
    ASSERT_FALSE(ticket.isEmpty());

    OtherHolder other(tickets);
    // Without the lock the ticket is not taken, and not used up either.
    const bool takenMeanwhile = tickets.redeem(ticket, reply, sending);
    other.finish();
    const bool takenAfter = tickets.redeem(ticket, reply, sending);
    const bool takenAgain = tickets.redeem(ticket, reply, sending);

    EXPECT_FALSE(takenMeanwhile);
    EXPECT_EQ(int(takenMeanwhile) + int(takenAfter) + int(takenAgain), 1)
        << "a ticket is taken once, whoever writes the file last";
}

TEST_F(ActionTicketsTest, NoTicketIsIssuedWhileAnotherHoldsTheLockSoNoneCanVanish)
{
    // The other holder reads a file with a ticket of another call in it.
    ASSERT_FALSE(
        tickets.issue(QStringLiteral("open-conversation"), {QStringLiteral("300")}).isEmpty());
    OtherHolder other(tickets);
    const QString issuedMeanwhile = tickets.issue(reply, sending);
    other.finish();

    EXPECT_TRUE(issuedMeanwhile.isEmpty()) << "issued without the lock";
    // One that was issued must be there for the call it was made for.
    if (!issuedMeanwhile.isEmpty()) {
        EXPECT_TRUE(tickets.redeem(issuedMeanwhile, reply, sending)) << "the ticket vanished";
    }

    // Once the lock is free again, tickets are issued and taken as ever.
    const QString ticket = tickets.issue(reply, sending);
    ASSERT_FALSE(ticket.isEmpty());
    EXPECT_TRUE(tickets.redeem(ticket, reply, sending));
}

// A lock file as QLockFile leaves it for process `pid`, last written `age` ago, with no native
// lock on it: as it stands on a file system that takes none, where the record alone tells
// whether its holder lives.
void leaveLockFile(const QString &lockFile, qint64 pid, std::chrono::seconds age)
{
    QByteArray record;
    {
        QLockFile mine(lockFile);
        ASSERT_TRUE(mine.tryLock(0));
        record = PrivateFiles::read(lockFile, 4096).value_or(QByteArray());
    }
    QList<QByteArray> lines = record.split('\n');
    ASSERT_GE(lines.size(), 3);
    lines[0] = QByteArray::number(pid);
    PrivateFiles::writeAtomically(lockFile, lines.join('\n'));
    struct stat info
    {
    };
    const QByteArray path = QFile::encodeName(lockFile);
    ASSERT_EQ(::stat(path.constData(), &info), 0);
    const struct timespec times[2] = {{info.st_atim.tv_sec - age.count(), 0},
                                      {info.st_mtim.tv_sec - age.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

TEST_F(ActionTicketsTest, OnlyTheLockOfAHolderThatEndedIsTakenOverHoweverOld)
{
    const QString lockFile = QDir(dir.path()).filePath(QStringLiteral("action_tickets.lock"));
    const QString ticket = tickets.issue(reply, sending);
    ASSERT_FALSE(ticket.isEmpty());

    // A holder that lives (this very process) and has not written for a minute: a stalled disk.
    leaveLockFile(lockFile, QCoreApplication::applicationPid(), 60s);
    EXPECT_TRUE(tickets.issue(reply, sending).isEmpty()) << "the lock was taken from a live holder";
    EXPECT_FALSE(tickets.redeem(ticket, reply, sending)) << "the lock was taken from a live holder";

    // One whose process has ended (a crash), however recently: its pid is no longer in use.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted(5000));
    const qint64 pid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(5000));
    ASSERT_GT(pid, 0);
    leaveLockFile(lockFile, pid, 0s);
    EXPECT_TRUE(tickets.redeem(ticket, reply, sending)) << "a lock whose holder ended is kept";
    EXPECT_FALSE(tickets.issue(reply, sending).isEmpty());
}

} // namespace
} // namespace palomet
