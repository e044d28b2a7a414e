#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QFuture>
#include <QString>

#include <chrono>
#include <optional>

class QThreadPool;

namespace palomet {

// The record a running Palomet keeps in its profile's lock file (see SingleInstance): the bus it
// serves and its process. The file stays when its holder has ended; only the lock goes.
struct ProfileHolder
{
    QString busId;
    qint64 pid = 0;

    QByteArray record() const;
    static std::optional<ProfileHolder> fromRecord(const QByteArray &bytes);
    // The holder recorded in a profile's lock file; none when there is no readable record.
    static std::optional<ProfileHolder> recordedFor(const QString &profileDirectory);

    // Its process still runs (it may be another process by now: only the pid is known).
    bool isRunning() const { return isRunning(pid); }
    static bool isRunning(qint64 pid);
};

// Whether process `pid` holds an advisory lock (flock, or the record lock a network file system
// makes of it) on the file at `path`: none where the system does not say (its descriptors cannot
// be read, a locked one's file cannot be looked at, or it has the file open with no lock shown,
// as on a FUSE file system whose daemon keeps flock to itself). A process that this one may not
// signal (another user's) holds nothing of ours.
// `processes` is where the system lists its processes (tests point it at a tree of their own).
//
// Told from the process's own descriptors, not from the system's table of locks: that table names
// a file by the device of its file system, which on btrfs (every subvolume, the top one too) and
// overlayfs is not the device that stat() reports for it, and on btrfs two subvolumes share one
// device and their inode numbers.
std::optional<bool> holdsLockOn(qint64 pid, const QString &path,
                                const QString &processes = QStringLiteral("/proc"));

// Whether the process behind a bus connection is the Palomet of a profile. Any program of the
// session may own Palomet's bus name; only Palomet holds its profile's lock, and the lock's
// record names its process. A connection is Palomet when its process is the recorded holder and
// holds the lock now: a record outlives its holder, whose pid may be another process's by now.
//
// A Palomet takes its bus name first and its profile a moment later, or only once the Palomet
// that ends before it on the same bus has let go of the profile: an owner that is not the
// recorded holder yet is given that long before it counts as another program.
class ApplicationOwner
{
public:
    enum class Verdict {
        palomet,  // the profile's holder
        stranger, // another program
        gone,     // the connection left the bus before it could be told apart
    };

    struct Waits
    {
        // For a Palomet between its name and its profile.
        std::chrono::milliseconds takingProfile{3'000};
        // For a Palomet waiting for one that ends (it waits that long for the profile itself).
        std::chrono::milliseconds endingOneLetsGo{32'000};
        std::chrono::milliseconds poll{25};
    };

    // Blocking (bus calls and, while the answer may still change, a bounded wait): call it before
    // the event loop runs, or off the event-loop thread.
    static Verdict identify(QDBusConnection bus, const QString &connection,
                            const QString &profileDirectory, const Waits &waits);
    static Verdict identify(QDBusConnection bus, const QString &connection,
                            const QString &profileDirectory)
    {
        return identify(std::move(bus), connection, profileDirectory, Waits{});
    }
    // identify() on a thread of `pool`: it may hold that thread for half a minute, so never on
    // the global pool, whose other work would wait meanwhile.
    static QFuture<Verdict> identifyOn(QThreadPool &pool, QDBusConnection bus, QString connection,
                                       QString profileDirectory, const Waits &waits);

    // The process of a bus connection; 0 when it has left the bus (or the bus does not say).
    static qint64 processOf(QDBusConnection bus, const QString &connection);
    // The unique name that owns `name` now; empty when nobody does.
    static QString ownerOf(QDBusConnection bus, const QString &name);
    // The bus's own identity (the record's busId); empty without a bus.
    static QString busIdOf(QDBusConnection bus);
};

} // namespace palomet
