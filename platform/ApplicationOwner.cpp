#include "ApplicationOwner.h"

#include "SingleInstance.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace palomet {

namespace {

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
// The bus answers these itself; a bus that does not within this long answers nothing.
constexpr int kBusCallTimeoutMs = 5'000;
// A record is two short lines.
constexpr qint64 kLongestRecord = 256;

QDBusMessage askBus(QDBusConnection &bus, const QString &method, const QString &argument = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method);
    if (!argument.isNull())
        call << argument;
    return bus.call(call, QDBus::Block, kBusCallTimeoutMs);
}

} // namespace

QByteArray ProfileHolder::record() const
{
    return "bus=" + busId.toLatin1() + "\npid=" + QByteArray::number(pid) + '\n';
}

std::optional<ProfileHolder> ProfileHolder::fromRecord(const QByteArray &bytes)
{
    ProfileHolder holder;
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.startsWith("bus="))
            holder.busId = QString::fromLatin1(line.mid(4));
        else if (line.startsWith("pid="))
            holder.pid = line.mid(4).toLongLong();
    }
    // No process has a number beyond pid_t's: such a record is damaged, not someone's.
    if (holder.pid <= 0 || holder.pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return holder;
}

std::optional<ProfileHolder> ProfileHolder::recordedFor(const QString &profileDirectory)
{
    QFile file(SingleInstance::lockFilePath(profileDirectory));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fromRecord(file.read(kLongestRecord));
}

bool ProfileHolder::isRunning(qint64 pid)
{
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
           (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

namespace {

// Whether an open file's descriptor holds a lock, by its fdinfo: one line per lock it holds, as
// "lock:\t1: FLOCK  ADVISORY  WRITE 1234 00:29:257 0 EOF" (never one it waits for). A descriptor
// closed meanwhile holds none; none when the system does not say.
std::optional<bool> descriptorHoldsALock(const QString &fdinfo)
{
    QFile info(fdinfo);
    if (!info.open(QIODevice::ReadOnly))
        return info.exists() ? std::nullopt : std::optional<bool>(false);
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (!line.startsWith("lock:"))
            continue;
        const QList<QByteArray> fields = line.mid(5).simplified().split(' ');
        if (fields.size() > 1 && (fields.at(1) == "FLOCK" || fields.at(1) == "POSIX"))
            return true;
    }
    return false;
}

// Whether a descriptor's file is `file`, as stat() sees both: none when it cannot be looked at
// (a stale network handle, an I/O error); a descriptor closed meanwhile is not.
std::optional<bool> isFile(const QByteArray &descriptor, const struct stat &file)
{
    struct stat opened = {};
    if (::stat(descriptor.constData(), &opened) != 0)
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    return opened.st_dev == file.st_dev && opened.st_ino == file.st_ino;
}

// The name a descriptor's link gives its file. Reading the link asks no file system, so a hung
// network mount of the process's other files is never touched.
QByteArray linkedName(const QByteArray &descriptor)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(descriptor.constData(), target, sizeof target);
    if (length <= 0)
        return {};
    const QByteArrayView link(target, length);
    return link.sliced(link.lastIndexOf('/') + 1).toByteArray();
}

} // namespace

std::optional<bool> holdsLockOn(qint64 pid, const QString &path, const QString &processes)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Ended, or another user's: a process this one may not signal is no Palomet of this user.
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    struct stat file = {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return errno == ENOENT || errno == ENOTDIR ? std::optional<bool>(false) : std::nullopt;
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    const QString process = processes + QLatin1Char('/') + QString::number(pid);
    DIR *descriptors = ::opendir(QFile::encodeName(process + QStringLiteral("/fd")).constData());
    if (!descriptors)
        return std::nullopt;
    std::optional<bool> holds = false;
    while (const dirent *entry = ::readdir(descriptors)) {
        const QString fd = QString::fromLatin1(entry->d_name);
        if (fd.isEmpty() || fd.front() == QLatin1Char('.'))
            continue;
        const QByteArray link = QFile::encodeName(process + QStringLiteral("/fd/") + fd);
        const std::optional<bool> locked =
            descriptorHoldsALock(process + QStringLiteral("/fdinfo/") + fd);
        if (!locked) {
            holds = std::nullopt;
            continue;
        }
        if (*locked) {
            // Its file as stat() sees it: the same numbers as the path's, whatever the file
            // system. Only a descriptor that holds a lock is followed to its file: following
            // every one would touch each file system the process has files on.
            const std::optional<bool> same = isFile(link, file);
            if (same.value_or(false)) {
                ::closedir(descriptors);
                return true;
            }
            if (!same)
                holds = std::nullopt;
            continue;
        }
        // The file open with no lock shown: a file system whose daemon keeps flock to itself
        // (FUSE) records no lock with the system, so whether it is held cannot be told. Only a
        // file of the lock file's name is looked at.
        if (linkedName(link) == name && isFile(link, file).value_or(true))
            holds = std::nullopt;
    }
    ::closedir(descriptors);
    return holds;
}

qint64 ApplicationOwner::processOf(QDBusConnection bus, const QString &connection)
{
    if (connection.isEmpty())
        return 0;
    const QDBusMessage reply =
        askBus(bus, QStringLiteral("GetConnectionUnixProcessID"), connection);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return 0;
    return qint64(reply.arguments().value(0).toUInt());
}

QString ApplicationOwner::ownerOf(QDBusConnection bus, const QString &name)
{
    const QDBusMessage reply = askBus(bus, QStringLiteral("GetNameOwner"), name);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                      : QString();
}

QString ApplicationOwner::busIdOf(QDBusConnection bus)
{
    if (!bus.isConnected())
        return {};
    const QDBusMessage reply = askBus(bus, QStringLiteral("GetId"));
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                      : QString();
}

ApplicationOwner::Verdict ApplicationOwner::identify(QDBusConnection bus, const QString &connection,
                                                     const QString &profileDirectory,
                                                     const Waits &waits)
{
    const QString ours = busIdOf(bus);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const qint64 pid = processOf(bus, connection);
        if (pid <= 0)
            return Verdict::gone;
        const std::optional<ProfileHolder> holder = ProfileHolder::recordedFor(profileDirectory);
        // Where the system does not say who holds the lock, only the record is left.
        const auto holds = [&](qint64 process) {
            return holdsLockOn(process, SingleInstance::lockFilePath(profileDirectory))
                .value_or(ProfileHolder::isRunning(process));
        };
        if (holder && holder->pid == pid && holds(pid))
            return Verdict::palomet;
        // A Palomet on this very bus holds the profile and no longer owns the name: it is
        // ending, and the owner may be the next Palomet, waiting for the profile.
        const bool oneEnds =
            holder && !ours.isEmpty() && holder->busId == ours && holds(holder->pid);
        const std::chrono::milliseconds limit =
            oneEnds ? waits.endingOneLetsGo : waits.takingProfile;
        if (waited.elapsed() >= limit.count())
            return Verdict::stranger;
        QThread::msleep(std::max<qint64>(1, waits.poll.count()));
    }
}

QFuture<ApplicationOwner::Verdict>
ApplicationOwner::identifyOn(QThreadPool &pool, QDBusConnection bus, QString connection,
                             QString profileDirectory, const Waits &waits)
{
    return QtConcurrent::run(&pool, [bus = std::move(bus), connection = std::move(connection),
                                     profile = std::move(profileDirectory), waits]() {
        return identify(bus, connection, profile, waits);
    });
}

} // namespace palomet
