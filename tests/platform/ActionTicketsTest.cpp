// The one-time tickets of the push connector's calls, with another program holding the folder's
// lock as one stuck on a stalled disk does: nothing is issued or redeemed without the lock.
#include "ActionTickets.h"

#include "PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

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

} // namespace
} // namespace palomet
