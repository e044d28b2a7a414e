#include "ApplicationOwner.h"

#include "SingleInstance.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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
    if (holder.pid <= 0)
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

bool ProfileHolder::isRunning() const
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

std::optional<qint64> lockHolderOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return qint64(0);
    // Lines as "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10954337 0 EOF"; waiters ("1: -> FLOCK
    // ...") hold nothing. The device's numbers are hexadecimal, the inode's decimal. A network
    // file system (NFS) carries flock as a record lock over the whole file, listed as POSIX.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || (fields.at(1) != "FLOCK" && fields.at(1) != "POSIX"))
            continue;
        const QList<QByteArray> file = fields.at(5).split(':');
        bool ok[4] = {};
        if (file.size() != 3)
            continue;
        const uint major = file.at(0).toUInt(&ok[0], 16);
        const uint minor = file.at(1).toUInt(&ok[1], 16);
        const qulonglong inode = file.at(2).toULongLong(&ok[2]);
        const qint64 pid = fields.at(4).toLongLong(&ok[3]);
        if (ok[0] && ok[1] && ok[2] && ok[3] && major == ::major(info.st_dev) &&
            minor == ::minor(info.st_dev) && inode == qulonglong(info.st_ino) && pid > 0)
            return pid;
    }
    return qint64(0);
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
        const std::optional<qint64> locker =
            lockHolderOf(SingleInstance::lockFilePath(profileDirectory));
        const auto holds = [&](qint64 process) {
            return locker ? *locker == process : holder->isRunning();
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
