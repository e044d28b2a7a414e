#pragma once

#include "PrivateFiles.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace palomet {

// One ticket as kept: the random value, the action it is for and a digest of that call's
// parameters (the call itself, a reply's text among them, is not kept), and when it was made.
struct ActionTicket
{
    QString value;
    QString action;
    QByteArray digest; // SHA-256 of the action and its parameters, hex
    qint64 issuedAtMs = 0;

    bool operator==(const ActionTicket &) const = default;
};

// Reads the tickets file; anything unreadable yields no tickets (every ticket then fails, and
// the call it was for is refused, never taken on trust).
QList<ActionTicket> parseActionTickets(const QByteArray &bytes);
QByteArray serializeActionTickets(const QList<ActionTicket> &tickets);

// Proof that a call of one of the application's actions comes from this installation's own push
// connector. Any program on the session bus can own the connector's bus name while no connector
// runs, so the name proves nothing; a ticket does. Just before a call, the connector records a
// random one-time value in a file of the shared container (0600 in a 0700 folder, which only the
// user's own programs can reach) for exactly that call: the action and its parameters. The
// application takes the call only with a ticket recorded for it and uses the ticket up whether it
// matched or not. Tickets are bounded in number and age.
//
// Every operation is a locked read-modify-write of the file, safe across threads and processes.
// Without the lock (another holder stuck on a stalled disk, say) nothing is issued and nothing
// redeemed: two unlocked changes could bring a used ticket back or lose a fresh one. Blocking
// (up to the lock's wait): the event-loop thread calls it through QtConcurrent.
class ActionTickets
{
public:
    static constexpr const char *FileName = "action_tickets.json";
    // More calls than this in flight at once never happen; the oldest are dropped beyond it.
    static constexpr int Capacity = 32;
    // A call that waits this long (the bus starting the application, say) has been given up.
    static constexpr qint64 LifetimeMs = 5 * 60 * 1000;

    // `directory`: the shared container's. `nowMs` reads the wall clock (tests pass their own);
    // `lockWait` bounds the wait for the folder's lock.
    explicit ActionTickets(
        QString directory, std::function<qint64()> nowMs = {},
        std::chrono::milliseconds lockWait = PrivateFiles::FolderLock::defaultWait);

    // Records a new ticket for the call and returns its value; empty when it could not be
    // recorded (then the call is not made at all).
    QString issue(const QString &action, const QStringList &parameters);
    // Whether `ticket` was recorded for this very call and is still fresh. A ticket that is
    // named is used up, whatever the answer; without the lock the answer is no, and the ticket
    // is left as it was.
    bool redeem(const QString &ticket, const QString &action, const QStringList &parameters);

    QString filePath() const;

    // The digest a ticket keeps of a call.
    static QByteArray digestOf(const QString &action, const QStringList &parameters);

private:
    QList<ActionTicket> readLocked() const;
    bool writeLocked(const QList<ActionTicket> &tickets) const;
    template <typename T, typename F> T withLock(T refused, F &&f) const;

    QString m_directory;
    std::function<qint64()> m_nowMs;
    std::chrono::milliseconds m_lockWait;
    mutable QMutex m_mutex;
};

} // namespace palomet
